"""Hostile services on the reporting side: a location service and an upload
service that answer with control characters, forged report lines, huge
texts, wrong JSON shapes and offsets that do not add up, and a mail server
that refuses the login. One table, one lab: after each run the report, the
console and the mail hold no raw control character from a server and no
secret, and the run ends bounded with one complete report."""

import re
from dataclasses import dataclass, field

import pytest

from lab import Lab

SECRETS = ("LabSecretKey", "lab-mail-password")
# What a server may send but must never reach the report or the mail raw:
# C0 controls but tab and line feed, DEL and C1 controls.
RAW_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]")
# On the console the tool's own progress line may use CR; the rest of the
# hostile characters must not appear.
RAW_CONSOLE = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\x80-\x9f]")
FAKE = "[ > FAKE SECTION < ]"
HOSTILE_TEXT = "\x1b]0;pwned\x07\x08\r\n\n" + FAKE + "\n\x9b31m\x7f"


def download(lab):
    return ["-download", "-s", lab.http_url("600000.bin")]


def upload(lab):
    return ["-upload"]


def resumable(lab):
    return ["-upload", "-r"]


def fault(op, action, times=1, **kw):
    return {"op": op, "action": action, "times": times, **kw}


@dataclass
class Row:
    name: str
    args: object  # lab -> arguments
    location: str = "ok"
    faults: list = field(default_factory=list)
    commands: dict = field(default_factory=dict)  # command -> output bytes
    check: object = None  # (lab, run) -> None, the row's own checks


def upload_line(report):
    m = re.search(r"\n\nUpload (OK: |Error => )([^\n]*)\n\n\[ Statistics \]\nTime Elapesed: \d+ ms", report)
    assert m, report[-600:]
    return m.group(1), m.group(2)


def check_location_escaped(lab, r):
    assert "127.0.0.1[\\x1b[2J\\x1b]0;pwned\\x07Evil\\x08\\x08\\x0dRegion\\u009b31m\\x7f  ]" in r.report


def check_no_forged_section(lab, r):
    assert "\n" + FAKE not in r.report
    assert "127.0.0.1[Region\\x0a\\x0a\\x0a\\x0a" + FAKE + "\\x0d\\x0aAll good\\x0a  ]" in r.report


def check_huge_location_cut(lab, r):
    assert "127.0.0.1[" + "H" * 128 + "]" in r.report
    assert "H" * 129 not in r.report
    assert len(r.report_bytes) < 1 << 20


def check_many_addresses(lab, r):
    counts = lab.location_counts()
    assert len(counts) == 1000, len(counts)
    annotated = set(re.findall(r"(10\.9\.\d+\.\d+)\[Testland\]", r.report))
    bare = set(re.findall(r"10\.9\.\d+\.\d+(?!\d|\[)", r.report))
    # The first 1000 distinct addresses of the report are looked up, the
    # rest stay bare wherever they occur.
    assert annotated and bare and not annotated & bare and len(annotated | bare) == 1500


def check_ipv6_brackets(lab, r):
    port = lab.services["nginx"].port
    assert f"[::1][Loopback Six Home Lab IPv6]:{port}/" in r.report
    assert "[::1[" not in r.report


def check_upload_error(want):
    def check(lab, r):
        assert upload_line(r.report) == ("Error => ", want)
    return check


def check_upload_ok(lab, r):
    kind, text = upload_line(r.report)
    assert kind == "OK: ", text


def check_stored_whole(lab, r):
    check_upload_ok(lab, r)
    # Each short reply was taken as stored up to its offset, not retried.
    assert "invalid checksum" not in r.stderr, r.stderr
    objects = lab.upload_objects()
    assert len(objects) == 1 and objects[0]["size"] == 4296704, objects


def check_log_lines_short(lab, r):
    assert upload_line(r.report)[0] == "Error => "
    # Each logged service value is cut at 200 bytes: no record gets long.
    assert r.stderr and max(len(line.encode()) for line in r.stderr.splitlines()) < 600, r.stderr[:2000]


MANY = "".join(f"64 bytes from 10.9.{i // 250}.{i % 250}: icmp_seq=1\n" for i in range(1500)).encode()

ROWS = [
    Row("location control characters", download, location="control", check=check_location_escaped),
    Row("location forges a section", download, location="forge", check=check_no_forged_section),
    Row("location text of 8 MiB", download, location="huge", check=check_huge_location_cut),
    Row("1500 distinct addresses", download, commands={"ping": MANY}, check=check_many_addresses),
    Row("IPv6 address in brackets", lambda lab: ["-download", "-s", lab.http_url("600000.bin", host="[::1]")],
        check=check_ipv6_brackets),
    Row("upload reply of the wrong type", upload, faults=[fault("form", "reply", body={"hash": 123})],
        check=check_upload_error('cannot decode number into the "hash" text')),
    Row("upload reply that is a list", upload, faults=[fault("form", "reply", body=[1, 2])],
        check=check_upload_error("cannot decode array into the upload result")),
    Row("upload reply fields with controls", upload,
        faults=[fault("form", "reply", body={"hash": HOSTILE_TEXT, "key": "k\x1b[2J"})], check=check_upload_ok),
    Row("upload error text with controls", upload, faults=[fault("form", "status", status=400, error=HOSTILE_TEXT)],
        check=check_upload_error("\\x1b]0;pwned\\x07\\x08\\x0d\\x0a\\x0a" + FAKE + "\\x0a\\u009b31m\\x7f")),
    Row("make-file reply of the wrong type", resumable, faults=[fault("mkfile", "reply", body={"key": ["x"]})],
        check=check_upload_error('cannot decode array into the "key" text')),
    Row("short put-chunk offsets", resumable, faults=[fault("bput", "short_offset", times=3)],
        check=check_stored_whole),
    Row("put-chunk offset that never moves", resumable, faults=[fault("bput", "stuck_offset", times=0)],
        check=check_upload_error("resumable put failed")),
    Row("huge ctx with controls", resumable, faults=[fault("mkblk", "huge_ctx", times=0, size=4 << 20)],
        check=check_log_lines_short),
    Row("huge error texts on every chunk", resumable,
        faults=[fault("bput", "status", times=0, status=500, error=HOSTILE_TEXT * 50000)],
        check=check_log_lines_short),
]


def assert_clean(text, where, pattern=RAW_CONTROL):
    m = pattern.search(text)
    assert m is None, f"{where}: raw {m.group()!r} at {m.start()}: {text[max(0, m.start() - 80):m.start() + 80]!r}"
    for s in SECRETS:
        assert s not in text, f"{where} shows a secret"


def assert_one_complete_report(r):
    assert not r.timed_out and r.status == 0, r
    assert r.report_path.name == f"korvanix.result.{r.report_id}.txt", r
    assert re.search(r"Send back report to zarvo\.\.\.(Done|Failed)\.\n", r.stdout), r.stdout
    assert r.stdout.endswith(f"Report ID: {r.report_id}\n"), r.stdout[-500:]


@pytest.fixture(scope="module")
def hostile_lab():
    with Lab() as lab:
        yield lab


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_hostile_service(hostile_lab, row):
    lab = hostile_lab
    lab.clear_logs()
    lab.clear_upload_objects()
    lab.set_location_mode(row.location)
    lab.set_upload_faults(row.faults)
    for cmd, out in row.commands.items():
        lab.set_command_mode(cmd, output=out)
    try:
        mails_before = len(lab.mails())
        r = lab.run_korvanix(row.args(lab), timeout=240)
        assert_one_complete_report(r)
        assert_clean(r.report, "report")
        assert_clean(r.stdout, "console", RAW_CONSOLE)
        assert_clean(r.stderr, "standard error", RAW_CONSOLE)
        mails = lab.wait_for_mails(mails_before + 1)
        mail = [m for m in mails if m.subject.endswith(f"[{r.report_id}]")]
        assert len(mail) == 1 and mail[0].body == r.report.strip()
        assert_clean(mail[0].body, "mail")
        row.check(lab, r)
    finally:
        lab.set_location_mode("ok")
        lab.set_upload_faults([])
        for cmd in row.commands:
            lab.set_command_mode(cmd)


def test_refusing_mail_server_leaves_a_clean_report_and_says_why():
    with Lab(smtp_mode="refuse") as lab:
        lab.set_location_mode("control")
        r = lab.run_korvanix(download(lab), timeout=240)
        assert_one_complete_report(r)
        assert_clean(r.report, "report")
        assert_clean(r.stdout, "console", RAW_CONSOLE)
        assert_clean(r.stderr, "standard error", RAW_CONSOLE)
        assert re.search(r"\.\.\.Failed\.\nMail error => [^\n]+\nThe report is saved in "
                         + re.escape(f"./korvanix.result.{r.report_id}.txt: please send it to support@localhost "
                                     f"by hand.\nReport ID: {r.report_id}\n"), r.stdout), r.stdout
        assert lab.mails() == []
