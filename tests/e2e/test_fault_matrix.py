"""The fault matrix: every outside service in turn down, refusing, stalling
or answering garbage, and the tool must still end well.

For every row the run ends by itself (or by the watchdog, with -timeout 1,
where a stall has no other bound), and then:
- the exit status is 0 (255 for a watchdog row), no sanitizer or crash text
  on standard error;
- exactly one report file was written, and it is complete: it opens with the
  Base Info banner and ends with the last section the run reached (or with
  the time-out line), and when the mail went out the mail holds the same text;
- the failure is named where the design puts it (a report line, the
  addresses left bare, or "Failed." on the console for the mail);
- nothing the run started is left running: its process group is empty.

The rows run side by side (each korvanix run has its own settings file and
its own stand-in command state), so that the few rows bound by a 60-second
limit cost one minute of wall time together.

Set KORVANIX_FAULT_TABLE=path to have the observed outcomes written there as
a Markdown table (docs/fault-matrix.md is made that way).
"""

import json
import os
import re
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from lab import PYTHON, STANDINS, Lab, _kill_group, free_port, start_standin

WATCHDOG_LINE = "\n\nOops..progress timeout!"
IPV4 = re.compile(r"(?:[0-9]{1,3}\.){3}[0-9]{1,3}")
CRASH_MARKS = ("Sanitizer", "runtime error:", "Segmentation fault", "core dumped", "terminate called")


@dataclass
class Row:
    service: str
    fault: str
    how: str                      # how the lab makes the fault (for the table)
    settings: dict = field(default_factory=dict)   # setting -> value or callable(ctx)
    url: object = None            # the -s URL, or callable(ctx); default a small nginx file
    mode: str = "download"        # download | form | resumable: what the run probes
    args: tuple = ()              # more options for the run
    commands: dict = field(default_factory=dict)   # stand-in command modes for this run
    watchdog: bool = False        # a stall only the watchdog bounds: -timeout 1, status 255
    report: tuple = ()            # texts the report must hold
    report_not: tuple = ()        # texts it must not hold
    bare: bool = False            # every address stays without a location
    mail: str = "Done."           # the console's mail outcome
    where: str = ""               # what the table shows as the named failure

    @property
    def id(self):
        return f"{self.service}-{self.fault}"


class Faults:
    """The lab plus the broken servers the rows point the tool at."""

    def __init__(self, lab, tmp):
        self.lab = lab
        self.tmp = tmp
        self.procs = []
        self.ports = {}
        self.closed = free_port()  # nothing listens here: connections are refused
        for name, args in {
            "reset": ["--mode", "reset"],
            "503": ["--mode", "status", "--status", "503"],
            "404html": ["--mode", "status", "--status", "404", "--content-type", "text/html",
                        "--body", "<html>not here</html>"],
            "badjson": ["--mode", "badjson"],
            "shortlen": ["--mode", "shortlen"],
            "truncated": ["--mode", "truncated"],
            "stallbody": ["--mode", "stallbody"],
            "badhead": ["--mode", "badhead"],
        }.items():
            self.ports[name] = self._start(name, [PYTHON, str(STANDINS / "faulty_http.py")] + args)
        ca = lab.ca_dir
        smtp = [PYTHON, str(STANDINS / "smtp_service.py"), "--user", lab.smtp_user,
                "--password", lab.smtp_password]
        for name, mode, cert in (("smtp-refuse", "refuse", "server"), ("smtp-othercert", "normal", "other")):
            maildir = tmp / name
            maildir.mkdir()
            self.ports[name] = self._start(name, smtp + ["--maildir", str(maildir), "--mode", mode,
                                                         "--cert", str(ca / f"{cert}.crt"),
                                                         "--key", str(ca / f"{cert}.key")])

        upload = [PYTHON, str(STANDINS / "upload_service.py"), "--key", f"{lab.access_key}:{lab.secret_key}"]
        for b in lab.buckets:
            upload += ["--bucket", b]
        for name, rules in UPLOAD_FAULTS.items():
            store = tmp / name
            store.mkdir()
            cmd = upload + ["--store", str(store), "--log", str(tmp / f"{name}.jsonl")]
            for rule in rules:
                cmd += ["--fault", json.dumps(rule)]
            self.ports[name] = self._start(name, cmd)

    def _start(self, name, cmd):
        p, port = start_standin(name, cmd, self.tmp)
        self.procs.append(p)
        return port

    def hostport(self, name):
        if name == "closed":
            return f"127.0.0.1:{self.closed}"
        if name == "silent":
            return self.lab.silent_hostport
        return f"127.0.0.1:{self.ports[name]}"

    def url(self, name, path="/index.html"):
        return f"http://{self.hostport(name)}{path}"

    def stop(self):
        for p in self.procs:
            _kill_group(p, grace=2)


def hp(name):
    return lambda f: f.hostport(name)


def resolver(name):
    # The tool asks ID.DOMAIN; under "localhost" every label reaches loopback.
    return lambda f: "localhost:" + f.hostport(name).split(":")[1]


def smtp_port(name):
    return lambda f: hp(name)(f).split(":")[1]


# Upload services that fail in one way each (a service of its own per rule,
# as the rows run side by side).
UPLOAD_FAULTS = {
    "upload-701": [{"op": "bput", "action": "701", "times": 0}],
    "upload-mkblk-badjson": [{"op": "mkblk", "action": "bad_json", "times": 0}],
    "upload-bput-close": [{"op": "bput", "action": "close", "times": 0}],
    "upload-badcrc": [{"op": "bput", "action": "bad_crc", "times": 0}],
    "upload-mkfile-503": [{"op": "mkfile", "action": "status", "status": 503, "times": 0}],
    "upload-bput-stall": [{"op": "bput", "nth": 2, "action": "stall"}],
}

UPLOAD_FAIL = "\n\nUpload Error => "
PUT_FAILED = UPLOAD_FAIL + "resumable put failed"
LOCAL_FAIL = "\nGet local addr failed => "
RESOLVER_FAIL = "\nGet dns resolver failed => "
FETCH_FAIL = "\nGet Response error => "

ROWS = [
    # --- public-address echo (base info) ---------------------------------
    Row("echo", "down", "nothing listens on the port", {"public_ip_host": hp("closed")},
        report=(LOCAL_FAIL,)),
    Row("echo", "reset", "accepts, then resets the connection", {"public_ip_host": hp("reset")},
        report=(LOCAL_FAIL,)),
    Row("echo", "refusing", "503 with a JSON error body", {"public_ip_host": hp("503")},
        report=('\nLocal addr: {"error": "service unavailable"}',),
        where="the service's answer stands as the address"),
    Row("echo", "garbage", "a reply that is not HTTP", {"public_ip_host": hp("badhead")},
        report=(LOCAL_FAIL,)),
    Row("echo", "truncated", "Content-Length 1 MiB, 100 bytes, close", {"public_ip_host": hp("truncated")},
        report=(LOCAL_FAIL,)),
    Row("echo", "stall", "accepts and never answers", {"public_ip_host": hp("silent")}, watchdog=True,
        report=("\nTest Url: ",), report_not=("\nLocal addr",)),
    # --- resolver echo (base info) ---------------------------------------
    Row("resolver", "down", "nothing listens on the port", {"resolver_echo_domain": resolver("closed")},
        report=(RESOLVER_FAIL,)),
    Row("resolver", "reset", "accepts, then resets the connection", {"resolver_echo_domain": resolver("reset")},
        report=(RESOLVER_FAIL,)),
    Row("resolver", "refusing", "503 with a JSON error body", {"resolver_echo_domain": resolver("503")},
        report=(RESOLVER_FAIL + "Cannot found ip in return page",)),
    Row("resolver", "bad JSON", "200 with a cut-off JSON text", {"resolver_echo_domain": resolver("badjson")},
        report=(RESOLVER_FAIL + "Cannot found ip in return page",)),
    Row("resolver", "truncated", "Content-Length 1 MiB, 100 bytes, close",
        {"resolver_echo_domain": resolver("truncated")}, report=(RESOLVER_FAIL,)),
    Row("resolver", "stall", "accepts and never answers", {"resolver_echo_domain": resolver("silent")},
        watchdog=True, report=("\nLocal addr: ",), report_not=("\nDns resolver",)),
    # --- location service (report finishing) -----------------------------
    Row("location", "down", "nothing listens on the port", {"ip_location_host": hp("closed")}, bare=True),
    Row("location", "reset", "accepts, then resets the connection", {"ip_location_host": hp("reset")}, bare=True),
    Row("location", "refusing", "404 with an HTML page", {"ip_location_host": hp("404html")}, bare=True),
    Row("location", "bad JSON", "200 with a cut-off JSON text", {"ip_location_host": hp("badjson")}, bare=True),
    Row("location", "wrong length", "Content-Length half the JSON body", {"ip_location_host": hp("shortlen")},
        bare=True),
    Row("location", "truncated", "Content-Length 1 MiB, 100 bytes, close", {"ip_location_host": hp("truncated")},
        bare=True),
    Row("location", "garbage", "a reply that is not HTTP", {"ip_location_host": hp("badhead")}, bare=True),
    Row("location", "stall", "accepts and never answers", {"ip_location_host": hp("silent")}, bare=True,
        where="addresses left bare; annotation gives up after its 60 s bound"),
    # --- download server (the -s URL) ----------------------------------------
    Row("download", "down", "nothing listens on the port", url=lambda f: f.url("closed"), report=(FETCH_FAIL,)),
    Row("download", "reset", "accepts, then resets the connection", url=lambda f: f.url("reset"),
        report=(FETCH_FAIL,)),
    Row("download", "refusing", "503 with a JSON error body", url=lambda f: f.url("503"),
        report=("\n> Status: 503 Refused", "\n> Bytes read from body: 32 bytes")),
    Row("download", "garbage", "a reply that is not HTTP", url=lambda f: f.url("badhead"), report=(FETCH_FAIL,)),
    Row("download", "truncated", "Content-Length 1 MiB, 100 bytes, close", url=lambda f: f.url("truncated"),
        report=("\nRead from body failed => ", "\n> Status: 200 OK", "\n> Bytes read from body: 100 bytes\n",
                "\n> Transfer Time: ")),
    Row("download", "stall", "accepts and never answers", url=lambda f: f.lab.silent_url("/index.html"),
        report=(FETCH_FAIL,), where="response-header limit (10 s)"),
    Row("download", "stall in body", "Content-Length 1 MiB, 100 bytes, then silence",
        url=lambda f: f.url("stallbody"), watchdog=True,
        report=("\n> Status: 200 OK", "\n\n[ Statistics ]\n> Incomplete body: 100 bytes in ")),
    Row("download", "bad certificate", "HTTPS with a certificate for other.example",
        url=lambda f: f.lab.other_https_url("index.html"), report=(FETCH_FAIL,)),
    Row("download", "expired certificate", "HTTPS with an expired certificate",
        url=lambda f: f.lab.expired_https_url("index.html"), report=(FETCH_FAIL,)),
    # --- SMTP (report mail) ----------------------------------------------------
    Row("smtp", "down", "nothing listens on the port", {"smtp_port": smtp_port("closed")}, mail="Failed."),
    Row("smtp", "refusing", "refuses the login (535)", {"smtp_port": smtp_port("smtp-refuse")}, mail="Failed."),
    Row("smtp", "garbage", "a reply that is not SMTP", {"smtp_port": smtp_port("badhead")}, mail="Failed."),
    Row("smtp", "stall", "accepts and never greets", {"smtp_port": smtp_port("silent")}, mail="Failed.",
        where='console "Failed." after the 10 s connect limit (the greeting counts); report file written'),
    Row("smtp", "bad certificate", "STARTTLS with a certificate for other.example",
        {"smtp_port": smtp_port("smtp-othercert")}, mail="Failed."),
    # --- upload service: form upload (-upload) ------------------------------
    Row("upload", "down", "nothing listens on the port", {"upload_host": hp("closed")}, mode="form",
        report=(UPLOAD_FAIL,)),
    Row("upload", "reset", "accepts, then resets the connection", {"upload_host": hp("reset")}, mode="form",
        report=(UPLOAD_FAIL,)),
    Row("upload", "refusing the token", "the real stand-in, a wrong secret key (401)", mode="form",
        args=("-ak", "LabAccessKey", "-sk", "wrong", "-bucket", "lab-bucket"), report=(UPLOAD_FAIL,),
        report_not=("Upload OK",)),
    Row("upload", "refusing", "503 with a JSON error body", {"upload_host": hp("503")}, mode="form",
        report=(UPLOAD_FAIL + "service unavailable",)),
    Row("upload", "bad JSON", "200 with a cut-off JSON text", {"upload_host": hp("badjson")}, mode="form",
        report=(UPLOAD_FAIL,)),
    Row("upload", "wrong length", "Content-Length half the JSON body", {"upload_host": hp("shortlen")},
        mode="form", report=(UPLOAD_FAIL,)),
    Row("upload", "truncated", "Content-Length 1 MiB, 100 bytes, close", {"upload_host": hp("truncated")},
        mode="form", report=(UPLOAD_FAIL,)),
    Row("upload", "garbage", "a reply that is not HTTP", {"upload_host": hp("badhead")}, mode="form",
        report=(UPLOAD_FAIL,)),
    Row("upload", "stall", "takes the body, never answers", {"upload_host": hp("silent")}, mode="form",
        watchdog=True, report=("\n\n[ >",), report_not=("Upload OK", "Upload Error")),
    # --- upload service: resumable upload (-upload -r) -----------------------
    Row("upload -r", "invalid context", "701 on every put-chunk", {"upload_host": hp("upload-701")},
        mode="resumable", report=(PUT_FAILED,)),
    Row("upload -r", "bad JSON", "cut-off JSON on every make-block", {"upload_host": hp("upload-mkblk-badjson")},
        mode="resumable", report=(PUT_FAILED,)),
    Row("upload -r", "reset", "every put-chunk connection closed unanswered",
        {"upload_host": hp("upload-bput-close")}, mode="resumable", report=(PUT_FAILED,)),
    Row("upload -r", "wrong checksum", "every put-chunk reports a wrong CRC-32", {"upload_host": hp("upload-badcrc")},
        mode="resumable", report=(PUT_FAILED,)),
    Row("upload -r", "refusing", "503 on make-file", {"upload_host": hp("upload-mkfile-503")},
        mode="resumable", report=(UPLOAD_FAIL + "service unavailable",)),
    Row("upload -r", "down", "nothing listens on the port", {"upload_host": hp("closed")}, mode="resumable",
        report=(PUT_FAILED,)),
    Row("upload -r", "stall", "the 2nd put-chunk is taken, never answered", {"upload_host": hp("upload-bput-stall")},
        mode="resumable", watchdog=True, report=("RESUMBLE PUT TO ",), report_not=("Upload OK", "Upload Error")),
    # --- diagnostic commands -------------------------------------------------
    Row("commands", "missing", "no ping/traceroute/dig on PATH",
        commands={"ping": "missing", "traceroute": "missing", "dig": "missing"},
        report=("\nCommand Failed => ",)),
    # The other commands of the step, run beside the hung pings, are in the
    # report; the download never starts.
    Row("commands", "hang", "ping never ends", commands={"ping": "hang"}, watchdog=True,
        report=("\nCommand => ping -c 5 ", "TRACEROUTE", "DIG"), report_not=("GENERAL DOWNLOAD",)),
]


@dataclass
class Outcome:
    row: Row
    result: object
    left_running: list
    seconds: float


def run_row(faults, row, index):
    lab = faults.lab
    work = faults.tmp / f"row{index:02d}"
    work.mkdir()
    # The row's own settings file and stand-in command state.
    env = lab.row_env(work, {k: v(faults) if callable(v) else v for k, v in row.settings.items()},
                      {c: {"mode": m} for c, m in row.commands.items()})
    if any(m == "missing" for m in row.commands.values()):
        # A PATH of its own without the missing commands.
        bin_dir = work / "bin"
        bin_dir.mkdir()
        for c in os.listdir(lab.bin_dir):
            if row.commands.get(c) != "missing":
                os.symlink(STANDINS / "fakecmd.py", bin_dir / c)
        env["PATH"] = str(bin_dir)

    if row.mode == "download":
        url = row.url(faults) if callable(row.url) else (row.url or lab.http_url("index.html"))
        args = ["-download", "-s", url]
    else:
        args = ["-upload"] + (["-r"] if row.mode == "resumable" else [])
    args += list(row.args) + (["-timeout", "1"] if row.watchdog else [])
    run_dir = work / "run"
    run_dir.mkdir()
    start = time.time()
    p = lab.spawn_korvanix(args, env=env, cwd=run_dir)
    try:
        p.proc.wait(240)
    except subprocess.TimeoutExpired:
        pass
    # Whatever the run started must end with it: poll its process group
    # briefly (a child may still be on its way out), before the lab's own
    # clean-up would kill what is left.
    left = []
    if p.proc.poll() is not None:
        deadline = time.time() + 3
        while True:
            left = group_members(p.pid)
            if not left or time.time() > deadline:
                break
            time.sleep(0.1)
    result = p.wait(5)
    return Outcome(row, result, left, time.time() - start)


def group_members(pgid):
    """Live processes (not zombies) in process group `pgid`, as "pid cmd"."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = Path(f"/proc/{d}/stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...
        rest = stat[stat.rfind(")") + 2:].split()
        if int(rest[2]) == pgid and rest[0] != "Z":
            try:
                cmd = Path(f"/proc/{d}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                cmd = "?"
            out.append(f"{d} {cmd.strip()}")
    return out


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    with Lab() as lab:
        faults = Faults(lab, tmp_path_factory.mktemp("faults"))
        try:
            # The rows that wait on a time limit all at once (they sit idle),
            # the others a few at a time beside them.
            waiting = [i for i, r in enumerate(ROWS) if slow(r)]
            busy = [i for i, r in enumerate(ROWS) if not slow(r)]
            with ThreadPoolExecutor(max_workers=len(waiting)) as idle_pool, \
                    ThreadPoolExecutor(max_workers=4) as busy_pool:
                futures = {i: idle_pool.submit(run_row, faults, ROWS[i], i) for i in waiting}
                futures.update({i: busy_pool.submit(run_row, faults, ROWS[i], i) for i in busy})
                results = {i: f.result() for i, f in futures.items()}
            sent = sum(1 for i in results if ROWS[i].mail == "Done." and len(results[i].result.reports) == 1)
            try:
                lab.wait_for_mails(sent)
            except Exception:
                pass  # the rows themselves say which mail is missing
            mails = lab.mails()
        finally:
            faults.stop()
    got = {ROWS[i].id: results[i] for i in range(len(ROWS))}
    if os.environ.get("KORVANIX_FAULT_TABLE"):
        write_table(Path(os.environ["KORVANIX_FAULT_TABLE"]), got)
    return got, mails


def slow(row):
    return row.watchdog or row.fault == "stall"


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_fault_row(outcomes, row):
    got, mails = outcomes
    o = got[row.id]
    r = o.result
    assert not r.timed_out, f"the run did not end: {r}"
    assert r.status == (255 if row.watchdog else 0), r
    for mark in CRASH_MARKS:
        assert mark not in r.stderr, r.stderr
    assert o.left_running == [], f"left running after the run: {o.left_running}"

    # Exactly one complete report file.
    assert len(r.reports) == 1, r.reports.keys()
    report = r.findings_text
    assert report.startswith("\n\n[ >                              Base Info                              < ]\n")
    if row.watchdog:
        assert "\nOops..progress running too long, quit.\n" in r.stdout
        assert report.endswith(WATCHDOG_LINE)
        assert report.count("Oops..") == 1
    elif row.mode == "download":
        assert "Oops.." not in report
        assert "GENERAL DOWNLOAD" in report
        # The download section ends with its statistics or its failure line.
        tail = report[report.rindex("GENERAL DOWNLOAD"):]
        assert re.search(r"\n> Time Elapsed: \d+ ms\n(?:> [^\n]+\n)*$|\nGet Response error => [^\n]*$|"
                         r"\nRead from body failed => [^\n]*$", tail), tail[-300:]
    else:
        assert "Oops.." not in report
        banner = "RESUMBLE PUT TO " if row.mode == "resumable" else "UP TO "
        assert banner in report
        # The upload section ends with its outcome and statistics.
        tail = report[report.rindex(banner):]
        assert re.search(r"\n\nUpload (OK: |Error => )[^\n]*\n\n\[ Statistics \]\nTime Elapesed: \d+ ms(?:\n[^\n]+)*$", tail), \
            tail[-300:]

    # The outcome lines of the finishing, and the mail when it went out.
    # A failed mail says why and where the report file is.
    failure = (r"\nMail error => [^\n]+\nThe report is saved in \./korvanix\.result\.[\w-]+\.txt: please send it to "
               r"[^\n]+ by hand\." if row.mail == "Failed." else "")
    assert re.search(re.escape(f"Send back report to zarvo...{row.mail}") + failure
                     + re.escape(f"\nReport ID: {r.report_id}\n"), r.stdout), r.stdout
    sent = [m for m in mails if m.subject.endswith(f"[{r.report_id}]")]
    if row.mail == "Done.":
        assert len(sent) == 1 and sent[0].body == r.report.strip()
    else:
        assert sent == []

    # The failure, named.
    for text in row.report:
        assert text in report, (text, report[-2000:])
    for text in row.report_not:
        assert text not in report, text
    if row.bare:
        assert IPV4.search(report)
        assert all(report[m.end():m.end() + 1] != "[" for m in IPV4.finditer(report)), "an address was annotated"
    elif row.service != "location" and row.mail == "Done.":
        assert "127.0.0.1[" in report  # the location service worked in the other rows


# --- the outcome table --------------------------------------------------------

def named_line(o):
    row, r = o.row, o.result
    if row.where:
        return row.where
    if row.watchdog:
        return "`Oops..progress timeout!` ends the report"
    if row.bare:
        return "addresses left bare"
    if row.service == "smtp":
        return 'console "Failed."; report file written'
    report = r.report if len(r.reports) == 1 else ""
    for text in row.report:
        at = report.find(text)
        if at >= 0:
            line = report[at:].lstrip("\n").split("\n", 1)[0]
            line = re.sub(r"(?<=[0-9])\[[^\]\n]*\]", "", line)  # location annotations
            line = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", line)
            line = re.sub(r"localhost:\d+", "localhost:PORT", line)
            line = re.sub(r"port \d+", "port PORT", line)
            line = re.sub(r"//[A-Za-z0-9_-]{16}\.", "//ID.", line)
            return "`" + (line[:110] + "…" if len(line) > 110 else line).replace("|", "\\|") + "`"
    return ""


def write_table(path, got):
    lines = [
        "| service | fault | how the lab makes it | status | ends by | report files | failure shown as | left running |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for row in ROWS:
        o = got[row.id]
        r = o.result
        ends = "watchdog (-timeout 1)" if row.watchdog else "itself"
        lines.append(
            f"| {row.service} | {row.fault} | {row.how} | {r.status} | {ends}, {o.seconds:.0f} s | "
            f"{len(r.reports)} | {named_line(o)}; mail {row.mail} | {len(o.left_running)} |")
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
