"""What the user sees while the tool works and what a support engineer reads
afterwards: the live progress line (only on a terminal), the phase timings
in the statistics, and the demo that shows it all on a fresh machine."""

import os
import pty
import re
import select
import subprocess
import time
from pathlib import Path

import pytest

from report_twin import section

REPO = Path(__file__).resolve().parents[2]

PHASE_RE = re.compile(
    r"\n> Time Elapsed: (\d+) ms\n> Name Lookup: (\d+) ms\n> Connect: (\d+) ms\n"
    r"(?:> TLS Handshake: (\d+) ms\n)?> Transfer Time: (\d+) ms\n> Average Speed: (\d+) KB/s\n")


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_phase_timings_follow_time_elapsed(shared_lab, scheme):
    name = shared_lab.big_file(8 << 20)
    url = shared_lab.http_url(name) if scheme == "http" else shared_lab.https_url(name)
    r = shared_lab.run_korvanix(["-download", "-s", url])
    assert r.status == 0, r.stdout
    general = section(r.report, "GENERAL DOWNLOAD")
    m = PHASE_RE.search(general)
    assert m, general
    elapsed, lookup, connect, tls, total, speed = (int(g) if g is not None else None for g in m.groups())
    assert (tls is not None) == (scheme == "https")
    # Each phase is part of the whole exchange, and the response header came
    # within it.
    for phase in (lookup, connect, tls or 0, elapsed):
        assert phase <= total
    assert lookup + connect + (tls or 0) <= total
    assert speed > 0


def test_upload_statistics_name_size_and_speed(shared_lab):
    r = shared_lab.run_korvanix(["-upload"])
    assert r.status == 0, r.stdout
    m = re.search(r"\nTime Elapesed: (\d+) ms\nUpload Size: 1048576 bytes\nAverage Speed: (\d+) KB/s", r.report)
    assert m, r.report[-400:]


def read_pty(fd, proc, deadline):
    out = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            out += chunk
        elif proc.poll() is not None:
            break
    return out


def test_progress_shows_on_a_terminal_and_never_reaches_the_report(shared_lab):
    url = shared_lab.http_url("slow/600000.bin")
    shared_lab.set_command_mode("traceroute", "normal", sleep=1.5)
    master, slave = pty.openpty()
    proc = subprocess.Popen([shared_lab.korvanix_bin, "-download", "-s", url], cwd=shared_lab.new_workdir(),
                            env=shared_lab.korvanix_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=slave)
    os.close(slave)
    try:
        err = read_pty(master, proc, time.monotonic() + 120)
        stdout, _ = proc.communicate(timeout=120)
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()
        shared_lab.set_command_mode("traceroute", "normal")
    assert proc.returncode == 0
    text = err.decode("utf-8", "replace")
    # Redrawn in place, with the bytes, the total and a percentage, and erased.
    assert "\r\x1b[2KDownloading" in text
    assert re.search(r"Downloading  [\d.]+ [KMG]?i?B / 585\.9 KiB \(\d+%\)  [\d.]+ [KMG]?i?B/s", text), text
    # The seconds count from the step's start; how many have passed when the
    # line is first drawn depends on the machine's load, not on the program.
    assert re.search(r"\r\x1b\[2KRunning traceroute  \d+s", text), text
    assert text.rstrip(" ").endswith("\r\x1b[2K")
    # Standard output (a pipe here) holds exactly the documented lines.
    lines = stdout.decode().splitlines()
    assert lines[:3] == ["Get base info ..", "Testing network condition ..", "Testing download .."]
    assert "\x1b" not in stdout.decode()


def test_progress_never_appears_when_piped(shared_lab):
    r = shared_lab.run_korvanix(["-download", "-s", shared_lab.http_url("slow/600000.bin")])
    assert r.status == 0
    assert "\x1b" not in r.stderr and "Downloading" not in r.stderr
    assert "\x1b" not in r.report and "Downloading" not in r.report


def lab_processes(marker):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmd = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if marker in cmd:
            found.append((pid, cmd))
    return found


def test_demo_runs_end_to_end_and_leaves_nothing_running(korvanix_bin, tmp_path):
    env = dict(os.environ, KORVANIX_BIN=korvanix_bin, TMPDIR=str(tmp_path))
    r = subprocess.run([str(REPO / "scripts" / "demo")], env=env, capture_output=True, timeout=600)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0, out[-3000:] + r.stderr.decode("utf-8", "replace")[-3000:]
    assert "Send back report to zarvo...Done." in out
    report_id = re.search(r"Report ID: (\S+)", out).group(1)
    # The decoded mail carries the report's identifier and its text.
    assert f"Subject: Korvanix 用户测试报告 [{report_id}]" in out
    assert out.count("[ >                              Base Info") >= 3  # report, mail, second report
    assert re.search(r"\t4296704 bytes\thash \S+\tresumable", out)
    # The last run names its fault first, on the console, in the report and
    # in the JSON twin's verdict.
    assert "Summary:\n[http_not_found] The server has no file at this URL (404). (status 404)\n" in out
    assert "\n[http_not_found] The server has no file at this URL (404). (status 404)\n" in out.split("Run 3")[1].split(
        "SUMMARY", 1)[1]
    assert "fault    http_not_found: " in out
    # The last run's name has both families: the download over each follows.
    run4 = out.split("Run 4")[1].split("$ korvanix", 1)[1]
    assert run4.index("GENERAL DOWNLOAD") < run4.index("DOWNLOAD OVER IPV4") < run4.index("DOWNLOAD OVER IPV6")
    assert "Mails received in all: 4" in out
    # Its last line is the folder page korvanix-view wrote of its runs: a
    # row per report, each report's page beside its twin.
    index = Path(out.rstrip("\n").rsplit("\n", 1)[1])
    assert index.name == "index.html" and index.parent.parent == tmp_path, out[-500:]
    page = index.read_text(encoding="utf-8")
    ids = re.findall(r"Report ID: (\S+)", out)
    assert len(set(ids)) == 4, ids
    for i in ids:
        assert i in page
        assert (index.parent / f"korvanix.result.{i}.html").is_file()
    assert lab_processes(str(tmp_path)) == []
    assert not any(p.name.startswith("korvanix-demo") for p in tmp_path.iterdir())
