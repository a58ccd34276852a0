"""Checks of the stand-in services themselves, without korvanix: a lab that
lies would make every end-to-end test worthless."""

import base64
import gzip
import http.client
import json
import os
import random
import re
import smtplib
import socket
import ssl
import struct
import subprocess
import threading
import time
import zlib

import pytest

import namespaces
from lab import PYTHON, STANDINS, Lab, _kill_group, fakecmd, free_port, start_standin

CHUNK = 262144
BLOCK = 4 << 20


# --- helpers -----------------------------------------------------------------

def conn_to(lab, name, timeout=10):
    return http.client.HTTPConnection("127.0.0.1", lab.service(name).port, timeout=timeout)


def request(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    data = r.read()
    return r, data


def post_json(conn, path, body, token, extra_headers=None):
    h = {"Authorization": f"UpToken {token}", "Content-Type": "application/octet-stream"}
    h.update(extra_headers or {})
    r, data = request(conn, "POST", path, body, h)
    return r.status, (json.loads(data) if data else None), r


def multipart(fields, file_data, filename="key", boundary="b" * 60, file_ctype=None):
    out = bytearray()
    for name, value in fields:
        out += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n".encode()
        out += value.encode() + b"\r\n"
    out += f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{filename}\"\r\n".encode()
    if file_ctype:
        out += f"Content-Type: {file_ctype}\r\n".encode()
    out += b"\r\n" + file_data + f"\r\n--{boundary}--\r\n".encode()
    return bytes(out), f"multipart/form-data; boundary={boundary}"


def form_upload(lab, token, key, data, crc=None, chunked=False, boundary="b" * 60):
    fields = [("token", token), ("key", key)]
    if crc is not None:
        fields.append(("crc32", str(crc)))
    body, ctype = multipart(fields, data, boundary=boundary)
    c = conn_to(lab, "upload")
    if chunked:
        def pieces():
            for i in range(0, len(body), 100000):
                yield body[i:i + 100000]
        c.request("POST", "/", body=pieces(), headers={"Content-Type": ctype}, encode_chunked=True)
        r = c.getresponse()
        data = r.read()
    else:
        r, data = request(c, "POST", "/", body, {"Content-Type": ctype})
    return r.status, json.loads(data)


def resumable_upload(lab, conn, token, data, key, chunk=CHUNK):
    """Uploads data block by block on one keep-alive connection; checks
    every chunk reply against the bytes sent. Returns the mkfile reply."""
    ctxs = []
    for start in range(0, len(data), BLOCK):
        blk = data[start:start + BLOCK]
        st, ret, _ = post_json(conn, f"/mkblk/{len(blk)}", blk[:chunk], token)
        assert st == 200, ret
        assert (ret["crc32"], ret["offset"]) == (zlib.crc32(blk[:chunk]), min(chunk, len(blk)))
        while ret["offset"] < len(blk):
            off = ret["offset"]
            assert ret["host"] == lab.upload_url
            st, ret, _ = post_json(conn, f"/bput/{ret['ctx']}/{off}", blk[off:off + chunk], token)
            assert st == 200, ret
            assert (ret["crc32"], ret["offset"]) == (zlib.crc32(blk[off:off + chunk]), off + len(blk[off:off + chunk]))
        ctxs.append(ret["ctx"])
    path = (f"/mkfile/{len(data)}/mimeType/{base64.urlsafe_b64encode(b'application/octet-stream').decode()}"
            f"/key/{base64.urlsafe_b64encode(key.encode()).decode()}")
    return post_json(conn, path, ",".join(ctxs).encode(), token)


@pytest.fixture(scope="module")
def slab():
    with Lab() as lb:
        yield lb


# --- upload service: tokens --------------------------------------------------

def token_cases(lab):
    now = int(time.time())
    return [
        ("good", lab.make_token("lab-bucket"), 200, None),
        ("default bucket", lab.make_token("garbage"), 200, None),
        ("bucket:key scope", lab.make_token("lab-bucket:obj-{}"), 200, None),
        ("wrong secret", lab.make_token("lab-bucket", secret_key="not-the-secret"), 401, "signature"),
        ("unknown access key", lab.make_token("lab-bucket", access_key="Nobody"), 401, "access key"),
        ("expired", lab.make_token("lab-bucket", deadline=now - 10), 401, "expired"),
        ("unknown bucket", lab.make_token("no-such-bucket"), 401, "scope"),
        ("scope for another key", lab.make_token("lab-bucket:other-key"), 403, "scope"),
        ("signature over the JSON, not the encoding", None, 401, "signature"),
        ("malformed", "just-some-text", 401, "bad token"),
        ("empty", "", 401, "token"),
    ]


def json_signed_token(lab):
    import hashlib
    import hmac
    policy = json.dumps({"scope": "lab-bucket", "deadline": int(time.time()) + 3600}, separators=(",", ":"))
    enc = base64.urlsafe_b64encode(policy.encode()).decode()
    sig = base64.urlsafe_b64encode(hmac.new(lab.secret_key.encode(), policy.encode(), hashlib.sha1).digest()).decode()
    return f"{lab.access_key}:{sig}:{enc}"


@pytest.mark.parametrize("case", range(11))
def test_form_upload_checks_the_token(slab, case):
    name, token, status, text = token_cases(slab)[case]
    if token is None:
        token = json_signed_token(slab)
    key = f"obj-{case}-{time.time_ns()}"
    if name == "bucket:key scope":
        token = slab.make_token(f"lab-bucket:{key}")
    data = os.urandom(5000)
    st, ret = form_upload(slab, token, key, data)
    assert st == status, (name, ret)
    if status == 200:
        assert ret == {"hash": slab.content_hash(data), "key": key}
        assert slab.upload_object(key) == data
    else:
        assert text in ret["error"], (name, ret)
        assert slab.upload_object(key) is None


@pytest.mark.parametrize("auth", ["", "UpToken ", "Bearer {tok}", "UpToken {bad}"])
def test_resumable_requests_need_an_uptoken_header(slab, auth):
    good = slab.make_token("lab-bucket")
    bad = slab.make_token("lab-bucket", secret_key="wrong")
    c = conn_to(slab, "upload")
    headers = {"Content-Type": "application/octet-stream"}
    if auth:
        headers["Authorization"] = auth.format(tok=good, bad=bad)
    r, data = request(c, "POST", "/mkblk/4", b"abcd", headers)
    assert r.status == 401
    assert r.getheader("Content-Type") == "application/json"
    assert json.loads(data)["error"]


# --- upload service: form data ---------------------------------------------------

def test_form_upload_stores_exact_bytes_with_tricky_data(slab):
    boundary = "0123456789abcdef" * 3 + "0123456789ab"
    # Data that holds near-copies of the delimiter, one of them across the
    # service's 1 MiB read size, and ends in CR LF. Each near-copy is
    # followed by a byte that is not the delimiter's last character (a
    # random one would complete the delimiter once in 256), and the rest is
    # a fixed pseudo-random pattern, so every run sends the same bytes.
    near = b"\r\n--" + boundary[:-1].encode() + b"X"
    assert not near.endswith(boundary[-1].encode())
    data = bytearray(random.Random(20261215).randbytes(3 << 20))
    for at in ((1 << 20) - 30, (2 << 20) - 5, 100):
        data[at:at + len(near)] = near
    assert b"--" + boundary.encode() not in data
    data = bytes(data) + b"\r\n"
    tok = slab.make_token("lab-bucket")
    for chunked in (False, True):
        key = f"tricky-{chunked}"
        st, ret = form_upload(slab, tok, key, data, crc=zlib.crc32(data), chunked=chunked, boundary=boundary)
        assert st == 200, ret
        assert slab.upload_object(key) == data
        meta = [o for o in slab.upload_objects() if o["key"] == key][0]
        assert (meta["size"], meta["hash"], meta["method"]) == (len(data), slab.content_hash(data), "form")


@pytest.mark.parametrize("data", [b"", b"x", os.urandom(BLOCK), os.urandom(BLOCK + 1)],
                         ids=["empty", "one byte", "4MiB", "4MiB+1"])
def test_form_and_resumable_report_the_same_hash(slab, data):
    tok = slab.make_token("lab-bucket")
    st, form_ret = form_upload(slab, tok, f"same-{len(data)}-form", data)
    assert st == 200, form_ret
    c = conn_to(slab, "upload")
    if data:
        st, ret, _ = resumable_upload(slab, c, tok, data, f"same-{len(data)}-r")
    else:
        st, ret, _ = post_json(c, f"/mkfile/0/key/{base64.urlsafe_b64encode(b'same-0-r').decode()}", b"", tok)
    assert st == 200, ret
    assert ret["hash"] == form_ret["hash"] == slab.content_hash(data)
    assert slab.upload_object(ret["key"]) == data


def test_form_upload_refuses_a_wrong_crc32_and_stores_nothing(slab):
    data = os.urandom(10000)
    st, ret = form_upload(slab, slab.make_token("lab-bucket"), "badcrc", data, crc=zlib.crc32(data) ^ 1)
    assert st == 400 and "crc32" in ret["error"]
    assert slab.upload_object("badcrc") is None


def test_form_filename_escapes_do_not_change_the_key(slab):
    key = 'a "quoted" \\ key'
    data = b"payload"
    tok = slab.make_token("lab-bucket")
    esc = key.replace("\\", "\\\\").replace('"', '\\"')
    body, ctype = multipart([("token", tok), ("key", key)], data, filename=esc,
                            file_ctype="application/octet-stream")
    r, out = request(conn_to(slab, "upload"), "POST", "/", body, {"Content-Type": ctype})
    assert r.status == 200, out
    assert json.loads(out)["key"] == key
    entry = [e for e in slab.upload_log() if e.get("fields", {}).get("key") == key][-1]
    assert (entry["filename"], entry["file_content_type"]) == (key, "application/octet-stream")


# --- upload service: resumable flow ------------------------------------------------

def test_resumable_upload_on_one_connection(slab):
    data = os.urandom(BLOCK + 102400)
    tok = slab.make_token("lab-bucket")
    slab.clear_logs()
    c = conn_to(slab, "upload")
    st, ret, resp = resumable_upload(slab, c, tok, data, "two-blocks")
    assert st == 200, ret
    assert ret == {"hash": slab.content_hash(data), "key": "two-blocks"}
    assert slab.upload_object("two-blocks") == data
    meta = [o for o in slab.upload_objects() if o["key"] == "two-blocks"][0]
    assert (meta["mime"], meta["method"]) == ("application/octet-stream", "resumable")
    log = slab.upload_log()
    assert [e["path"].split("/")[1] for e in log] == ["mkblk"] + ["bput"] * 15 + ["mkblk", "mkfile"]
    assert [e["path"] for e in log if e["op"] == "mkblk"] == ["/mkblk/4194304", "/mkblk/102400"]
    assert len({e["client"] for e in log}) == 1
    assert resp.getheader("X-Reqid") and resp.msg.get_all("X-Log") and len(resp.msg.get_all("X-Log")) == 2


def test_chunked_chunk_body_and_expect_continue(slab):
    tok = slab.make_token("lab-bucket")
    chunk = os.urandom(CHUNK)
    c = conn_to(slab, "upload")
    c.request("POST", "/mkblk/4194304", body=iter([chunk[:1000], chunk[1000:]]),
              headers={"Authorization": f"UpToken {tok}"}, encode_chunked=True)
    r = c.getresponse()
    ret = json.loads(r.read())
    assert (r.status, ret["crc32"], ret["offset"]) == (200, zlib.crc32(chunk), CHUNK)
    # curl waits for "100 Continue" before sending a body it announced with Expect.
    path = os.path.join(slab.dir, "chunk.bin")
    with open(path, "wb") as f:
        f.write(chunk)
    out = subprocess.run(["curl", "-sS", "--expect100-timeout", "30", "-H", f"Authorization: UpToken {tok}",
                          "-H", "Expect: 100-continue", "-H", "X-Reqid: test-reqid-1", "-A", "probe/1.0",
                          "--data-binary", f"@{path}", f"{slab.upload_url}/bput/{ret['ctx']}/{CHUNK}"],
                         capture_output=True, timeout=20)
    assert json.loads(out.stdout)["offset"] == 2 * CHUNK
    entry = slab.upload_log()[-1]
    headers = {k.lower(): v for k, v in entry["headers"]}
    assert headers["expect"] == "100-continue"
    assert (headers["x-reqid"], headers["user-agent"]) == ("test-reqid-1", "probe/1.0")
    assert headers["authorization"] == f"UpToken {tok}" and headers["content-length"] == str(CHUNK)


@pytest.mark.parametrize("path,body,status,text", [
    ("/bput/not-a-ctx/0", b"x", 701, "ctx"),
    ("/mkblk/0", b"x", 400, "block size"),
    ("/mkblk/4194305", b"x", 400, "block size"),
    ("/mkblk/4", b"12345", 400, "does not fit"),
    ("/mkfile/5", b"nonsense-ctx", 701, "ctx"),
    ("/mkfile/abc", b"", 400, "size"),
    ("/nothing/here", b"", 404, ""),
])
def test_bad_resumable_requests(slab, path, body, status, text):
    st, ret, _ = post_json(conn_to(slab, "upload"), path, body, slab.make_token("lab-bucket"))
    assert st == status and text in ret["error"]


def test_mkfile_refuses_incomplete_blocks_and_wrong_sizes(slab):
    tok = slab.make_token("lab-bucket")
    c = conn_to(slab, "upload")
    st, ret, _ = post_json(c, "/mkblk/1000", b"a" * 600, tok)
    assert st == 200
    st, out, _ = post_json(c, "/mkfile/1000", ret["ctx"].encode(), tok)
    assert st == 400 and "incomplete" in out["error"]
    st, ret, _ = post_json(c, f"/bput/{ret['ctx']}/600", b"b" * 400, tok)
    st, out, _ = post_json(c, "/mkfile/999", ret["ctx"].encode(), tok)
    assert st == 400 and "size" in out["error"]
    st, out, _ = post_json(c, f"/mkfile/1000/key/{base64.urlsafe_b64encode(b'k1000').decode()}", ret["ctx"].encode(), tok)
    assert st == 200 and slab.upload_object("k1000") == b"a" * 600 + b"b" * 400


def test_a_chunk_can_be_resent_from_an_earlier_ctx(slab):
    tok = slab.make_token("lab-bucket")
    c = conn_to(slab, "upload")
    st, first, _ = post_json(c, "/mkblk/30", b"A" * 10, tok)
    st, second, _ = post_json(c, f"/bput/{first['ctx']}/10", b"X" * 10, tok)
    # Resending the second chunk from the first ctx rewrites it.
    st, again, _ = post_json(c, f"/bput/{first['ctx']}/10", b"B" * 10, tok)
    st, last, _ = post_json(c, f"/bput/{again['ctx']}/20", b"C" * 10, tok)
    st, offset_mismatch, _ = post_json(c, f"/bput/{first['ctx']}/11", b"x", tok)
    assert st == 400 and "offset" in offset_mismatch["error"]
    st, out, _ = post_json(c, f"/mkfile/30/key/{base64.urlsafe_b64encode(b'rewritten').decode()}",
                           last["ctx"].encode(), tok)
    assert st == 200, out
    assert slab.upload_object("rewritten") == b"A" * 10 + b"B" * 10 + b"C" * 10
    assert out["hash"] == slab.content_hash(b"A" * 10 + b"B" * 10 + b"C" * 10)
    # The blocks of a made file are gone with their contexts.
    assert post_json(c, f"/bput/{last['ctx']}/30", b"x", tok)[0] == 701


# --- upload service: faults ------------------------------------------------------

def test_fault_701_on_nth_bput_then_block_restarts(slab):
    tok = slab.make_token("lab-bucket")
    slab.reset_upload_counters()
    slab.set_upload_faults([{"op": "bput", "nth": 2, "action": "701"}])
    c = conn_to(slab, "upload")
    data = os.urandom(3 * 100)
    st, r1, _ = post_json(c, "/mkblk/300", data[:100], tok)
    st, r2, _ = post_json(c, f"/bput/{r1['ctx']}/100", data[100:200], tok)
    assert st == 200
    st, r3, resp = post_json(c, f"/bput/{r2['ctx']}/200", data[200:], tok)
    assert st == 701 and r3["error"] and resp.getheader("X-Reqid")
    st, r4, _ = post_json(c, f"/bput/{r2['ctx']}/200", data[200:], tok)  # fired once only
    assert st == 200
    assert slab.upload_faults()[0]["fired"] == 1
    slab.set_upload_faults([])


def test_fault_bad_crc_once_damages_the_chunk_until_it_is_resent(slab):
    tok = slab.make_token("lab-bucket")
    slab.reset_upload_counters()
    slab.set_upload_faults([{"op": "bput", "nth": 1, "action": "bad_crc"}])
    c = conn_to(slab, "upload")
    data = os.urandom(200)
    st, r1, _ = post_json(c, "/mkblk/200", data[:100], tok)
    st, bad, _ = post_json(c, f"/bput/{r1['ctx']}/100", data[100:], tok)
    assert st == 200 and bad["crc32"] != zlib.crc32(data[100:]) and bad["offset"] == 200
    # Trusting the damaged reply stores damaged bytes ...
    st, out, _ = post_json(c, f"/mkfile/200/key/{base64.urlsafe_b64encode(b'damaged').decode()}", bad["ctx"].encode(), tok)
    assert st == 200 and slab.upload_object("damaged") != data
    # ... resending the chunk from the ctx before it repairs the block.
    st, r1, _ = post_json(c, "/mkblk/200", data[:100], tok)
    st, good, _ = post_json(c, f"/bput/{r1['ctx']}/100", data[100:], tok)
    assert good["crc32"] == zlib.crc32(data[100:])
    st, out, _ = post_json(c, f"/mkfile/200/key/{base64.urlsafe_b64encode(b'repaired').decode()}", good["ctx"].encode(), tok)
    assert slab.upload_object("repaired") == data
    slab.set_upload_faults([])


def test_fault_every_request_of_one_block(slab):
    tok = slab.make_token("lab-bucket")
    data = os.urandom(BLOCK + 5)
    second_first_chunk = data[BLOCK:BLOCK + CHUNK]
    for rule in ({"op": "any", "block_size": 5, "action": "status", "status": 503, "times": 0},
                 {"op": "any", "first_crc": zlib.crc32(second_first_chunk), "action": "status", "times": 0}):
        slab.set_upload_faults([rule])
        c = conn_to(slab, "upload")
        for _ in range(3):
            st, ret, _ = post_json(c, "/mkblk/5", data[BLOCK:], tok)
            assert st == 503 and ret["error"]
        st, ret, _ = post_json(c, f"/mkblk/{BLOCK}", data[:CHUNK], tok)
        assert st == 200
    slab.set_upload_faults([])


@pytest.mark.parametrize("action", ["stall", "close", "bad_json"])
def test_fault_replies_that_are_not_replies(slab, action):
    tok = slab.make_token("lab-bucket")
    slab.reset_upload_counters()
    slab.set_upload_faults([{"op": "mkblk", "nth": 1, "action": action}])
    c = conn_to(slab, "upload", timeout=1.5)
    c.request("POST", "/mkblk/4", body=b"abcd", headers={"Authorization": f"UpToken {tok}"})
    if action == "stall":
        with pytest.raises(socket.timeout):
            c.getresponse()
    elif action == "close":
        with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
            c.getresponse()
    else:
        r = c.getresponse()
        with pytest.raises(ValueError):
            json.loads(r.read())
    # The next request is served normally.
    st, ret, _ = post_json(conn_to(slab, "upload"), "/mkblk/4", b"abcd", tok)
    assert st == 200 and ret["crc32"] == zlib.crc32(b"abcd")
    slab.set_upload_faults([])


# --- SMTP ------------------------------------------------------------------------

def make_message(subject, body):
    b64 = base64.b64encode(body.encode()).decode()
    lines = "\r\n".join(b64[i:i + 76] for i in range(0, len(b64), 76))
    return ("From: korvanix@localhost\r\nTo: support@localhost\r\n"
            f"Subject: =?UTF-8?B?{base64.b64encode(subject.encode()).decode()}?=\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
            f"Content-Transfer-Encoding: base64\r\n\r\n{lines}")


def test_mail_over_starttls_and_auth_plain_arrives_decoded(lab):
    ctx = ssl.create_default_context(cafile=str(lab.ca_file))
    body = "第一行 report\n" * 40
    with smtplib.SMTP("localhost", lab.service("smtp").port, local_hostname="localhost", timeout=10) as s:
        s.ehlo()
        assert not s.has_extn("auth")  # no password before TLS
        with pytest.raises(smtplib.SMTPNotSupportedError):
            s.login(lab.smtp_user, lab.smtp_password)
        s.starttls(context=ctx)
        s.ehlo()
        s.login(lab.smtp_user, lab.smtp_password)
        s.sendmail(lab.smtp_user, [lab.mail_to, "cc@localhost"], make_message("Korvanix 用户测试报告 [X1]", body))
    m = lab.wait_for_mails(1)[0]
    assert (m.subject, m.body) == ("Korvanix 用户测试报告 [X1]", body)
    assert (m.mail_from, m.rcpt_tos) == (lab.smtp_user, [lab.mail_to, "cc@localhost"])
    assert (m.envelope["tls"], m.envelope["login"], m.envelope["ehlo"]) == (True, lab.smtp_user, "localhost")
    assert max(len(line) for line in m.body_lines()) == 76
    assert [a["mechanism"] for a in lab.smtp_auth_attempts()] == ["PLAIN"]


def test_smtp_certificate_names_and_modes(lab):
    port = lab.service("smtp").port
    ctx = ssl.create_default_context(cafile=str(lab.ca_file))
    for name in ("localhost", "mail.localhost"):
        with smtplib.SMTP("127.0.0.1", port, timeout=10) as s:
            s._host = name  # the name the certificate is checked against
            s.starttls(context=ctx)
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as s:
        s._host = "other.example"
        with pytest.raises(ssl.SSLCertVerificationError):
            s.starttls(context=ctx)
    # Wrong password and refusal mode.
    with smtplib.SMTP("localhost", port, timeout=10) as s:
        s.starttls(context=ctx)
        with pytest.raises(smtplib.SMTPAuthenticationError):
            s.login(lab.smtp_user, "wrong")
    lab.start_service("smtp", mode="refuse")
    assert lab.service("smtp").port == port
    with smtplib.SMTP("localhost", port, timeout=10) as s:
        s.starttls(context=ctx)
        with pytest.raises(smtplib.SMTPAuthenticationError):
            s.login(lab.smtp_user, lab.smtp_password)
        with pytest.raises(smtplib.SMTPSenderRefused):  # no mail without login
            s.sendmail(lab.smtp_user, [lab.mail_to], make_message("s", "b"))
    lab.start_service("smtp", mode="notls")
    with smtplib.SMTP("localhost", port, timeout=10) as s:
        s.ehlo()
        assert not s.has_extn("starttls") and s.has_extn("auth")
        s.login(lab.smtp_user, lab.smtp_password)
        s.sendmail(lab.smtp_user, [lab.mail_to], make_message("plain", "body"))
    assert lab.wait_for_mails(1)[0].envelope["tls"] is False
    lab.start_service("smtp", mode="silent")
    with socket.create_connection(("127.0.0.1", port), timeout=1) as sock:
        with pytest.raises(socket.timeout):
            sock.recv(100)
    lab.stop_service("smtp")
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=2)


# --- nginx ------------------------------------------------------------------------

def https_get(lab, url_port, path, server_name, headers=None):
    ctx = ssl.create_default_context(cafile=str(lab.ca_file))
    c = http.client.HTTPSConnection("127.0.0.1", url_port, context=ctx, timeout=10)
    c._tunnel_host = None
    # Connect to loopback but check the certificate against server_name.
    sock = socket.create_connection(("127.0.0.1", url_port), timeout=10)
    c.sock = ctx.wrap_socket(sock, server_hostname=server_name)
    c.request("GET", path, headers={"Host": server_name, **(headers or {})})
    r = c.getresponse()
    return r, r.read()


@pytest.mark.parametrize("name,rng,status,expect", [
    ("600000.bin", "bytes=511999-512000", 206, slice(511999, 512001)),
    ("512000.bin", "bytes=511999-512000", 206, slice(511999, 512000)),
    ("511999.bin", "bytes=511999-512000", 416, None),
    ("600000.bin", None, 200, slice(0, None)),
])
def test_nginx_ranges_over_https_with_the_lab_ca(slab, name, rng, status, expect):
    r, body = https_get(slab, slab.nginx_port("https"), f"/{name}", "localhost", {"Range": rng} if rng else {})
    assert r.status == status
    if expect is not None:
        assert body == slab.file_bytes(name)[expect]
    assert os.path.getsize(slab.file_path(name)) == int(name.split(".")[0])


def test_nginx_gzip_only_for_text(slab):
    for port_kind, host in (("https", "localhost"), ("http", None)):
        if host:
            r, body = https_get(slab, slab.nginx_port(port_kind), "/text.txt", host, {"Accept-Encoding": "gzip"})
        else:
            r, body = request(conn_to(slab, "nginx"), "GET", "/text.txt", headers={"Accept-Encoding": "gzip"})
        assert r.getheader("Content-Encoding") == "gzip"
        assert gzip.decompress(body) == slab.file_bytes("text.txt")
    r, body = request(conn_to(slab, "nginx"), "GET", "/600000.bin", headers={"Accept-Encoding": "gzip"})
    assert r.getheader("Content-Encoding") is None and body == slab.file_bytes("600000.bin")
    log = slab.nginx_log()[-1]
    assert (log["uri"], log["accept_encoding"], log["status"]) == ("/600000.bin", "gzip", 200)


@pytest.mark.parametrize("kind,name,ok", [
    ("https", "localhost", True), ("https", "127.0.0.1", True), ("https", "mail.localhost", True),
    ("https", "other.example", False),
    ("other", "other.example", True), ("other", "localhost", False),
    ("expired", "localhost", False),
])
def test_nginx_certificates(slab, kind, name, ok):
    if ok:
        r, body = https_get(slab, slab.nginx_port(kind), "/index.html", name)
        assert r.status == 200
    else:
        with pytest.raises(ssl.SSLCertVerificationError):
            https_get(slab, slab.nginx_port(kind), "/index.html", name)


def test_nginx_redirects_and_big_files(slab):
    r, _ = request(conn_to(slab, "nginx"), "GET", "/redirect")
    assert r.status == 302 and r.getheader("Location").endswith("/600000.bin")
    name = slab.big_file(5 << 20)
    r, body = request(conn_to(slab, "nginx"), "GET", f"/{name}")
    assert len(body) == 5 << 20 and body == slab.file_bytes(name)


@pytest.mark.parametrize("path,status,check", [
    ("/forbidden/600000.bin", 403, None),
    ("/upstream-down/600000.bin", 502, None),
    ("/captive/600000.bin", 302, lambda r, body, lab: r.getheader("Location") ==
     f"http://portal.localhost:{lab.nginx_port()}/portal.html"),
    ("/portal.html", 200, lambda r, body, lab: r.getheader("Content-Type") == "text/html" and b"<form" in body),
    ("/crawl/512000.bin", 200, lambda r, body, lab: body == lab.file_bytes("512000.bin")),
])
def test_nginx_failure_locations(slab, path, status, check):
    r, body = request(conn_to(slab, "nginx"), "GET", path)
    assert r.status == status
    assert check is None or check(r, body, slab)


# --- forward proxy -----------------------------------------------------------------

def test_forward_proxy_routes_streams_and_refuses_what_it_does_not_carry(slab):
    closed = free_port()
    target = f"127.0.0.2:{closed}"
    slab.start_forward_proxy(routes={target: f"127.0.0.1:{slab.nginx_port()}"})
    try:
        cases = [
            # (method, request target, headers, status)
            ("GET", f"http://{target}/600000.bin", {"Host": "files.example.com"}, 200),
            ("CONNECT", f"{target}", {}, 501),
            ("GET", "/600000.bin", {}, 400),  # not a proxy request
            ("POST", f"http://{target}/x", {"Content-Length": "1"}, 501),  # refused on its head alone
            ("GET", f"http://127.0.0.1:{free_port()}/", {}, 502),
        ]
        for method, tgt, headers, status in cases:
            conn = conn_to(slab, "forward_proxy")
            conn.putrequest(method, tgt, skip_host=True, skip_accept_encoding=True)
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.endheaders()
            r = conn.getresponse()
            body = r.read()
            assert r.status == status, (method, tgt, r.status, body[:200])
            if status == 200:
                assert body == slab.file_bytes("600000.bin")
            conn.close()
        log = slab.forward_proxy_log()
        assert [(e["method"], e["status"]) for e in log] == [(m, s) for m, _, _, s in cases]
        assert (log[0]["host"], log[0]["upstream"]) == ("files.example.com", f"127.0.0.1:{slab.nginx_port()}")
        # nginx got the request in origin form with the client's Host.
        got = [(e["uri"], e["host"], e["status"]) for e in slab.nginx_log() if e["method"] == "GET"]
        assert ("/600000.bin", "files.example.com", 200) in got
    finally:
        slab.stop_service("forward_proxy")


# --- echo and location -------------------------------------------------------------

def test_echo_plain_and_resolver_pages(slab):
    c = conn_to(slab, "echo")
    r, body = request(c, "GET", "/plain")
    assert (r.status, body, r.getheader("Content-Type")) == (200, b"127.0.0.1", "text/plain; charset=utf-8")
    slab.set_echo(plain="203.0.113.9\n")
    assert request(c, "GET", "/plain")[1] == b"203.0.113.9\n"
    pages = {}
    for mode in ("v4", "v6", "both", "both4", "none"):
        slab.set_echo(resolver=mode)
        r, body = request(c, "GET", "/resolver", headers={"Host": f"Ab-_9xYz01234567.localhost:{slab.service('echo').port}"})
        assert r.status == 200 and r.getheader("Content-Type").startswith("text/html")
        pages[mode] = body.decode()
    assert "127.0.0.53" in pages["v4"] and "::" not in pages["v4"]
    assert "\n::1\n" in pages["v6"] and "127." not in pages["v6"]
    assert pages["both"].index("::1") < pages["both"].index("127.0.0.53")
    assert pages["both4"].index("127.0.0.53") < pages["both4"].index("::1")
    assert "127." not in pages["none"] and "::" not in pages["none"]
    r, _ = request(c, "GET", "/resolver", headers={"Host": "example.com"})
    assert r.status == 404
    assert slab.echo_log()[-2]["host"].startswith("Ab-_9xYz01234567.localhost:")
    slab.set_echo(plain=None, resolver="v4", status=500)
    r, body = request(c, "GET", "/plain")
    assert (r.status, body) == (500, b"127.0.0.1")
    slab.set_echo(status=200)


def test_location_answers_counts_and_modes(lab):
    c = conn_to(lab, "location", timeout=2)

    def ask(ip):
        from urllib.parse import quote
        return request(c, "GET", f"/service/getIpInfo.php?ip={quote(ip, safe='')}")

    r, body = ask("127.0.0.1")
    ret = json.loads(body)
    assert ret["code"] == 0 and ret["data"]["region"] == "浙江省" and ret["data"]["ip"] == "127.0.0.1"
    assert json.loads(ask("198.51.100.7")[1])["data"] == {
        "ip": "198.51.100.7", "country": "Testland", "area": "", "region": "", "city": "", "county": "", "isp": ""}
    ask("127.0.0.1")
    ask("\n::1\n")
    assert lab.location_counts() == {"127.0.0.1": 2, "198.51.100.7": 1, "\n::1\n": 1}
    assert lab.location_log()[-1]["query"] == "ip=%0A%3A%3A1%0A"
    expect = {"code": (200, lambda b: json.loads(b)["code"] != 0 and isinstance(json.loads(b)["data"], dict)),
              "nonobject": (200, lambda b: isinstance(json.loads(b)["data"], str)),
              "404": (404, None), "204": (204, lambda b: b == b""), "empty": (200, lambda b: b == b""),
              "garbage": (200, lambda b: b.startswith(b"{") and not _is_json(b))}
    for mode, (status, check) in expect.items():
        lab.set_location_mode(mode, ip="10.9.9.9")
        r, body = ask("10.9.9.9")
        assert r.status == status, mode
        assert check is None or check(body), mode
        assert ask("127.0.0.1")[0].status == 200  # other addresses unaffected
    lab.set_location_mode("silence")
    with pytest.raises(socket.timeout):
        ask("127.0.0.1")


def test_location_table_set_by_the_lab():
    far = {"country": "Farland", "area": "", "region": "Far Hills", "city": "", "county": "", "isp": "Far Net"}
    with Lab(location={"table": {"127.0.0.53": far}}, down={"smtp", "nginx", "silent", "silent_tls"}) as lab:
        c = conn_to(lab, "location", timeout=5)

        def region(ip):
            return json.loads(request(c, "GET", f"/service/getIpInfo.php?ip={ip}")[1])["data"]["region"]
        assert region("127.0.0.53") == "Far Hills" and region("127.0.0.1") == "浙江省"
        lab.set_location_table({"127.0.0.1": far})
        assert region("127.0.0.1") == "Far Hills"
        assert region("127.0.0.53") == "Resolver Hills"  # the earlier entries are replaced, not kept
        assert lab.location_table()["127.0.0.1"] == far
        lab.start_service("location")  # a restart keeps the table
        c = conn_to(lab, "location", timeout=5)
        assert region("127.0.0.1") == "Far Hills"


def _is_json(b):
    try:
        json.loads(b)
        return True
    except ValueError:
        return False


# --- stand-in commands -------------------------------------------------------------

def run_cmd(lab, args):
    return subprocess.run(args, env=lab.korvanix_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          cwd=str(lab.dir), timeout=20)


def test_commands_modes_and_call_log(lab):
    r = run_cmd(lab, ["ping", "-c", "5", "localhost"])
    assert r.returncode == 0 and r.stdout.count(b"icmp_seq=") == 5 and b"(127.0.0.1)" in r.stdout
    assert r.stdout == Lab.command_output("ping", ["-c", "5", "localhost"])
    r = run_cmd(lab, ["traceroute", "-n", "-w", "3", "-m", "20", "-q", "4", "other.example"])
    assert b"20 hops max" in r.stdout and b" 2  127.0.0.2  " in r.stdout
    assert b"IN\tA\t127.0.0.1" in run_cmd(lab, ["dig", "x.localhost"]).stdout
    assert b"Tracing route to localhost [127.0.0.1]\r\n" in run_cmd(lab, ["tracert", "-d", "-w", "3", "-h", "20", "localhost"]).stdout
    assert b"Address:  127.0.0.1" in run_cmd(lab, ["nslookup", "localhost"]).stdout
    for args, code, text in [(["ping", "-c", "5", "127.0.0.1:8080"], 2, b"ping: 127.0.0.1:8080: Name or service not known\n"),
                             (["traceroute", "-n", "[::1]"], 2, b"[::1]: Name or service not known\n"),
                             (["dig", "host:1"], 0, b"status: NXDOMAIN"),
                             (["ping", "-c", "1", "::1"], 0, b"64 bytes from ::1: icmp_seq=1")]:
        r = run_cmd(lab, args)
        assert r.returncode == code and text in r.stdout, args


    lab.set_command_mode("ping", "gbk")
    out = run_cmd(lab, ["ping", "-n", "5", "localhost"]).stdout
    assert out.decode("gbk").startswith("\r\n正在 Ping localhost [127.0.0.1]") and b"\xd5\xfd" in out
    lab.set_command_mode("ping", "normal", output=b"\xc4\xe3 ok", exit=0)
    assert run_cmd(lab, ["ping", "-c", "1", "x"]).stdout == b"\xc4\xe3 ok"

    lab.set_command_mode("ping", "fail")
    r = run_cmd(lab, ["ping", "-c", "5", "localhost"])
    lines = r.stdout.decode().splitlines()
    assert r.returncode == 1
    assert lines[0].startswith("PING") and lines[1] == "ping: sendmsg: Network is unreachable"
    assert "100% packet loss" in r.stdout.decode()
    lab.set_command_mode("dig", "fail", exit=9)
    assert run_cmd(lab, ["dig", "x"]).returncode == 9

    lab.set_command_mode("traceroute", "missing")
    with pytest.raises(FileNotFoundError):
        run_cmd(lab, ["traceroute", "localhost"])
    lab.set_command_mode("traceroute", "normal")
    assert run_cmd(lab, ["traceroute", "localhost"]).returncode == 0

    calls = lab.command_calls()
    assert calls[0] == {**calls[0], "cmd": "ping", "args": ["-c", "5", "localhost"]}
    assert [c["cmd"] for c in calls].count("traceroute") == 3  # the missing one never ran


def test_command_output_is_decodable_and_deterministic():
    for cmd, args in [("ping", ["-n", "5", "h"]), ("traceroute", ["h"]), ("dig", ["h"]),
                      ("tracert", ["h"]), ("nslookup", ["h"])]:
        for mode in ("normal", "fail", "gbk"):
            out = fakecmd.render(cmd, args, mode)
            assert out == fakecmd.render(cmd, args, mode)
            out.decode("gbk" if mode == "gbk" else "utf-8")
            assert b"127.0.0." in out or mode == "fail"


def _ping_figures(out):
    """(sequence numbers replied, reply times, statistics line, rtt figures)."""
    text = out.decode()
    seqs = [int(m) for m in re.findall(r"icmp_seq=(\d+) ", text)]
    times = [float(m) for m in re.findall(r" time=([0-9.]+) ms", text)]
    stats = re.search(r"\d+ packets transmitted, .*", text).group(0)
    rtt = re.search(r"rtt min/avg/max/mdev = ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+) ms", text)
    return seqs, times, stats, rtt and [float(x) for x in rtt.groups()]


@pytest.mark.parametrize("cfg,seqs,stats,code", [
    ({"loss": {"h.example": 40}}, [1, 2, 4], "5 packets transmitted, 3 received, 40% packet loss, time 4021ms", 0),
    ({"loss": {"*": 100}}, [], "5 packets transmitted, 0 received, 100% packet loss, time 4021ms", 1),
    ({"loss": {"other": 40}, "rtt": {"h.example": 250}}, [1, 2, 3, 4, 5],
     "5 packets transmitted, 5 received, 0% packet loss, time 4021ms", 0),
    ({"loss": {"h.example": 20}, "rtt": {"*": 23.4}}, [1, 2, 3, 4],
     "5 packets transmitted, 4 received, 20% packet loss, time 4021ms", 0),
])
def test_ping_loss_and_delay_per_host(lab, cfg, seqs, stats, code):
    lab.set_command_mode("ping", "normal", **cfg)
    r = run_cmd(lab, ["ping", "-c", "5", "h.example"])
    assert r.returncode == code
    assert r.stdout == Lab.command_output("ping", ["-c", "5", "h.example"], **cfg)
    got_seqs, times, got_stats, rtt = _ping_figures(r.stdout)
    assert (got_seqs, got_stats) == (seqs, stats)
    if times:  # the summary agrees with the replies (iputils prints them rounded)
        tol = 0.5 if max(times) >= 100 else 0.05
        assert abs(rtt[0] - min(times)) <= tol and abs(rtt[2] - max(times)) <= tol
        assert abs(rtt[1] - sum(times) / len(times)) <= tol
        want = cfg.get("rtt", {}).get("h.example", cfg.get("rtt", {}).get("*"))
        if want is not None:
            assert want <= min(times) and max(times) <= want * 1.1
    else:
        assert rtt is None
    # Windows' ping tells the same loss in its own words.
    win = run_cmd(lab, ["ping", "-n", "5", "h.example"]).stdout.decode()
    assert win.count("Request timed out.") == 5 - len(seqs)
    assert f"Lost = {5 - len(seqs)} ({(5 - len(seqs)) * 20}% loss)" in win


def test_commands_resolve_names_as_told(lab):
    lab.set_command_mode("*", "normal", hosts={"files.example": "10.20.30.40", "gone.localhost": "nxdomain"})
    dig = run_cmd(lab, ["dig", "files.example"]).stdout.decode()
    assert "status: NOERROR" in dig and "files.example.\t\t0\tIN\tA\t10.20.30.40" in dig
    assert b"(10.20.30.40)" in run_cmd(lab, ["ping", "-c", "1", "files.example"]).stdout
    assert b"Address:  10.20.30.40" in run_cmd(lab, ["nslookup", "files.example"]).stdout
    assert "status: NXDOMAIN" in run_cmd(lab, ["dig", "gone.localhost"]).stdout.decode()
    assert b"Non-existent domain" in run_cmd(lab, ["nslookup", "gone.localhost"]).stdout
    r = run_cmd(lab, ["ping", "-c", "5", "gone.localhost"])
    assert (r.returncode, r.stdout) == (2, b"ping: gone.localhost: Name or service not known\n")
    # Names not listed keep the usual answers.
    assert "IN\tA\t127.0.0.1" in run_cmd(lab, ["dig", "x.localhost"]).stdout.decode()


# --- broken and slow HTTP servers --------------------------------------------------

@pytest.fixture
def faulty(tmp_path):
    procs = []

    def start(*args):
        p, port = start_standin("faulty", [PYTHON, str(STANDINS / "faulty_http.py")] + list(args), tmp_path)
        procs.append(p)
        return port
    yield start
    for p in procs:
        _kill_group(p)


def test_slow_head_waits_before_the_response(faulty):
    port = faulty("--mode", "slowhead", "--delay", "1.2")
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    started = time.monotonic()
    c.request("GET", "/600000.bin")
    r = c.getresponse()
    waited = time.monotonic() - started  # a lower bound the server itself sets
    assert waited >= 1.2
    assert (r.status, r.getheader("X-Cache"), len(r.read())) == (200, "MISS from lab-edge", 4096)


def test_skewed_date_header(faulty):
    port = faulty("--mode", "skewdate", "--skew", "-600")
    r, body = request(http.client.HTTPConnection("127.0.0.1", port, timeout=10), "GET", "/x")
    import email.utils
    apart = email.utils.parsedate_to_datetime(r.getheader("Date")).timestamp() - time.time()
    assert r.status == 200 and -610 < apart < -590


def test_synloss_costs_every_connection_one_syn(faulty):
    port = faulty("--mode", "synloss")

    def connect():
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        # tcpi_total_retrans (offset 100 of struct tcp_info): the SYN was sent again.
        assert struct.unpack_from("I", s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104), 100)[0] >= 1
        return s

    # Every connection, also one opened right after another's handshake
    # (as a latency probe does beside a download).
    for _ in range(2):
        first, second = connect(), connect()
        for s in (first, second):
            s.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            s.close()
            head, body = data.split(b"\r\n\r\n", 1)
            assert head.startswith(b"HTTP/1.1 200 OK\r\n") and len(body) == 4096


# --- namespaces ---------------------------------------------------------------------

def test_private_names_resolve_without_any_network(tmp_path):
    why = namespaces.private_names_problem()
    if why:
        pytest.skip(why)
    prefix = namespaces.private_names(tmp_path, {"files.korvanix-lab.test": "127.0.0.1"})
    probe = ("import socket\n"
             "print(socket.getaddrinfo('files.korvanix-lab.test', 80, socket.AF_INET)[0][4][0])\n"
             "try:\n    socket.getaddrinfo('unlisted.korvanix-lab.test', 80)\n    print('resolved')\n"
             "except OSError:\n    print('not found')\n"
             "print(open('/etc/resolv.conf').read().split()[:2])\n")
    # Inside a network namespace of its own with no interface up: whatever
    # resolves there needed no packet.
    r = subprocess.run(prefix + [namespaces.UNSHARE, "-n", PYTHON, "-c", probe], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=30)
    assert r.stdout.splitlines() == ["127.0.0.1", "not found", "['nameserver', '127.0.0.1']"], r.stdout
    assert "files.korvanix-lab.test" not in open("/etc/hosts").read()


def test_shaped_path_queues_a_bulk_download(tmp_path):
    why = namespaces.support_problem()
    if why:
        pytest.skip(why)
    size = 3 << 20
    with namespaces.ShapedPath(rate="8mbit", latency="1s") as path:
        port = path.start_nginx(tmp_path, big=[size])
        names = (path.router, path.server)
        assert "tbf" in path.queue_stats() and "rate 8Mbit" in path.queue_stats()
        # The body at full speed in a thread; meanwhile the router's queue
        # is watched: its backlog is what delays everything else on the link.
        got = []

        def fetch():
            c = http.client.HTTPConnection(path.server_address, port, timeout=30)
            c.request("GET", f"/big-{size}.bin")
            got.append(c.getresponse().read())
        reader = threading.Thread(target=fetch)
        reader.start()
        deepest = 0
        while reader.is_alive() and deepest < 200000:
            deepest = max(deepest, path.backlog_bytes())
        reader.join()
        body = got[0]
        assert len(body) == size and deepest >= 200000
    listed = subprocess.run([namespaces.IP, "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
    assert not any(n in listed for n in names)
    links = subprocess.run([namespaces.IP, "-o", "link"], stdout=subprocess.PIPE, text=True).stdout
    assert path.host_if not in links


# --- the lab itself ------------------------------------------------------------------

def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie waiting for its parent counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def _group_members(pgids):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().split(")")[-1].split()
                if int(fields[2]) in pgids and fields[0] != "Z":
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def test_no_process_left_after_the_lab_ends():
    with Lab(down={"silent_tls"}) as lab:
        pgids = set(lab.pids().values())
        members = _group_members(pgids)
        assert len(members) > len(pgids)  # nginx master and worker below its wrapper
        port = lab.service("silent_tls").port
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=2)
        d = lab.dir
        lab.stop_service("echo")
        assert not lab.service("echo").running
        lab.start_service("echo")
        assert request(conn_to(lab, "echo"), "GET", "/plain")[0].status == 200
        pgids |= set(lab.pids().values())
    assert not _group_members(pgids)
    assert not any(_alive(p) for p in members)
    assert not d.exists()


def test_services_die_with_a_killed_lab_process(tmp_path):
    script = (
        "import sys, os, time\n"
        f"sys.path.insert(0, {str(os.path.dirname(__file__))!r})\n"
        "from lab import Lab\n"
        f"lab = Lab(dir={str(tmp_path / 'lab')!r}); lab.start()\n"
        "print(' '.join(str(p) for p in lab.pids().values()), flush=True)\n"
        "time.sleep(60)\n")
    p = subprocess.Popen(["/usr/bin/python3", "-c", script], stdout=subprocess.PIPE)
    pgids = {int(x) for x in p.stdout.readline().split()}
    assert pgids
    p.kill()
    p.wait()
    deadline = time.time() + 15
    while _group_members(pgids) and time.time() < deadline:
        time.sleep(0.1)
    assert not _group_members(pgids)


def test_lab_script_starts_in_background_and_stops_everything(tmp_path):
    script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lab")
    env = {**os.environ, "LAB_DIR": str(tmp_path / "lab-run")}

    def lab_cmd(*args):
        return subprocess.run([script, *args], env=env, capture_output=True, text=True, timeout=60)

    assert lab_cmd("status").returncode == 3
    r = lab_cmd("start")
    assert r.returncode == 0, r.stderr
    conf = r.stdout.split("settings: ")[1].strip()
    settings = dict(line.split(" = ", 1) for line in open(conf).read().splitlines() if " = " in line)
    state = json.load(open(tmp_path / "lab-run" / "state.json"))
    assert settings["upload_host"] == f"127.0.0.1:{state['services']['upload']['port']}"
    assert lab_cmd("start").stdout.startswith("lab already running")
    assert lab_cmd("status").returncode == 0
    assert "KORVANIX_CONFIG=" in lab_cmd("env").stdout
    pgids = {v["pid"] for v in state["services"].values()} | {state["pid"]}
    assert lab_cmd("stop").returncode == 0
    assert not _group_members(pgids) and not _alive(state["pid"])
    assert lab_cmd("status").returncode == 3
