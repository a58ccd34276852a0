#!/usr/bin/python3
"""Stand-in for the storage service's upload endpoint.

Requests (all POST):
    /                          multipart form: token, key, optional crc32,
                               other fields, and the data in the part "file"
    /mkblk/<blockSize>         first chunk of a block
    /bput/<ctx>/<offset>       next chunk of the block that ctx continues
    /mkfile/<size>[/mimeType/<b64>][/key/<b64>][/<name>/<b64>]...
                               body: the last ctx of every block, joined by ","
The resumable requests carry "Authorization: UpToken <token>".

Upload token: ACCESS_KEY ":" SIGN ":" POLICY, where POLICY is the URL-safe
base64 of the policy JSON ({"scope": "bucket" or "bucket:key", "deadline":
unix seconds, ...}) and SIGN the URL-safe base64 (with "=") of HMAC-SHA1 over
POLICY (the encoded text) with the secret key of ACCESS_KEY. A token that is
missing, malformed, of an unknown access key, wrongly signed, past its
deadline or for a bucket the service does not hold gets 401 with a JSON
"error"; a key outside a "bucket:key" scope gets 403.

Replies: chunks get {"ctx","checksum","crc32","offset","host"} where crc32
is the CRC-32 (IEEE) of the bytes received, offset the bytes of the block
stored so far and host this service's base URL (--host overrides it). A ctx
stays valid for the life of the service; any ctx of a block may be
continued, which rewrites the block from that ctx's offset. An unknown ctx
gets 701. Form and make-file requests get {"hash","key"}.

The hash: URL-safe base64 (with "=") of the byte 0x4B followed by
SHA-1(C0 || C1 || ... || L), where Ci is the CRC-32 of the i-th 4 MiB piece
of the content as 4 big-endian bytes (the last piece may be shorter; empty
content has none) and L the content length as 8 big-endian bytes. It costs
no more than the CRC-32s the service computes anyway, so hashing never
limits an upload benchmark. The same content gets the same hash by form and
by resumable upload (content_hash() below computes it; `upload_service.py
--hash-of FILE` prints it).

Stored objects: --store/objects/k-<hex of key>.data (the bytes) and .json
({"key","size","hash","mime","bucket","method","params","time"}). With
--discard no bytes are kept (only the .json, marked "discarded"): the mode
for measuring the service's own ceiling.

Every reply carries X-Reqid (the service's own id) and two X-Log lines.

Faults (--fault JSON, repeatable; at run time POST /_admin/faults with a
JSON list, which replaces the list and resets its counters). A rule:
    {"op": "form"|"mkblk"|"bput"|"mkfile"|"any",
     "nth": N or [N, ...]      the N-th request of that op (1-based, counted
                               since start or the last /_admin/reset),
     "block": N or [N, ...]    requests of the block made by the N-th mkblk,
     "block_size": N           requests of blocks declared N bytes long,
     "first_crc": N            requests of blocks whose first chunk has this
                               CRC-32 (identifies a block of a known file by
                               its index, across retries),
     "action": "701" | "status" | "bad_crc" | "bad_json" | "stall" | "close"
               | "reply" | "huge_ctx" | "short_offset" | "stuck_offset",
     "status": N, "error": "text"   for "status" (default 503),
     "body": JSON value        for "reply",
     "size": N                 for "huge_ctx" (bytes of the ctx, default 4 MiB),
     "times": N                how often the rule fires (default 1; 0 = always)}
Matching keys that a rule leaves out match anything. "bad_crc" stores the
chunk with its first byte flipped (as if damaged on the way) and answers the
CRC-32 of what it stored; "stall" answers nothing; "close" closes the
connection unanswered; "bad_json" answers 200 with a truncated JSON body.
Hostile actions: "reply" answers 200 with "body" as JSON, whatever its
shape; "huge_ctx" stores a chunk as usual but answers a ctx of "size" bytes
full of control characters; "short_offset" (bput) stores only the first
half of the chunk and answers the CRC-32 of the whole chunk with the half's
end as offset; "stuck_offset" (bput) stores nothing and answers the CRC-32
of the chunk with the offset the ctx had.
Every fault reads the whole request body first.

Admin: GET /_admin/objects, GET|POST /_admin/faults, GET /_admin/log,
POST /_admin/reset (request log, op counters, unfinished blocks),
GET|POST /_admin/config.
"""

import base64
import hashlib
import hmac
import json
import os
import secrets
import struct
import sys
import threading
import time
import zlib

from standin_common import (STALL, HttpError, HttpService, Reply, base_arg_parser,
                            die_with_parent, run_service)

BLOCK = 4 << 20
HASH_PREFIX = b"\x4b"
BUF = 1 << 20


def b64u(data):
    return base64.urlsafe_b64encode(data).decode()


def b64u_decode(text):
    text = text.strip()
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def make_token(access_key, secret_key, scope, deadline, **extra):
    """An upload token as the tool makes it (policy JSON with scope, deadline
    and any extra keys, in that order)."""
    policy = {"scope": scope, "deadline": deadline}
    policy.update(extra)
    encoded = b64u(json.dumps(policy, separators=(",", ":")).encode())
    sign = b64u(hmac.new(secret_key.encode(), encoded.encode(), hashlib.sha1).digest())
    return f"{access_key}:{sign}:{encoded}"


def hash_from_crcs(crcs, length):
    text = b"".join(struct.pack(">I", c) for c in crcs) + struct.pack(">Q", length)
    return b64u(HASH_PREFIX + hashlib.sha1(text).digest())


def content_hash(data):
    """The hash this service reports for content `data` (bytes)."""
    return hash_from_crcs([zlib.crc32(data[i:i + BLOCK]) for i in range(0, len(data), BLOCK)], len(data))


def object_name(key):
    return "k-" + key.encode("utf-8", "surrogateescape").hex()


class PieceHasher:
    """CRC-32 of each 4 MiB piece of a stream, fed in any slices."""

    def __init__(self):
        self.crcs = []
        self.cur = 0
        self.left = BLOCK
        self.length = 0

    def update(self, mv):
        self.length += len(mv)
        while len(mv):
            n = min(len(mv), self.left)
            self.cur = zlib.crc32(mv[:n], self.cur)
            self.left -= n
            mv = mv[n:]
            if self.left == 0:
                self.crcs.append(self.cur)
                self.cur = 0
                self.left = BLOCK

    def finish(self):
        if self.left != BLOCK:
            self.crcs.append(self.cur)
        return hash_from_crcs(self.crcs, self.length)


class Block:
    def __init__(self, bid, size, ordinal, path, first_crc, discard=False):
        self.id = bid
        self.size = size
        self.ordinal = ordinal
        self.path = path
        self.first_crc = first_crc
        self.discard = discard
        self.token_cache = {}
        self.lock = threading.Lock()
        self.length = 0
        self.run_crc = 0  # CRC-32 of the block while its chunks come in order
        self.run_len = 0
        self.fd = -1 if discard else os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)

    def drop(self):
        """Frees the block's file (the caller holds the block's lock)."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
            os.unlink(self.path)

    def crc(self):
        """CRC-32 of the whole block (None when it cannot be known)."""
        if self.run_crc is not None and self.run_len == self.length:
            return self.run_crc
        if self.fd < 0 or self.discard:
            return None
        c = 0
        with open(self.path, "rb") as f:
            left = self.length
            while left:
                b = f.read(min(BUF, left))
                if not b:
                    break
                c = zlib.crc32(b, c)
                left -= len(b)
        return c


class UploadService(HttpService):
    name = "upload"

    def __init__(self, port, log_path, store, keys, buckets, host=None, faults=(), discard=False):
        super().__init__(port, log_path, {"host": host, "buckets": list(buckets)})
        self.keys = dict(keys)
        self.store = os.path.abspath(store)
        self.objects = os.path.join(self.store, "objects")
        self.blocks_dir = os.path.join(self.store, "blocks")
        os.makedirs(self.objects, exist_ok=True)
        os.makedirs(self.blocks_dir, exist_ok=True)
        self.blocks = {}
        self.ctxs = {}
        self.counts = {"form": 0, "mkblk": 0, "bput": 0, "mkfile": 0}
        self.set_faults(list(faults))
        self.local = threading.local()
        self.discard = discard
        self.token_cache = {}

    # --- helpers ----------------------------------------------------------
    def buf(self):
        b = getattr(self.local, "buf", None)
        if b is None:
            b = self.local.buf = bytearray(BUF)
        return b

    def base_url(self):
        with self.lock:
            host = self.config.get("host")
        return host or f"http://127.0.0.1:{self.port}"

    def set_faults(self, rules):
        with self.lock:
            self.faults = [dict(r) for r in rules]
            for r in self.faults:
                r["_fired"] = 0
                r.setdefault("times", 1)
                r.setdefault("op", "any")
            self.config["faults"] = [{k: v for k, v in r.items() if k != "_fired"} for r in self.faults]

    def reset(self):
        """Clears the request log and the op counters, and drops every
        unfinished block with its contexts."""
        super().reset()
        with self.lock:
            self.counts = {k: 0 for k in self.counts}
            blocks = list(self.blocks.values())
            self.blocks = {}
            self.ctxs = {}
        for b in blocks:
            with b.lock:
                b.drop()

    def extra_headers(self, req):
        return super().extra_headers(req) + [
            ("X-Log", "UP.lab"), ("X-Log", f"{getattr(req, 'op', '-')};{getattr(req, 'ms', 0)}ms")]

    def check_token(self, token):
        """The token's policy, or HttpError. A verified policy is cached;
        its deadline is checked again on every use."""
        cached = self.token_cache.get(token)
        if cached is not None:
            if cached["deadline"] < time.time():
                raise HttpError(401, "token expired")
            return cached
        policy = self._verify_token(token)
        with self.lock:
            if len(self.token_cache) > 1000:
                self.token_cache.clear()
            self.token_cache[token] = policy
        return policy

    def _verify_token(self, token):
        if not token:
            raise HttpError(401, "token not specified")
        parts = token.rsplit(":", 2)
        if len(parts) != 3:
            raise HttpError(401, "bad token")
        ak, sign, encoded = parts
        sk = self.keys.get(ak)
        if sk is None:
            raise HttpError(401, "bad token: unknown access key")
        want = b64u(hmac.new(sk.encode(), encoded.encode(), hashlib.sha1).digest())
        if not hmac.compare_digest(want, sign):
            raise HttpError(401, "bad token: signature mismatch")
        try:
            policy = json.loads(b64u_decode(encoded))
        except (ValueError, UnicodeDecodeError):
            raise HttpError(401, "bad token: policy is not JSON")
        if not isinstance(policy, dict) or not isinstance(policy.get("scope"), str):
            raise HttpError(401, "bad token: no scope")
        deadline = policy.get("deadline")
        if not isinstance(deadline, int):
            raise HttpError(401, "bad token: no deadline")
        if deadline < time.time():
            raise HttpError(401, "token expired")
        bucket = policy["scope"].split(":", 1)[0]
        with self.lock:
            buckets = list(self.config.get("buckets") or [])
        if buckets and bucket not in buckets:
            raise HttpError(401, f"incorrect scope: no such bucket {bucket}")
        return policy

    def check_key(self, policy, key):
        scope = policy["scope"]
        if ":" in scope and key != scope.split(":", 1)[1]:
            raise HttpError(403, "key doesn't match with scope")

    def count(self, op):
        with self.lock:
            self.counts[op] += 1
            return self.counts[op]

    def match_fault(self, op, nth, block=None):
        with self.lock:
            for r in self.faults:
                if r["op"] not in ("any", op):
                    continue
                if r["times"] and r["_fired"] >= r["times"]:
                    continue
                if "nth" in r and nth not in _as_list(r["nth"]):
                    continue
                if "block" in r and (block is None or block.ordinal not in _as_list(r["block"])):
                    continue
                if "block_size" in r and (block is None or block.size != r["block_size"]):
                    continue
                if "first_crc" in r and (block is None or block.first_crc != r["first_crc"]):
                    continue
                r["_fired"] += 1
                return dict(r)
        return None

    def fault_reply(self, rule, req):
        req.log_extra["fault"] = rule["action"]
        a = rule["action"]
        if a == "701":
            return Reply.json(701, {"error": rule.get("error", "invalid ctx")})
        if a == "status":
            return Reply.json(int(rule.get("status", 503)), {"error": rule.get("error", "service unavailable")})
        if a == "bad_json":
            return Reply(200, b'{"ctx":"', "application/json")
        if a == "reply":
            return Reply.json(200, rule.get("body"))
        if a == "stall":
            return STALL
        if a == "close":
            return None
        return None

    # --- dispatch ---------------------------------------------------------
    def admin(self, req):
        if req.path == "/_admin/config":
            self.token_cache = {}  # the buckets may change
        if req.path == "/_admin/objects":
            return Reply.json(200, self.list_objects())
        if req.path == "/_admin/faults":
            if req.method == "POST":
                rules = json.loads(req.body.read_all() or b"[]")
                self.set_faults(rules)
            with self.lock:
                return Reply.json(200, [{**{k: v for k, v in r.items() if k != "_fired"},
                                         "fired": r["_fired"]} for r in self.faults])
        return super().admin(req)

    def handle(self, req):
        t0 = time.perf_counter()
        req.log_extra = {}
        try:
            if req.method != "POST":
                raise HttpError(405, "method not allowed")
            segs = req.path.split("/")[1:]
            if req.path == "/":
                req.op = "form"
                reply = self.form(req)
            elif segs[0] == "mkblk" and len(segs) == 2:
                req.op = "mkblk"
                reply = self.mkblk(req, segs[1])
            elif segs[0] == "bput" and len(segs) == 3:
                req.op = "bput"
                reply = self.bput(req, segs[1], segs[2])
            elif segs[0] == "mkfile" and len(segs) >= 2:
                req.op = "mkfile"
                reply = self.mkfile(req, segs[1:])
            else:
                raise HttpError(404, "no such entry")
        except HttpError as e:
            req.log_extra["error"] = e.message
            reply = Reply.json(e.status, {"error": e.message})
        req.ms = int((time.perf_counter() - t0) * 1000)
        req.log_extra["op"] = getattr(req, "op", None)
        return reply

    # --- resumable --------------------------------------------------------
    def _uptoken(self, req):
        auth = req.header("Authorization") or ""
        if not auth.startswith("UpToken "):
            raise HttpError(401, "token not specified")
        return self.check_token(auth[len("UpToken "):].strip())

    def _receive(self, req, block, offset):
        """Writes the body into block at offset; returns (crc32, length)."""
        declared = req.body.declared_length
        room = block.size - offset
        if declared is not None and (declared == 0 or declared > room):
            raise HttpError(400, f"chunk of {declared} bytes does not fit the block ({room} bytes left)")
        buf = self.buf()
        mv = memoryview(buf)
        crc = 0
        n = 0
        in_order = block.run_crc is not None and block.run_len == offset
        if not in_order:
            block.run_crc = None
        run = block.run_crc
        # From the block's start the chunk's CRC is the block's: one pass.
        extend = in_order and offset > 0
        while True:
            k = req.body.readinto(buf)
            if not k:
                break
            if n + k > room:
                raise HttpError(400, "chunk does not fit the block")
            piece = mv[:k]
            crc = zlib.crc32(piece, crc)
            if extend:
                run = zlib.crc32(piece, run)
            if not self.discard:
                os.pwrite(block.fd, piece, offset + n)
            n += k
        if n == 0:
            raise HttpError(400, "empty chunk")
        block.length = offset + n
        if not self.discard:
            os.ftruncate(block.fd, block.length)
        if in_order:
            block.run_crc = run if extend else crc
            block.run_len = block.length
        return crc, n

    def _damage(self, block, offset, n, crc):
        """Flips the first byte of the chunk at offset, as if it had been
        damaged on the way; returns the CRC-32 of what is now stored."""
        block.run_crc = None
        if self.discard:
            return crc ^ 0xFFFFFFFF
        b = bytearray(os.pread(block.fd, 1, offset))
        b[0] ^= 0xFF
        os.pwrite(block.fd, bytes(b), offset)
        return zlib.crc32(os.pread(block.fd, n, offset))

    def _chunk_reply(self, block, crc):
        ctx = secrets.token_urlsafe(12)
        with self.lock:
            self.ctxs[ctx] = (block.id, block.length)
        checksum = b64u(hashlib.sha1(f"{ctx}:{crc}:{block.length}".encode()).digest())
        return Reply.json(200, {"ctx": ctx, "checksum": checksum, "crc32": crc,
                                "offset": block.length, "host": self.base_url()})

    def _huge_ctx_reply(self, rule, req, block, crc):
        """A chunk reply whose ctx is huge and full of control characters
        (the ctx still continues the block)."""
        req.log_extra["fault"] = "huge_ctx"
        size = int(rule.get("size", 4 << 20))
        ctx = ("\x1b[2J\r\n\x07" * (size // 7 + 1))[:size]
        with self.lock:
            self.ctxs[ctx] = (block.id, block.length)
        return Reply.json(200, {"ctx": ctx, "checksum": "x", "crc32": crc, "offset": block.length,
                                "host": self.base_url()})

    def mkblk(self, req, size_text):
        nth = self.count("mkblk")
        self._uptoken(req)
        try:
            size = int(size_text)
        except ValueError:
            raise HttpError(400, "invalid block size")
        if size <= 0 or size > BLOCK:
            raise HttpError(400, f"invalid block size {size}")
        bid = secrets.token_hex(8)
        block = Block(bid, size, nth, os.path.join(self.blocks_dir, bid), None, self.discard)
        with block.lock:
            try:
                crc, n = self._receive(req, block, 0)
            except BaseException:
                block.drop()
                raise
            block.first_crc = crc
            req.log_extra.update({"block": nth, "block_size": size, "crc32": crc, "length": n})
            fault = self.match_fault("mkblk", nth, block)
            if fault is not None and fault["action"] == "huge_ctx":
                with self.lock:
                    self.blocks[bid] = block
                return self._huge_ctx_reply(fault, req, block, crc)
            if fault is not None and fault["action"] != "bad_crc":
                block.drop()
                return self.fault_reply(fault, req)
            if fault is not None:
                crc = self._damage(block, 0, n, crc)
                req.log_extra["fault"] = "bad_crc"
            with self.lock:
                self.blocks[bid] = block
            return self._chunk_reply(block, crc)

    def bput(self, req, ctx, offset_text):
        nth = self.count("bput")
        self._uptoken(req)
        with self.lock:
            entry = self.ctxs.get(ctx)
            block = self.blocks.get(entry[0]) if entry else None
        if block is None:
            req.body.drain()
            fault = self.match_fault("bput", nth, None)
            if fault is not None:
                return self.fault_reply(fault, req)
            raise HttpError(701, "invalid ctx")
        try:
            offset = int(offset_text)
        except ValueError:
            raise HttpError(400, "invalid offset")
        if offset != entry[1]:
            raise HttpError(400, f"offset {offset} does not continue ctx (at {entry[1]})")
        with block.lock:
            crc, n = self._receive(req, block, offset)
            req.log_extra.update({"block": block.ordinal, "block_size": block.size, "offset": offset,
                                  "crc32": crc, "length": n})
            fault = self.match_fault("bput", nth, block)
            if fault is not None and fault["action"] in ("short_offset", "stuck_offset"):
                # Keep only part of the chunk, yet answer the whole chunk's
                # CRC-32: the client must go on from the offset answered.
                keep = 0 if fault["action"] == "stuck_offset" else max(1, n // 2) if n > 1 else n
                block.length = offset + keep
                if not self.discard:
                    os.ftruncate(block.fd, offset + keep)
                block.run_crc = None
                req.log_extra["fault"] = fault["action"]
                return self._chunk_reply(block, crc)
            if fault is not None and fault["action"] == "huge_ctx":
                return self._huge_ctx_reply(fault, req, block, crc)
            if fault is not None and fault["action"] != "bad_crc":
                # The chunk is dropped: the block stays as the ctx left it.
                block.length = offset
                if not self.discard:
                    os.ftruncate(block.fd, offset)
                block.run_crc = None
                return self.fault_reply(fault, req)
            if fault is not None:
                crc = self._damage(block, offset, n, crc)
                req.log_extra["fault"] = "bad_crc"
            return self._chunk_reply(block, crc)

    def mkfile(self, req, segs):
        nth = self.count("mkfile")
        policy = self._uptoken(req)
        try:
            fsize = int(segs[0])
        except ValueError:
            raise HttpError(400, "invalid file size")
        rest = segs[1:]
        if len(rest) % 2:
            raise HttpError(400, "odd number of path segments")
        mime = None
        key = None
        params = {}
        for name, value in zip(rest[0::2], rest[1::2]):
            try:
                text = b64u_decode(value).decode("utf-8")
            except (ValueError, UnicodeDecodeError):
                raise HttpError(400, f"segment {name} is not URL-safe base64")
            if name == "mimeType":
                mime = text
            elif name == "key":
                key = text
            else:
                params[name] = text
        body = req.body.read_all(limit=16 << 20).decode("ascii", "replace")
        req.log_extra.update({"fsize": fsize, "key": key, "mime": mime, "params": params, "ctx_list": body})
        fault = self.match_fault("mkfile", nth, None)
        if fault is not None:
            return self.fault_reply(fault, req)
        ctxs = [c for c in body.split(",")] if body else []
        blocks = []
        with self.lock:
            for c in ctxs:
                entry = self.ctxs.get(c.strip())
                if entry is None:
                    raise HttpError(701, f"invalid ctx {c}")
                blocks.append((self.blocks[entry[0]], entry[1]))
        total = 0
        for b, off in blocks:
            if off != b.size:
                raise HttpError(400, f"block of {b.size} bytes incomplete at {off}")
            if b.length != off:
                raise HttpError(701, "ctx superseded by a later write")
            total += off
        if total != fsize:
            raise HttpError(400, f"file size {fsize} does not match the blocks ({total} bytes)")
        crcs = None
        if all(b.size == BLOCK for b, _ in blocks[:-1]):
            # The blocks are the 4 MiB pieces of the hash: reuse their CRCs.
            crcs = []
            for b, _ in blocks:
                with b.lock:
                    crcs.append(b.crc())
            if None in crcs:
                crcs = None
        reply = self._store_blocks(key, blocks, crcs, total, policy, mime, params)
        # The blocks are now part of the object; their contexts end with them.
        with self.lock:
            used = {b.id for b, _ in blocks}
            for c in [c for c, e in self.ctxs.items() if e[0] in used]:
                del self.ctxs[c]
            for bid in used:
                self.blocks.pop(bid, None)
        for b, _ in blocks:
            with b.lock:
                b.drop()
        return reply

    def _store_blocks(self, key, blocks, crcs, total, policy, mime, params):
        tmp = None if self.discard else os.path.join(self.objects, f".tmp-{secrets.token_hex(8)}")
        out = os.open(tmp or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            pos = 0
            for b, length in blocks:
                if self.discard:
                    break
                with b.lock:
                    src_off = 0
                    while src_off < length:
                        n = os.copy_file_range(b.fd, out, length - src_off, src_off, pos)
                        if n <= 0:
                            raise HttpError(500, "copy failed")
                        src_off += n
                        pos += n
        finally:
            os.close(out)
        if crcs is None:
            if self.discard:
                raise HttpError(500, "the content of a rewritten block was discarded")
            h = PieceHasher()
            with open(tmp, "rb") as f:
                while True:
                    chunk = f.read(BUF)
                    if not chunk:
                        break
                    h.update(memoryview(chunk))
            obj_hash = h.finish()
        else:
            obj_hash = hash_from_crcs(crcs, total)
        if key is None:
            key = obj_hash
        self.check_key(policy, key)
        self._commit(tmp, key, total, obj_hash, mime, policy, params, "resumable")
        return Reply.json(200, {"hash": obj_hash, "key": key})

    def _commit(self, tmp, key, size, obj_hash, mime, policy, params, method):
        name = object_name(key)
        meta = {"key": key, "size": size, "hash": obj_hash, "mime": mime,
                "bucket": policy["scope"].split(":", 1)[0], "method": method,
                "params": params, "time": time.time()}
        if tmp is not None:
            os.replace(tmp, os.path.join(self.objects, name + ".data"))
        else:
            meta["discarded"] = True
        with open(os.path.join(self.objects, name + ".json.part"), "w", encoding="utf-8") as f:
            json.dump(meta, f, ensure_ascii=False)
        os.replace(os.path.join(self.objects, name + ".json.part"),
                   os.path.join(self.objects, name + ".json"))

    def list_objects(self):
        return list_objects(self.objects)

    # --- form upload ------------------------------------------------------
    def form(self, req):
        nth = self.count("form")
        ctype = req.header("Content-Type") or ""
        boundary = None
        for piece in ctype.split(";")[1:]:
            k, _, v = piece.strip().partition("=")
            if k.lower() == "boundary":
                boundary = v.strip().strip('"')
        if not ctype.lower().startswith("multipart/form-data") or not boundary:
            raise HttpError(400, "not a multipart/form-data body")
        parser = FormReceiver(self, req, boundary.encode("latin-1"))
        parser.run()
        fields = parser.fields
        req.log_extra.update({"fields": {k: (v if k != "token" else "...") for k, v in fields.items()},
                              "file_length": parser.file_length, "filename": parser.filename,
                              "file_content_type": parser.file_ctype, "crc32": parser.crc})
        fault = self.match_fault("form", nth, None)
        if fault is not None:
            parser.discard()
            return self.fault_reply(fault, req)
        if parser.error is not None:
            parser.discard()
            raise parser.error
        if not parser.got_file:
            raise HttpError(400, "file is missing")
        if "crc32" in fields:
            try:
                want = int(fields["crc32"])
            except ValueError:
                parser.discard()
                raise HttpError(400, "invalid crc32")
            if want != parser.crc:
                parser.discard()
                raise HttpError(400, f"crc32 mismatch: got {parser.crc}, form says {want}")
        policy = parser.policy
        key = fields.get("key")
        obj_hash = parser.hasher.finish()
        if key is None:
            key = obj_hash
        try:
            self.check_key(policy, key)
        except HttpError:
            parser.discard()
            raise
        params = {k: v for k, v in fields.items() if k not in ("token", "key", "crc32")}
        self._commit(parser.tmp, key, parser.file_length, obj_hash, parser.file_ctype, policy,
                     params, "form")
        return Reply.json(200, {"hash": obj_hash, "key": key})


def _as_list(v):
    return v if isinstance(v, list) else [v]


def list_objects(objects_dir):
    out = []
    if not os.path.isdir(objects_dir):
        return out
    for name in sorted(os.listdir(objects_dir)):
        if name.endswith(".json"):
            with open(os.path.join(objects_dir, name), encoding="utf-8") as f:
                meta = json.load(f)
            meta["path"] = os.path.join(objects_dir, name[:-5] + ".data")
            out.append(meta)
    return out


class FormReceiver:
    """Streams a multipart/form-data body: small fields into memory, the
    part "file" (or any part with a filename) to a temporary file, hashing
    and CRC-ing it on the way. The token is checked as soon as its part has
    arrived; after a refused token the data is read and thrown away."""

    FIELD_LIMIT = 64 * 1024

    def __init__(self, svc, req, boundary):
        self.svc = svc
        self.req = req
        self.delim = b"\r\n--" + boundary
        self.fields = {}
        self.tmp = None
        self.fd = None
        self.file_length = 0
        self.filename = None
        self.file_ctype = None
        self.crc = 0
        self.hasher = PieceHasher()
        self.policy = None
        self.error = None
        self.got_file = False

    def discard(self):
        if self.tmp is not None:
            try:
                os.unlink(self.tmp)
            except OSError:
                pass
            self.tmp = None

    def _start_part(self, head):
        name = filename = ctype = None
        for line in head.split(b"\r\n"):
            k, _, v = line.decode("utf-8", "replace").partition(":")
            k = k.strip().lower()
            v = v.strip()
            if k == "content-disposition":
                name = _disp_param(v, "name")
                filename = _disp_param(v, "filename")
            elif k == "content-type":
                ctype = v
        if filename is not None or name == "file":
            if self.got_file:
                self.error = HttpError(400, "more than one file part")
                return ("skip", None)
            self.filename = filename
            self.file_ctype = ctype
            if self.error is not None:
                return ("skip", None)
            self.got_file = True
            if not self.svc.discard:
                self.tmp = os.path.join(self.svc.objects, f".tmp-{secrets.token_hex(8)}")
                self.fd = os.open(self.tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            return ("file", None)
        return ("field", (name or "", bytearray()))

    def _end_part(self, kind, state):
        if kind == "field":
            name, value = state
            text = bytes(value).decode("utf-8", "replace")
            self.fields[name] = text
            if name == "token" and self.error is None:
                try:
                    self.policy = self.svc.check_token(text)
                except HttpError as e:
                    self.error = e
        elif kind == "file" and self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def _data(self, kind, state, mv):
        if not len(mv):
            return
        if kind == "file":
            if self.error is not None:
                return
            self.crc = zlib.crc32(mv, self.crc)
            self.hasher.update(mv)
            view = mv
            while self.fd is not None and len(view):
                n = os.write(self.fd, view)
                view = view[n:]
            self.file_length += len(mv)
        elif kind == "field":
            value = state[1]
            if len(value) + len(mv) > self.FIELD_LIMIT:
                raise HttpError(413, "form field too large")
            value += mv

    def run(self):
        try:
            self._run()
        finally:
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None
        if self.error is None and "token" not in self.fields:
            self.error = HttpError(401, "token not specified")
        if self.error is not None:
            self.discard()

    def _run(self):
        delim = self.delim
        dl = len(delim)
        cap = BUF + dl + 4096
        buf = bytearray(cap)
        mv = memoryview(buf)
        buf[0:2] = b"\r\n"  # lets the opening boundary match the same delimiter
        filled = 2
        pos = 0
        state = "pre"
        kind, pstate = None, None
        eof = False
        while True:
            progressed = False
            if state in ("pre", "body"):
                i = buf.find(delim, pos, filled)
                if i >= 0:
                    if state == "body":
                        self._data(kind, pstate, mv[pos:i])
                        self._end_part(kind, pstate)
                    pos = i + dl
                    state = "after"
                    progressed = True
                else:
                    safe = max(pos, filled - (dl - 1))
                    if state == "body":
                        self._data(kind, pstate, mv[pos:safe])
                    pos = safe
            if state == "after" and filled - pos >= 2:
                tail = bytes(buf[pos:pos + 2])
                if tail == b"--":
                    # Epilogue: read and ignore the rest.
                    self.req.body.drain()
                    return
                j = buf.find(b"\r\n", pos, filled)
                if j < 0:
                    if filled - pos > 1024:
                        raise HttpError(400, "bad multipart boundary line")
                else:
                    pos = j + 2
                    state = "head"
                    progressed = True
            if state == "head" and filled - pos >= 2:
                if buf[pos:pos + 2] == b"\r\n":  # a part without header lines
                    j, skip = pos, 2
                else:
                    j, skip = buf.find(b"\r\n\r\n", pos, filled), 4
                if j >= 0:
                    kind, pstate = self._start_part(bytes(buf[pos:j]))
                    pos = j + skip
                    state = "body"
                    progressed = True
                elif filled - pos > 16 * 1024:
                    raise HttpError(400, "multipart part head too large")
            if progressed:
                continue
            if eof:
                raise HttpError(400, "multipart body ends before its closing boundary")
            # Keep the unconsumed tail, read more behind it.
            if pos > 0:
                rest = filled - pos
                buf[0:rest] = buf[pos:filled]
                filled = rest
                pos = 0
            n = self.req.body.readinto(mv[filled:cap])
            if n == 0:
                eof = True
            filled += n


def _disp_param(value, param):
    """A parameter of a Content-Disposition value, with backslash escapes
    inside double quotes undone."""
    i = 0
    n = len(value)
    while i < n:
        j = value.find(";", i)
        if j < 0:
            break
        i = j + 1
        while i < n and value[i] == " ":
            i += 1
        eq = value.find("=", i)
        if eq < 0:
            break
        name = value[i:eq].strip().lower()
        i = eq + 1
        if i < n and value[i] == '"':
            i += 1
            out = []
            while i < n and value[i] != '"':
                if value[i] == "\\" and i + 1 < n:
                    i += 1
                out.append(value[i])
                i += 1
            i += 1
            text = "".join(out)
        else:
            k = value.find(";", i)
            text = value[i:k if k >= 0 else n].strip()
            i = k if k >= 0 else n
        if name == param:
            return text
    return None


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--store", help="directory for blocks and objects (required to serve)")
    p.add_argument("--key", action="append", default=[], metavar="AK:SK",
                   help="an access key and its secret key (repeatable)")
    p.add_argument("--bucket", action="append", default=[], help="a bucket the service holds")
    p.add_argument("--host", help="base URL put in the chunk replies' \"host\"")
    p.add_argument("--fault", action="append", default=[], metavar="JSON")
    p.add_argument("--discard", action="store_true",
                   help="keep no data, only CRCs and hashes (for measuring the service itself)")
    p.add_argument("--hash-of", metavar="FILE", help="print the hash of FILE and exit")
    p.add_argument("--list", action="store_true", help="list the objects in --store and exit")
    a = p.parse_args()
    if a.list:
        if not a.store:
            p.error("--list needs --store")
        for o in list_objects(os.path.join(a.store, "objects")):
            print(f"{o['key']}\t{o['size']} bytes\thash {o['hash']}\t{o['method']}\t{o['path']}")
        return 0
    if a.hash_of:
        with open(a.hash_of, "rb") as f:
            h = PieceHasher()
            for chunk in iter(lambda: f.read(BUF), b""):
                h.update(memoryview(chunk))
        print(h.finish())
        return 0
    if a.die_with_parent:
        die_with_parent()
    keys = {}
    for item in a.key:
        ak, _, sk = item.partition(":")
        keys[ak] = sk
    if not a.store:
        p.error("--store is required")
    faults = [json.loads(f) for f in a.fault]
    svc = UploadService(a.port, a.log, a.store, keys, a.bucket, a.host, faults, a.discard)
    run_service(svc, "upload")


if __name__ == "__main__":
    sys.exit(main())
