"""The upload probe as a user meets it: `korvanix -upload [-r] [-f FILE]`
against the upload stand-in, which checks every token and CRC-32, keeps the
objects it assembles and can be told to fail. One lab serves the module;
each test clears the logs and puts back what it changes."""

import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import os
import re
import time
import zlib

import pytest

from report_twin import titles

BLOCK = 4 * 1024 * 1024
CHUNK = 256 * 1024
RESUMABLE_SIZE = 4296704  # one 4 MiB block and one of 100 KiB
FORM_SIZE = 1048576
SECRET = "LabSecretKey"


# --- helpers ----------------------------------------------------------------

def plain(report):
    """The report without the location notes after addresses
    ("127.0.0.1[somewhere]:80" -> "127.0.0.1:80")."""
    return re.sub(r"(?<=[0-9])\[[^\]\n]*\]", "", report)


def b64url_decode(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def split_token(token):
    """access key, signature, encoded policy: read from the right."""
    rest, encoded = token.rsplit(":", 1)
    ak, sig = rest.rsplit(":", 1)
    return ak, sig, encoded


def check_token(token, access_key, secret_key, scope, t0, t1):
    ak, sig, encoded = split_token(token)
    assert ak == access_key
    assert len(sig) == 28 and sig.endswith("=")
    want = base64.urlsafe_b64encode(hmac.new(secret_key.encode(), encoded.encode(), hashlib.sha1).digest()).decode()
    assert sig == want
    text = b64url_decode(encoded).decode()
    policy = json.loads(text)
    assert list(policy) == ["scope", "deadline"]
    assert text == json.dumps(policy, separators=(",", ":"))
    assert policy["scope"] == scope
    assert int(t0) + 3600 <= policy["deadline"] <= int(t1) + 3600 + 1


def outcome(report):
    """The parsed "Upload OK: " JSON of a report (None when absent)."""
    m = re.search(r"\n\nUpload OK: (\{[^\n]*\})\n\n\[ Statistics \]\nTime Elapesed: \d+ ms", report)
    if not m:
        return None
    text = m.group(1)
    ret = json.loads(text)
    assert list(ret) == ["hash", "key"]
    assert text == json.dumps(ret, separators=(",", ":"), ensure_ascii=False)
    return ret


def upload_error(report):
    m = re.search(r"\n\nUpload Error => ([^\n]*)\n\n\[ Statistics \]\nTime Elapesed: \d+ ms", report)
    return m.group(1) if m else None


def ops(lab, op):
    return [e for e in lab.upload_log() if e.get("op") == op]


def header(entry, name):
    vals = [v for k, v in entry["headers"] if k.lower() == name.lower()]
    return vals[0] if vals else None


def run_upload(lab, args, secrets=(SECRET,), expect_report=True):
    """Runs korvanix and checks what every upload run must keep: no request
    asks for "100-continue", every request carries a request id and the
    storage client's user agent, and no secret key shows anywhere."""
    before = len(lab.mails())
    t0 = time.time()
    r = lab.run_korvanix(args, timeout=180)
    r.t0, r.t1 = t0, time.time()
    assert not r.timed_out, r.stdout
    for e in lab.upload_log():
        assert header(e, "Expect") is None, e["path"]
        assert re.fullmatch(r"[A-Za-z0-9_-]{16}", header(e, "X-Reqid") or ""), e["path"]
        assert re.fullmatch(r"Zarvo\w+/6\.0\.6 \(linux; amd64; korvanix-20140630\) \S+/\S.*",
                            header(e, "User-Agent") or ""), e["path"]
    r.mail = None
    if expect_report:
        mails = lab.wait_for_mails(before + 1)
        assert len(mails) == before + 1
        r.mail = mails[-1]
    texts = [r.stdout, r.stderr]
    if expect_report:
        texts += [r.report, r.mail.raw if isinstance(r.mail.raw, str) else r.mail.raw.decode("utf-8", "replace"),
                  r.mail.body]
    for secret in secrets:
        for t in texts:
            assert secret not in t
    return r


@pytest.fixture
def lab(shared_lab):
    shared_lab.clear_logs()
    shared_lab.set_upload_faults([])
    yield shared_lab
    shared_lab.set_upload_faults([])
    if shared_lab.settings_overrides:
        shared_lab.write_settings(**{k: None for k in list(shared_lab.settings_overrides)})


@pytest.fixture
def data_file(tmp_path):
    """A file of random bytes in its own directory, under a name that needs
    quoting in a form."""
    def make(size, name='some "data".bin'):
        d = tmp_path / "sub dir"
        d.mkdir(exist_ok=True)
        p = d / name
        p.write_bytes(os.urandom(size))
        return p
    return make


# --- form upload ------------------------------------------------------------

def test_form_upload_of_random_content(lab):
    r = run_upload(lab, ["-upload"])
    assert r.status == 0
    assert "Testing network condition ...\n" in r.stdout
    report = plain(r.findings_text)
    host = lab.settings()["upload_host"]

    # Sections in order: ping and dig of the upload host, then the upload.
    sections = titles(report)
    assert sections[-3:] == ["PING", "DIG", f"UP TO {host}"]
    calls = [(c["cmd"], c["args"]) for c in lab.command_calls()]
    bare = host.rsplit(":", 1)[0]  # the commands get the host without its port
    assert sorted(calls[-2:]) == sorted([("ping", ["-c", "5", bare]), ("dig", [bare])])

    ret = outcome(report)
    assert ret is not None, report[-500:]
    assert re.fullmatch(r"[A-Za-z0-9_-]{16}", ret["key"])
    stored = lab.upload_object(ret["key"])
    assert len(stored) == FORM_SIZE
    assert ret["hash"] == lab.content_hash(stored)
    obj = [o for o in lab.upload_objects() if o["key"] == ret["key"]][0]
    assert (obj["method"], obj["bucket"], obj["mime"]) == ("form", "garbage", "application/octet-stream")

    (req,) = lab.upload_log()
    assert req["op"] == "form" and req["path"] == "/"
    assert int(header(req, "Content-Length")) == req["body_length"]
    assert re.fullmatch(r"multipart/form-data; boundary=[0-9a-f]{60}", header(req, "Content-Type"))
    assert req["filename"] == ret["key"] and req["file_content_type"] == "application/octet-stream"
    assert req["file_length"] == FORM_SIZE
    assert r.mail.body == r.report.strip()

    # The twin keeps the Date of every reply of the echo, upload and location
    # services, in the order they came, each beside this machine's clock.
    (doc,) = r.json_reports.values()
    settings = lab.settings()
    servers = [d["server"] for d in doc["server_dates"]]
    assert servers[0] == settings["public_ip_host"], servers
    assert servers.index(host) < servers.index(settings["ip_location_host"]), servers
    assert set(servers[servers.index(settings["ip_location_host"]):]) == {settings["ip_location_host"]}, servers
    for d in doc["server_dates"]:
        sent = email.utils.parsedate_to_datetime(d["date"])
        got = datetime.datetime.fromisoformat(d["received"])
        assert abs((got - sent).total_seconds()) < 5, d


def test_form_upload_of_a_file(lab, data_file):
    f = data_file(300001)
    r = run_upload(lab, ["-upload", "-f", str(f)])
    ret = outcome(plain(r.report))
    assert ret is not None
    assert re.fullmatch(r'[A-Za-z0-9_-]{16}_some "data"\.bin', ret["key"])
    assert lab.upload_object(ret["key"]) == f.read_bytes()
    (req,) = lab.upload_log()
    assert req["fields"]["key"] == ret["key"]  # the key part unescaped
    assert req["filename"] == ret["key"]       # the filename read back from its escaped form


def test_empty_file_uploads_zero_bytes(lab, data_file):
    for extra in ([], ["-r"]):
        lab.clear_logs()
        f = data_file(0, "empty")
        r = run_upload(lab, ["-upload", *extra, "-f", str(f)])
        ret = outcome(plain(r.report))
        assert ret is not None, (extra, r.report[-300:])
        assert lab.upload_object(ret["key"]) == b""


# --- resumable upload -------------------------------------------------------

def test_resumable_upload_of_random_content_in_two_blocks(lab):
    r = run_upload(lab, ["-upload", "-r"])
    assert r.status == 0
    report = plain(r.findings_text)
    host = lab.settings()["upload_host"]
    sections = titles(report)
    assert sections[-1] == f"RESUMBLE PUT TO {host}"

    ret = outcome(report)
    assert ret is not None, report[-500:]
    stored = lab.upload_object(ret["key"])
    assert len(stored) == RESUMABLE_SIZE
    assert ret["hash"] == lab.content_hash(stored)

    mkblk = sorted((e["path"], e["body_length"]) for e in ops(lab, "mkblk"))
    assert mkblk == [("/mkblk/102400", 102400), ("/mkblk/4194304", CHUNK)]
    bput = ops(lab, "bput")
    assert len(bput) == 15 and all(e["body_length"] == CHUNK for e in bput)
    (mkfile,) = ops(lab, "mkfile")
    mime = base64.urlsafe_b64encode(b"application/octet-stream").decode()
    key = base64.urlsafe_b64encode(ret["key"].encode()).decode()
    assert mkfile["path"] == f"/mkfile/{RESUMABLE_SIZE}/mimeType/{mime}/key/{key}"
    assert mkfile["status"] == 200

    # Every request carries the token, and it verifies with the lab's keys.
    auths = {header(e, "Authorization") for e in lab.upload_log()}
    assert len(auths) == 1
    (auth,) = auths
    assert auth.startswith("UpToken ")
    check_token(auth[len("UpToken "):], "LabAccessKey", SECRET, "garbage", r.t0, r.t1)


def test_resumable_upload_of_a_file_stores_its_bytes(lab, data_file):
    f = data_file(2 * BLOCK + 12345, "big.bin")
    r = run_upload(lab, ["-upload", "-r", "-f", str(f)])
    ret = outcome(plain(r.report))
    assert ret is not None, r.report[-500:]
    assert ret["key"].endswith("_big.bin")
    assert lab.upload_object(ret["key"]) == f.read_bytes()
    assert len(ops(lab, "mkblk")) == 3


def test_invalid_context_restarts_the_block_and_the_upload_succeeds(lab, data_file):
    f = data_file(RESUMABLE_SIZE, "f.bin")
    lab.set_upload_faults([{"op": "bput", "nth": 3, "action": "701"}])
    r = run_upload(lab, ["-upload", "-r", "-f", str(f)])
    ret = outcome(plain(r.report))
    assert ret is not None, r.report[-500:]
    assert lab.upload_object(ret["key"]) == f.read_bytes()
    first = [e for e in ops(lab, "mkblk") if e["path"] == "/mkblk/4194304"]
    assert len(first) == 2  # the block began again with a make-block request
    assert lab.upload_faults()[0]["fired"] == 1


def test_wrong_crc_once_is_retried(lab, data_file):
    f = data_file(RESUMABLE_SIZE, "f.bin")
    lab.set_upload_faults([{"op": "bput", "nth": 2, "action": "bad_crc"}])
    r = run_upload(lab, ["-upload", "-r", "-f", str(f)])
    ret = outcome(plain(r.report))
    assert ret is not None, r.report[-500:]
    assert lab.upload_object(ret["key"]) == f.read_bytes()


def test_block_failing_every_attempt_fails_the_upload_without_mkfile(lab, data_file):
    f = data_file(RESUMABLE_SIZE, "f.bin")
    lab.set_upload_faults([{"op": "any", "block_size": 102400, "action": "status", "status": 503,
                            "error": "block store down", "times": 0}])
    r = run_upload(lab, ["-upload", "-r", "-f", str(f)])
    assert r.status == 0
    assert upload_error(plain(r.report)) == "resumable put failed"
    assert ops(lab, "mkfile") == []
    assert len([e for e in ops(lab, "mkblk") if e["path"] == "/mkblk/102400"]) == 3
    warnings = [line for line in r.stderr.splitlines() if "[WARN]" in line]
    assert len(warnings) == 1, r.stderr
    assert "resumable.Put 1 failed:" in warnings[0]


# --- troubles in the JSON twin ----------------------------------------------

def upload_finding(r):
    (u,) = [f for f in r.report_json["findings"] if f["kind"] == "upload"]
    return u


BAD_CRC = {"op": "bput", "nth": 2, "action": "bad_crc"}
INVALID_CTX = {"op": "bput", "nth": 3, "action": "701"}
BUSY = {"op": "bput", "nth": 6, "action": "status", "status": 503}

# name, extra arguments, fault rules, expected upload fields. The 4 MiB block
# is the only one with put-chunk requests, so their count is its own.
TROUBLES = [
    ("clean", ["-r"], [], dict(ok=True, retries=0, restarts_701=0, server_errors=0, crc_mismatches=0)),
    ("damaged chunk", ["-r"], [BAD_CRC], dict(ok=True, retries=1, restarts_701=0, server_errors=0, crc_mismatches=1)),
    ("expired context", ["-r"], [INVALID_CTX], dict(ok=True, retries=0, restarts_701=1, server_errors=0,
                                                    crc_mismatches=0)),
    ("busy once", ["-r"], [dict(BUSY, nth=2)], dict(ok=True, retries=1, restarts_701=0, server_errors=1,
                                                    crc_mismatches=0)),
    # The resent damaged chunk (the 3rd put-chunk) meets the 701; the block
    # starts again and its 6th put-chunk meets the 503.
    ("all three", ["-r"], [BAD_CRC, INVALID_CTX, BUSY], dict(ok=True, retries=2, restarts_701=1, server_errors=1,
                                                               crc_mismatches=1)),
    ("form busy", [], [{"op": "form", "nth": 1, "action": "status", "status": 503}],
     dict(ok=False, retries=0, restarts_701=0, server_errors=1, crc_mismatches=0, status=503)),
]


@pytest.mark.parametrize("name,extra,faults,want", TROUBLES, ids=[t[0] for t in TROUBLES])
def test_json_twin_counts_the_troubles_of_the_upload(lab, data_file, name, extra, faults, want):
    size = RESUMABLE_SIZE if extra else 300001
    f = data_file(size, "f.bin")
    lab.set_upload_faults(faults)
    r = run_upload(lab, ["-upload", *extra, "-f", str(f)])
    assert all(rule["fired"] == 1 for rule in lab.upload_faults()), lab.upload_faults()
    u = upload_finding(r)
    assert {k: u.get(k) for k in want} == want, u
    if want["ok"]:
        assert "status" not in u
        assert lab.upload_object(outcome(plain(r.report))["key"]) == f.read_bytes()


def test_json_twin_names_the_status_of_a_refused_token(lab):
    for extra, retries in (([], 0), (["-r"], 4)):  # two blocks, each tried three times
        lab.clear_logs()
        r = run_upload(lab, ["-upload", *extra, "-ak", "LabAccessKey", "-sk", "WrongSecret", "-bucket", "garbage"],
                       secrets=("WrongSecret", SECRET))
        u = upload_finding(r)
        assert (u["ok"], u["status"], u["retries"], u["server_errors"]) == (False, 401, retries, 0), (extra, u)
        assert all(e["status"] == 401 for e in lab.upload_log())


# --- credentials and tokens -------------------------------------------------

@pytest.fixture
def other_defaults(lab):
    """Built-in keys that the service does not know, so that a run shows
    which key pair it signed with."""
    lab.write_settings(default_access_key="BuiltinAK", default_secret_key="BuiltinSecretValue")
    return "BuiltinSecretValue"


def test_all_three_credentials_are_used_together(lab, other_defaults):
    for extra in ([], ["-r"]):
        lab.clear_logs()
        r = run_upload(lab, ["-upload", *extra, "-ak", "LabAccessKey", "-sk", SECRET, "-bucket", "lab-bucket"],
                       secrets=(SECRET, other_defaults))
        ret = outcome(plain(r.report))
        assert ret is not None, (extra, r.report[-500:])
        obj = [o for o in lab.upload_objects() if o["key"] == ret["key"]][0]
        assert obj["bucket"] == "lab-bucket"
        if extra:
            auth = header(lab.upload_log()[0], "Authorization")
            check_token(auth[len("UpToken "):], "LabAccessKey", SECRET, "lab-bucket", r.t0, r.t1)


def test_partial_credentials_fall_back_to_the_builtin_account(lab, other_defaults):
    r = run_upload(lab, ["-upload", "-r", "-ak", "LabAccessKey", "-sk", SECRET],
                   secrets=(SECRET, other_defaults))
    auth = header(lab.upload_log()[0], "Authorization")
    check_token(auth[len("UpToken "):], "BuiltinAK", other_defaults, "garbage", r.t0, r.t1)
    assert upload_error(plain(r.report)) is not None


def test_refused_token_reports_the_service_error(lab):
    for extra in ([], ["-r"]):
        lab.clear_logs()
        r = run_upload(lab, ["-upload", *extra, "-ak", "LabAccessKey", "-sk", "WrongSecret",
                             "-bucket", "garbage"], secrets=("WrongSecret", SECRET))
        refused = [e for e in lab.upload_log() if e["status"] == 401]
        assert refused, lab.upload_log()
        assert refused[0]["error"]
        assert upload_error(plain(r.report)) == (refused[0]["error"] if not extra else "resumable put failed")
        assert outcome(plain(r.report)) is None


def test_refused_form_upload_text_is_the_services(lab):
    lab.write_settings(default_access_key="Nobody")
    r = run_upload(lab, ["-upload"])
    (req,) = lab.upload_log()
    assert req["status"] == 401
    assert upload_error(plain(r.report)) == req["error"]


# --- the upload host --------------------------------------------------------

def test_to_names_another_upload_server(lab):
    real = lab.settings()["upload_host"]
    lab.write_settings(upload_host="127.0.0.1:9")  # the default host is closed
    for to in (real, f"http://{real}"):
        lab.clear_logs()
        r = run_upload(lab, ["-upload", "-to", to])
        report = plain(r.findings_text)
        sections = titles(report)
        assert sections[-4:] == ["PING", "PING", "DIG", f"UP TO {to}"]
        calls = [(c["cmd"], c["args"]) for c in lab.command_calls()]
        assert sorted(calls[-3:]) == sorted([("ping", ["-c", "5", "127.0.0.1"]),
                                             ("ping", ["-c", "5", "127.0.0.1"]),  # either form, no port
                                             ("dig", ["127.0.0.1"])])
        assert outcome(report) is not None, (to, report[-400:])
        assert len(lab.upload_log()) == 1


# --- the local file ---------------------------------------------------------

def test_missing_file_ends_the_run_without_a_report(lab, tmp_path):
    missing = tmp_path / "no such file.bin"
    mails = len(lab.mails())
    for extra in ([], ["-r"]):
        lab.clear_logs()
        r = run_upload(lab, ["-upload", *extra, "-f", str(missing)], expect_report=False)
        assert r.status == 255
        assert "\n\nOpen file failed => " in r.stdout
        assert str(missing) in r.stdout
        assert r.report_files == []
        assert lab.upload_log() == []
    lab.wait_for_mail_sessions_to_end()
    assert len(lab.mails()) == mails
