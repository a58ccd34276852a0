"""Shared plumbing of the local stand-in services.

Every stand-in is one process that listens on 127.0.0.1 only, takes
`--port 0` to pick a free port, prints one ready line on standard output

    READY <name> 127.0.0.1 <port>

and ends cleanly on SIGTERM. The HTTP stand-ins share the small HTTP/1.1
server below: one thread per connection, keep-alive, bodies with
Content-Length or chunked transfer coding read in large pieces straight into
caller buffers, "Expect: 100-continue" answered, a JSON request log, and the
admin endpoints under /_admin/ that tests use to reconfigure a running
service:

    GET  /_admin/config          current settings as JSON
    POST /_admin/config          JSON object merged into the settings
    GET  /_admin/log             the request log (admin requests excluded)
    POST /_admin/reset           clears the request log and counters

Any service can be told to stall ({"stall": true}): it then reads a
request's head and never answers it (admin requests still work).
"""

import argparse
import ctypes
import email.utils
import json
import os
import secrets
import signal
import socket
import sys
import threading
import time
import urllib.parse

READ_CHUNK = 1 << 20
MAX_HEAD = 64 * 1024


def ready_line(name, port):
    print(f"READY {name} 127.0.0.1 {port}", flush=True)


def die_with_parent():
    """Ends this process when the process that started it goes away, so an
    aborted test run cannot leave stand-ins behind."""
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


def base_arg_parser(description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one")
    p.add_argument("--log", help="append a JSON line per request to this file")
    p.add_argument("--die-with-parent", action="store_true",
                   help="end when the starting process ends")
    return p


def listen_loopback(port):
    """A listening TCP socket on 127.0.0.1:`port` (0: any free port) whose
    accept() wakes every 0.2 s, so a serving loop can see its stop flag."""
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(64)
    srv.settimeout(0.2)
    return srv


def stop_on_signals():
    """An event that SIGTERM and SIGINT set, for a serving loop to end on."""
    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    return stop


def accept_loop(srv, stop, handle):
    """Hands each connection accepted on `srv` (a listening socket whose
    accept() times out, as listen_loopback makes it) to handle(conn, addr)
    on a daemon thread of its own, the connection blocking, until `stop` is
    set or the socket fails; then closes `srv`."""
    while not stop.is_set():
        try:
            conn, addr = srv.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        conn.settimeout(None)
        threading.Thread(target=handle, args=(conn, addr), daemon=True).start()
    srv.close()


def read_head(conn):
    """The request head (request line and header lines, without the blank
    line) as latin-1 text; None when the peer closes first or sends over
    1 MiB without ending the head."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
        if len(data) > 1 << 20:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def lingering_close(conn, limit=2.0):
    """Closes `conn` after the client has stopped sending: the write side is
    shut first and what still arrives (a request body the reply did not
    wait for) is read and dropped, at most `limit` seconds. Closing with
    unread data would make the kernel answer with a reset, and the client
    would see that instead of the reply."""
    try:
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(limit)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and conn.recv(65536):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def json_lines_log(path):
    """A function that appends each entry it is given to `path` as one JSON
    line, from any thread; it does nothing when `path` is empty."""
    lock = threading.Lock()

    def log(entry):
        if path:
            with lock, open(path, "a") as f:
                f.write(json.dumps(entry) + "\n")
    return log


def new_reqid():
    return secrets.token_urlsafe(12)


class HttpError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class ConnectionClosed(Exception):
    pass


class Body:
    """The body of one request, read once, in pieces, into caller buffers."""

    def __init__(self, rfile, length, chunked):
        self._r = rfile
        self._left = length  # bytes left of a Content-Length body or current chunk
        self._chunked = chunked
        self._done = (not chunked) and length == 0
        self.received = 0
        if chunked:
            self._left = 0

    @property
    def declared_length(self):
        return None if self._chunked else self._left + self.received

    def _next_chunk(self):
        line = self._r.readline(1024)
        if not line.endswith(b"\n"):
            raise ConnectionClosed("truncated chunk size line")
        size_text = line.split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise HttpError(400, "bad chunk size")
        if size == 0:
            # trailers up to the empty line
            while True:
                t = self._r.readline(MAX_HEAD)
                if not t:
                    raise ConnectionClosed("truncated trailers")
                if t in (b"\r\n", b"\n"):
                    break
            self._done = True
        self._left = size

    def readinto(self, buf):
        """Fills up to len(buf) bytes; returns 0 at the end of the body."""
        if self._done:
            return 0
        if self._chunked and self._left == 0:
            self._next_chunk()
            if self._done:
                return 0
        want = min(len(buf), self._left)
        n = self._r.readinto(memoryview(buf)[:want])
        if not n:
            raise ConnectionClosed("body ended early")
        self._left -= n
        self.received += n
        if self._left == 0:
            if self._chunked:
                crlf = self._r.readline(8)
                if crlf not in (b"\r\n", b"\n"):
                    raise HttpError(400, "bad chunk end")
            else:
                self._done = True
        return n

    def read_all(self, limit=16 << 20):
        out = bytearray()
        buf = bytearray(min(READ_CHUNK, limit + 1))
        while True:
            n = self.readinto(buf)
            if n == 0:
                return bytes(out)
            out += memoryview(buf)[:n]
            if len(out) > limit:
                raise HttpError(413, "body too large")

    def drain(self):
        buf = bytearray(READ_CHUNK)
        while self.readinto(buf):
            pass

    @property
    def done(self):
        return self._done


class Request:
    def __init__(self, method, target, version, headers, client, body):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # list of (name, value) as received
        self.client = client
        self.body = body
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query_string = parts.query
        self.query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        self.close_after = False

    def header(self, name, default=None):
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return default

    def header_all(self, name):
        lname = name.lower()
        return [v for k, v in self.headers if k.lower() == lname]


class Reply:
    def __init__(self, status, body=b"", content_type="text/plain; charset=utf-8",
                 headers=None, raw=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.content_type = content_type
        self.headers = list(headers or [])
        self.raw = raw  # exact bytes to send instead of a normal reply

    @staticmethod
    def json(status, obj, headers=None):
        return Reply(status, json.dumps(obj, ensure_ascii=False).encode(),
                     "application/json", headers)


REASONS = {100: "Continue", 200: "OK", 204: "No Content", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 406: "Not Acceptable", 411: "Length Required",
           413: "Payload Too Large", 500: "Internal Server Error",
           501: "Not Implemented", 502: "Bad Gateway", 503: "Service Unavailable",
           504: "Gateway Timeout", 579: "Callback Failed", 701: "Invalid Context"}


# A handler returns STALL to leave the request unanswered until shutdown
# (the request is logged first), or None to close the connection silently.
STALL = object()


class HttpService:
    """A small threaded HTTP/1.1 server. Subclasses implement handle(req)
    returning a Reply, and may extend admin(req)."""

    name = "http"

    def __init__(self, port=0, log_path=None, config=None):
        self.config = dict(config or {})
        self.config.setdefault("stall", False)
        self.lock = threading.Lock()
        self.log = []
        self.log_path = log_path
        self._log_file = None
        self.stop_event = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(256)
        self.port = self.sock.getsockname()[1]
        self.conns = set()

    # --- life cycle -------------------------------------------------------
    def serve_forever(self):
        self.sock.settimeout(0.2)
        accept_loop(self.sock, self.stop_event, self._serve_conn)

    def shutdown(self):
        self.stop_event.set()
        with self.lock:
            conns = list(self.conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # --- logging ----------------------------------------------------------
    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.log) + 1
            self.log.append(entry)
            if self.log_path:
                if self._log_file is None:
                    self._log_file = open(self.log_path, "a", encoding="utf-8")
                self._log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self._log_file.flush()

    def reset(self):
        with self.lock:
            self.log = []

    # --- admin ------------------------------------------------------------
    def admin(self, req):
        if req.path == "/_admin/config" and req.method == "GET":
            with self.lock:
                return Reply.json(200, self.config)
        if req.path == "/_admin/config" and req.method == "POST":
            update = json.loads(req.body.read_all() or b"{}")
            with self.lock:
                self.config.update(update)
                return Reply.json(200, self.config)
        if req.path == "/_admin/log":
            with self.lock:
                return Reply.json(200, self.log)
        if req.path == "/_admin/reset" and req.method == "POST":
            self.reset()
            return Reply.json(200, {})
        return Reply.json(404, {"error": "no such admin endpoint"})

    def handle(self, req):  # pragma: no cover - overridden
        return Reply(404, b"not found\n")

    def extra_headers(self, req):
        # Every reply is dated, as a real server's is.
        return [("Date", email.utils.formatdate(usegmt=True))]

    # --- connection loop --------------------------------------------------
    def _serve_conn(self, conn, addr):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.conns.add(conn)
        rfile = conn.makefile("rb", buffering=256 * 1024)
        try:
            while not self.stop_event.is_set():
                req = self._read_request(rfile, addr)
                if req is None:
                    break
                if not self._serve_request(conn, req):
                    break
        except (ConnectionClosed, ConnectionError, OSError):
            pass
        finally:
            with self.lock:
                self.conns.discard(conn)
            try:
                rfile.close()
                conn.close()
            except OSError:
                pass

    def _read_head_lines(self, rfile):
        """The request line and header lines of the next request (without
        line ends), or None at the end of the connection."""
        # Usually the whole head is in the read buffer already: take it in
        # one piece instead of line by line.
        ahead = rfile.peek(MAX_HEAD)
        start = 0
        while ahead.startswith(b"\r\n", start):
            start += 2
        end = ahead.find(b"\r\n\r\n", start)
        if end >= 0 and b"\n" not in ahead[start:end].replace(b"\r\n", b""):
            head = rfile.read(end + 4)[start:end]
            return head.decode("latin-1").split("\r\n")
        line = rfile.readline(MAX_HEAD)
        while line in (b"\r\n", b"\n"):  # tolerate stray blank lines between requests
            line = rfile.readline(MAX_HEAD)
        if not line:
            return None
        if not line.endswith(b"\n"):
            raise ConnectionClosed("request line too long or truncated")
        lines = [line.decode("latin-1").rstrip("\r\n")]
        total = len(line)
        while True:
            h = rfile.readline(MAX_HEAD)
            if not h:
                raise ConnectionClosed("truncated head")
            total += len(h)
            if total > MAX_HEAD:
                raise ConnectionClosed("head too large")
            if h in (b"\r\n", b"\n"):
                return lines
            lines.append(h.decode("latin-1").rstrip("\r\n"))

    def _read_request(self, rfile, addr):
        lines = self._read_head_lines(rfile)
        if lines is None:
            return None
        try:
            method, target, version = lines[0].strip().split(" ", 2)
        except ValueError:
            raise ConnectionClosed("bad request line")
        headers = []
        for text in lines[1:]:
            if ":" not in text:
                continue
            k, v = text.split(":", 1)
            headers.append((k.strip(), v.strip()))
        chunked = False
        length = 0
        for k, v in headers:
            kl = k.lower()
            if kl == "transfer-encoding" and "chunked" in v.lower():
                chunked = True
            elif kl == "content-length":
                try:
                    length = int(v)
                except ValueError:
                    raise ConnectionClosed("bad content length")
        body = Body(rfile, length, chunked)
        req = Request(method, target, version, headers, addr, body)
        conn_hdr = (req.header("Connection") or "").lower()
        if version == "HTTP/1.0" and "keep-alive" not in conn_hdr:
            req.close_after = True
        if "close" in conn_hdr:
            req.close_after = True
        return req

    def _serve_request(self, conn, req):
        started = time.time()
        is_admin = req.path.startswith("/_admin/")
        with self.lock:
            stall = bool(self.config.get("stall")) and not is_admin
        if stall:
            self.record(self._entry(req, started, None, note="stalled"))
            self.stop_event.wait()
            return False
        expect = (req.header("Expect") or "").lower()
        if expect == "100-continue" and not req.body.done:
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        reqid = new_reqid()
        req.reqid = reqid
        try:
            reply = self.admin(req) if is_admin else self.handle(req)
        except HttpError as e:
            reply = Reply.json(e.status, {"error": e.message})
        except (ConnectionClosed, ConnectionError):
            raise
        except Exception as e:  # a fault of the stand-in itself: answer, log, go on
            import traceback
            traceback.print_exc()
            reply = Reply.json(500, {"error": f"stand-in fault: {e}"})
        if reply is STALL:
            self.record(self._entry(req, started, None, note="stalled"))
            self.stop_event.wait()
            return False
        if reply is None:  # the handler chose to drop the connection unanswered
            if not is_admin:
                self.record(self._entry(req, started, None, note="no answer"))
            return False
        # Whatever the handler left unread is drained so the connection can
        # carry the next request; a client that stops sending ends it.
        if not req.body.done:
            try:
                req.body.drain()
            except HttpError:
                req.close_after = True
        if not is_admin:
            self.record(self._entry(req, started, reply.status))
        if reply.raw is not None:
            conn.sendall(reply.raw)
            return not req.close_after
        head = [f"HTTP/1.1 {reply.status} {REASONS.get(reply.status, 'Status')}"]
        head.append(f"X-Reqid: {reqid}")
        for k, v in self.extra_headers(req):
            head.append(f"{k}: {v}")
        for k, v in reply.headers:
            head.append(f"{k}: {v}")
        if reply.status != 204:
            if reply.content_type:
                head.append(f"Content-Type: {reply.content_type}")
            head.append(f"Content-Length: {len(reply.body)}")
        if req.close_after:
            head.append("Connection: close")
        data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        if reply.status != 204 and req.method != "HEAD":
            data += reply.body
        conn.sendall(data)
        return not req.close_after

    def _entry(self, req, started, status, note=None):
        e = {
            "time": started,
            "done": time.time(),  # the request handled (its body read), before the reply goes out
            "client": req.client[0],
            "method": req.method,
            "target": req.target,
            "path": req.path,
            "query": req.query_string,
            "version": req.version,
            "headers": [[k, v] for k, v in req.headers],
            "body_length": req.body.received,
            "status": status,
            "reqid": getattr(req, "reqid", None),
        }
        if note:
            e["note"] = note
        e.update(getattr(req, "log_extra", {}))
        return e


def run_service(service, name):
    """Runs service until SIGTERM or SIGINT; prints the ready line first."""
    def stop(signum, frame):
        service.shutdown()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    ready_line(name, service.port)
    service.serve_forever()
    service.shutdown()
    sys.stdout.flush()
    # Stalled handlers sit in daemon threads; leave without waiting for them.
    os._exit(0)
