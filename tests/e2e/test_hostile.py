"""Hostile input on the download side, one table: a server that answers
with terminal escapes, bare CRs, backspaces, invalid UTF-8, forged report
lines, secrets in redirects and cookies; URLs and settings whose host would
pass for a command option; an -o path that is another user's link in a
shared folder.

After every row: the run ends by itself, with its status; exactly one
complete report (none where the input is refused before the run); the
report, the console and the mail hold no raw control character and no
secret; no line forged by the server passes for a section banner.
"""

import os
import re
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from lab import PYTHON, STANDINS, Lab, _kill_group, start_standin

import sys
sys.path.insert(0, str(STANDINS))
from hostile_server import COOKIE_SECRET, REDIRECT_PASSWORD  # noqa: E402

# Raw control characters other than LF and tab (C0, DEL) and C1 in UTF-8.
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
FORGED = re.compile(r"^\[ > *(FAKE|FOLDED)", re.M)


@dataclass
class Row:
    id: str
    path: str = ""                 # hostile server path of the -s URL ("" for `url`)
    url: str = ""                  # a -s URL of its own
    args: tuple = ()
    settings: dict = field(default_factory=dict)
    output: str = ""               # "" | "foreign-link" | "own-link": an -o path in a sticky folder
    status: int = 0
    report: tuple = ()             # texts the report must hold
    console: tuple = ()            # texts the console (stdout, stderr) must hold
    commands: bool = True          # the network commands ran


ROWS = [
    Row("status line", "/status/x", report=("\n> Status: 200 OK\\x1b[2J\\x1b]0;pwned\\x07\\x08\\x0dFAKE\n",)),
    Row("header names", "/names/x", report=("\n> X-\\x1b[31mRed: 1\n", "\n> X-Back\\x08\\x08\\x08: 2\n",
                                            "\n> X-Del\\x7f: 3\n")),
    Row("header values", "/values/x",
        report=("\n> X-Esc: a\\x1b[2Kb\n", "\n> X-Cr: visible\\x0doverwritten\n", "\n> X-Bs: abc\\x08\\x08\\x08xyz\n",
                "\n> X-C1: \\u009b31m\n", "\n> X-Bad: \ufffd\ufffd\ufffd\ufffd\n")),
    Row("set-cookie", "/cookie/x", report=("\n> Set-Cookie: ******\n",)),
    Row("forged section", "/forged/x", report=("\n> X-B: b\n",)),
    Row("redirect with password", "/redirect/x",
        report=("\n\n[ Response Info ]\n> Redirected: 302 Found\\x1b[1m => http://user:******@127.0.0.1:{port}/cookie/x"
                "\n> Status: 200 OK\n", "\n> Set-Cookie: ******\n")),
    Row("redirect to escapes", "/badredirect/x", report=("\\x1b[2J",)),
    Row("url host option", url="http://-fkorvanix.conf/x", commands=False,
        console=("Invalid url format, Please check again.\n",)),
    Row("url host option no scheme", url="-dkorvanix.conf/x", commands=False,
        console=("Invalid url format, Please check again.\n",)),
    Row("from host option", "/ok/x", args=("-from", "-fkorvanix.conf"), status=2, commands=False,
        console=('a host name cannot begin with "-"',)),
    Row("settings host option", "/ok/x", settings={"origin_download_host": "-fkorvanix.conf"}, status=2,
        commands=False, console=('the host of "origin_download_host" begins with "-"',)),
    Row("-o foreign link in sticky folder", "/ok/x", output="foreign-link",
        console=("Error: Write data to output file failed => ", "not followed")),
    Row("-o own link in sticky folder", "/ok/x", output="own-link"),
]


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("hostile")
    with Lab(down={"location"}) as lab:
        proc, port = start_standin("server", [PYTHON, str(STANDINS / "hostile_server.py"),
                                              "--log", str(tmp / "server.jsonl")], tmp)
        try:
            yield {"lab": lab, "port": port, "tmp": tmp}
        finally:
            _kill_group(proc, grace=2)


def sticky_folder(tmp, row_id):
    d = tmp / ("sticky-" + re.sub(r"\W", "_", row_id))
    d.mkdir()
    d.chmod(0o1777)
    return d


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_hostile_row(hostile, row):
    lab, port, tmp = hostile["lab"], hostile["port"], hostile["tmp"]
    lab.clear_logs()
    lab.write_settings(**row.settings)
    url = row.url or f"http://127.0.0.1:{port}{row.path}"
    args = ["-download", "-s", url, *row.args]

    fifo_fd = None
    if row.output:
        if os.geteuid() != 0:
            pytest.skip("a link owned by another user needs root to make")
        folder = sticky_folder(tmp, row.id)
        fifo = tmp / (folder.name + ".fifo")
        os.mkfifo(fifo)
        # A reader is there, so a write through the link would not block.
        fifo_fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        link = folder / "saved.bin"
        os.symlink(fifo, link)
        if row.output == "foreign-link":
            os.lchown(link, 65534, 65534)
        args += ["-o", str(link)]
    try:
        r = lab.run_korvanix(args, timeout=120)
        written = b""
        if fifo_fd is not None:
            try:
                written = os.read(fifo_fd, 1 << 16)
            except BlockingIOError:
                written = b""
    finally:
        if fifo_fd is not None:
            os.close(fifo_fd)
        lab.write_settings(**{k: None for k in row.settings})

    assert not r.timed_out, r
    assert r.status == row.status, r
    console = r.stdout_bytes + r.stderr_bytes
    for text in row.console:
        assert text.encode() in console, console.decode(errors="replace")[-2000:]

    secrets = [COOKIE_SECRET, REDIRECT_PASSWORD, lab.smtp_password, lab.secret_key]
    for name, data in [("console", console)] + [(n, t.encode()) for n, t in r.reports.items()]:
        m = RAW_CONTROL.search(data)
        assert m is None, f"raw control {m.group()!r} in {name}: {data[max(0, m.start() - 80):m.end() + 80]!r}"
        data.decode("utf-8")  # valid UTF-8 throughout
        for s in secrets:
            assert s.encode() not in data, f"{s} in {name}"

    if row.status != 0:
        assert r.reports == {}
        assert lab.command_calls() == []
        return

    assert len(r.reports) == 1, r.reports.keys()
    report = r.report
    assert report.startswith("\n\n[ >                              Base Info                              < ]\n")
    assert "Oops.." not in report
    assert not FORGED.search(report), report
    for text in row.report:
        assert text.format(port=port) in report, report[report.find("[ Request Info ]"):][:3000]
    assert bool(lab.command_calls()) == row.commands
    if row.commands:
        findings = r.findings_text
        general = findings[findings.rindex("GENERAL DOWNLOAD"):]
        assert re.search(r"\n> Time Elapsed: \d+ ms\n(?:> [^\n]+\n)*$|\nGet Response error => [^\n]*$", general), \
            general[-500:]
    else:
        assert "GENERAL DOWNLOAD" not in report

    deadline = time.time() + 10
    while True:
        mail = [m for m in lab.mails() if r.report_id in m.subject]
        if mail or time.time() > deadline:
            break
        time.sleep(0.05)
    assert len(mail) == 1
    body = mail[0].body
    assert RAW_CONTROL.search(body.encode()) is None
    for s in secrets:
        assert s not in body
    assert body == report.strip()

    if row.output == "foreign-link":
        assert written == b""  # the link was not followed
    elif row.output == "own-link":
        assert written == b"hostile-body\n"
