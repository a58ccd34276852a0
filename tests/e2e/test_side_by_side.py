"""The commands of one step run side by side: the three pings, traceroute
and dig before the download, ping and dig before the upload. Their sections
keep the documented order whatever order the commands end in, the transfers
wait for the whole step, and Ctrl-C or the time limit while they run ends
every one of them and leaves one complete report.

The stand-in commands are gated (set_command_mode(..., gate=True)): each call
waits until the test releases it, so the test decides the order in which the
commands end, by events, not by time."""

import signal
import time
from pathlib import Path

import pytest

from lab import Lab
from report_twin import banner, sections


@pytest.fixture
def lab():
    # No location service: addresses stay as they are in the report.
    with Lab(down={"location"}) as lb:
        lb.set_command_mode("*", "normal", gate=True)
        yield lb


def head(name, cmd, args):
    return banner(name) + f"\nCommand => {cmd} {' '.join(args)}"


def download_step(lab):
    host = "127.0.0.1"  # not the public ping host (localhost): every call is told apart
    return [("PING", "ping", ["-c", "5", host]),
            ("PING", "ping", ["-c", "5", lab.settings()["origin_download_host"].rsplit(":", 1)[0]]),
            ("PING", "ping", ["-c", "5", lab.settings()["public_ping_host"]]),
            ("TRACEROUTE", "traceroute", ["-n", "-w", "3", "-m", "20", "-q", "4", host]),
            ("DIG", "dig", [host])]


def upload_step(lab):
    up = lab.settings()["upload_host"].rsplit(":", 1)[0]  # without its port
    return [("PING", "ping", ["-c", "5", up]), ("DIG", "dig", [up])]


def url(lab):
    return lab.http_url("600000.bin")


def call_of(calls, cmd, args):
    found = [c for c in calls if c["cmd"] == cmd and c["args"] == args]
    assert len(found) == 1, (cmd, args, calls)
    return found[0]


def wait_until_ended(pids, timeout=30):
    """Waits until none of `pids` runs any more (a zombie has ended)."""
    deadline = time.time() + timeout
    for pid in pids:
        while True:
            try:
                state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
            except OSError:
                break
            if state == "Z":
                break
            assert time.time() < deadline, f"command {pid} still runs after the run ended"
            time.sleep(0.02)


def gated_pids(calls):
    return [int(c["gate"].rsplit("-", 1)[1]) for c in calls]


def test_sections_keep_the_documented_order_when_commands_end_in_reverse(lab):
    p = lab.spawn_korvanix(["-download", "-s", url(lab), "-upload"])
    steps = [(download_step(lab), lambda: [e for e in lab.nginx_log() if e["method"] == "GET"]),
             (upload_step(lab), lab.upload_log)]
    started = 0
    for step, transfers in steps:
        # Every command of the step runs before any of them has ended.
        calls = lab.wait_for_command_calls(started + len(step))[started:]
        assert sorted((c["cmd"], c["args"]) for c in calls) == sorted((cmd, args) for _, cmd, args in step)
        for _, cmd, args in reversed(step):
            assert not transfers()  # no transfer beside a command
            lab.release_command(call_of(calls, cmd, args))
        started += len(step)
    r = p.wait(180)
    assert r.status == 0, r
    assert len(lab.command_calls()) == started

    found = sections(r.findings_text)
    up = lab.settings()["upload_host"]
    assert [n for n, _ in found] == ["Base Info", "PING", "PING", "PING", "TRACEROUTE", "DIG", "GENERAL DOWNLOAD",
                                     "RANGE DOWNLOAD", "PING", "DIG", f"UP TO {up}"]
    commands = [s for s in found if s[0] in ("PING", "TRACEROUTE", "DIG")]
    for (name, body), (want_name, cmd, args) in zip(commands, download_step(lab) + upload_step(lab)):
        # Each section whole: its command line, the failure line when the
        # command failed (ping cannot look up a "host:port"),
        # its output on a line of its own.
        assert name == want_name
        assert body.startswith(f"\nCommand => {cmd} {' '.join(args)}"), body
        assert body.endswith(lab.command_output(cmd, args).decode().lstrip("\n") + "\n\n"), body
        failed = cmd == "ping" and ":" in args[-1]
        assert ("\nCommand Failed => exit status 2" in body) == failed, body


@pytest.mark.parametrize("how", ["interrupt", "time limit"])
def test_an_early_end_while_commands_run_ends_them_all_with_one_report(lab, how):
    extra = ["-timeout", "1"] if how == "time limit" else []
    p = lab.spawn_korvanix(["-download", "-s", url(lab)] + extra)
    step = download_step(lab)
    calls = lab.wait_for_command_calls(len(step))
    if how == "interrupt":
        # The last command has ended; its section waits for those before it.
        lab.release_command(call_of(calls, "dig", ["127.0.0.1"]))
        p.send_signal(signal.SIGINT)
    # (the time limit, one minute, ends the run with every command waiting)
    p.proc.wait(150)
    wait_until_ended(gated_pids(calls))  # the run ended them, not the test
    r = p.wait(10)

    closing = "\n\nOops..progress interrupted!" if how == "interrupt" else "\n\nOops..progress timeout!"
    assert r.status == (130 if how == "interrupt" else 255), r
    assert len(r.reports) == 1 and f"Report ID: {r.report_id}\n" in r.stdout
    # Every command named once, in the documented order, before the closing
    # line; the one that had ended may be there whole.
    report = r.findings_text
    base_end = report.index(banner("PING"))
    opened = "".join(head(*c) for c in step)
    dig_whole = opened + lab.command_output("dig", ["127.0.0.1"]).decode() + "\n\n"
    if how == "interrupt":
        assert report[base_end:] in (opened + closing, dig_whole + closing), report[base_end:]
    else:
        assert report[base_end:] == opened + closing, report[base_end:]
    mails = lab.wait_for_mails(1)
    assert len(mails) == 1 and mails[0].body == r.report.strip()
