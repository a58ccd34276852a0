"""Ending a run early on Windows: Ctrl-C (Wine turns SIGINT into the
console's Ctrl-C event) and the watchdog, both while a command hangs. The
report is finished with CR LF line ends and mailed, and the hanging command
does not outlive the program."""

import signal
import time

import pytest


@pytest.fixture
def hanging_tracert(lab):
    lab.stand_in("ping")
    lab.stand_in("nslookup")
    (lab.win_bin / "tracert.script").write_text("sleep 600000\n")
    return lab


def wait_for(check, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.2)
    return check()


def assert_finished_and_mailed(lab, r, last_line):
    text = r.report_bytes
    # The findings end with the closing line; the summary follows.
    findings, _ = text.split(b"\r\n\r\n[ >                               SUMMARY                               < ]\r\n")
    assert findings.endswith(last_line)
    assert text.count(b"\n") == text.count(b"\r\n")
    assert b"Command => tracert -d -w 3 -h 20 127.0.0.1" in text
    assert "Send back report to zarvo...Done.\n" in r.stdout
    mails = lab.wait_for_mails(1)
    assert len(mails) == 1 and mails[0].subject.endswith(f"[{r.report_id}]")


def test_ctrl_c_while_a_command_hangs(hanging_tracert):
    lab = hanging_tracert
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("600000.bin")])
    assert wait_for(lambda: lab.command_args("tracert"), 120)
    assert wait_for(lambda: lab.running_commands("tracert"), 10)
    p.proc.send_signal(signal.SIGINT)  # to korvanix.exe alone, not its command
    p.proc.wait(120)
    # The command goes with the program (its job is closed), long before
    # its own ten minutes are up.
    assert wait_for(lambda: not lab.running_commands("tracert"), 10)
    r = p.wait(10)
    assert r.status == 130, r
    assert "\nOops..progress interrupted, quit.\n" in r.stdout
    assert_finished_and_mailed(lab, r, b"\r\n\r\nOops..progress interrupted!")


def test_watchdog_while_a_command_hangs(hanging_tracert):
    lab = hanging_tracert
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("600000.bin"), "-timeout", "1"])
    assert wait_for(lambda: lab.command_args("tracert"), 120)
    p.proc.wait(180)  # one minute after the start
    assert wait_for(lambda: not lab.running_commands("tracert"), 10)
    r = p.wait(10)
    assert r.status == 255, r
    assert "\nOops..progress running too long, quit.\n" in r.stdout
    assert_finished_and_mailed(lab, r, b"\r\n\r\nOops..progress timeout!")
