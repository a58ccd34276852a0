"""A console window of the program's own (a double-clicked korvanix.exe),
forced here with KORVANIX_CONSOLE_WINDOW=own: without arguments the program
asks for the run, and at the end it names the report file and waits for
Enter before its window would close. In a console shared with a shell
(KORVANIX_CONSOLE_WINDOW=shared, and every Linux terminal) nothing changes.
tests/windows/test_windows_console.py runs the same under Wine."""

import re
import subprocess
import time
from pathlib import Path

import pytest

from lab import Lab
from report_twin import sections, titles

OWN = {"KORVANIX_CONSOLE_WINDOW": "own"}
PROMPT = "Press Enter to close this window.\n按回车键关闭此窗口。\n"


@pytest.fixture(scope="module")
def lab():
    with Lab(down={"location"}) as lb:
        yield lb


def comparable(report):
    """The sections that do not depend on time or on random names: Base Info
    (with the command line) and the command sections, in order; the
    summary's codes; the other sections by name."""
    def part(n, body):
        if n in ("Base Info", "PING", "TRACEROUTE", "DIG"):
            return body
        if n == "SUMMARY":
            return re.findall(r"^\[(\w+)\]", body, re.M)
        return None
    return [(n, part(n, body)) for n, body in sections(report)]


def finish(p, answers, timeout=180):
    p.proc.stdin.write(answers.encode())
    p.proc.stdin.flush()
    return p.wait(timeout)


def test_guided_run_is_the_run_of_the_same_command_line(lab):
    url = lab.http_url("600000.bin")
    p = lab.spawn_korvanix([], env=OWN, stdin=subprocess.PIPE)
    guided = finish(p, f"{url}\ny\n\n")  # the URL, the upload too, then Enter to close
    assert guided.status == 0, guided
    assert "Problem URL" in guided.stdout and "是否同时测试上传？(y/N)" in guided.stdout
    assert guided.stdout.endswith(f"\nReport file (报告文件): {guided.report_path.resolve()}\n{PROMPT}")

    typed = lab.run_korvanix(["-download", "-s", url, "-upload"], timeout=180)
    assert typed.status == 0, typed
    # Base Info holds the command line: the guided run's is the same words.
    assert comparable(guided.report) == comparable(typed.report)
    assert titles(guided.findings_text)[-1].startswith("UP TO ")


@pytest.mark.parametrize("args,status", [
    (["-download", "-s", "URL"], 0),
    (["-download", "-s", "URL", "-timeout", "-1"], 255),  # the time limit's report, then the wait
])
def test_the_last_lines_wait_for_enter(lab, args, status):
    args = [lab.http_url("511999.bin") if a == "URL" else a for a in args]
    p = lab.spawn_korvanix(args, env=OWN, stdin=subprocess.PIPE)
    deadline = time.time() + 120
    while PROMPT not in p.stdout_so_far():
        assert p.proc.poll() is None and time.time() < deadline, p.stdout_so_far()
        time.sleep(0.05)
    # Waiting: the window stays. (A program that did not wait would end
    # right after its last line; this bound only limits how long a broken
    # one is looked for.)
    with pytest.raises(subprocess.TimeoutExpired):
        p.proc.wait(1)
    r = finish(p, "\n", timeout=30)
    assert r.status == status, r
    path = re.search(r"\nReport file \(报告文件\): (.*)\n", r.stdout).group(1)
    assert Path(path).is_absolute() and Path(path) == r.report_path.resolve()


def test_nothing_chosen_shows_the_usage_and_waits(lab):
    p = lab.spawn_korvanix([], env=OWN, stdin=subprocess.PIPE)
    r = finish(p, "\n\n\n", timeout=30)
    assert r.status == 0, r
    assert "\nUsage:\n" in r.stdout and r.stdout.endswith("\n" + PROMPT)
    assert "Report file" not in r.stdout and r.reports == {}


@pytest.mark.parametrize("env", [{"KORVANIX_CONSOLE_WINDOW": "shared"}, {}])
def test_a_shared_console_neither_asks_nor_waits(lab, env):
    # Standard input stays open and silent: a run that waited would never end.
    p = lab.spawn_korvanix([], env=env, stdin=subprocess.PIPE)
    r = p.wait(30)
    assert r.status == 0 and not r.timed_out, r
    assert r.stdout.startswith("\nUsage:\n") and "Press Enter" not in r.stdout
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("511999.bin")], env=env, stdin=subprocess.PIPE)
    r = p.wait(120)
    assert r.status == 0 and not r.timed_out, r
    assert r.stdout.endswith(f"Report ID: {r.report_id}\n")
