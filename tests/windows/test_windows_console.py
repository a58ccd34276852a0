"""korvanix.exe double-clicked: in a console window of its own (forced with
KORVANIX_CONSOLE_WINDOW=own, as Wine gives the tests no window) it asks for
the run when it has no arguments, and at the end names the report file and
waits for Enter; in a console shared with a shell it behaves as before."""

import subprocess
import time

import pytest

from report_twin import sections
from winlab import fakecmd, winpath

OWN = {"KORVANIX_CONSOLE_WINDOW": "own"}
PROMPT = "Press Enter to close this window.\n按回车键关闭此窗口。\n"
HOST = "127.0.0.1"


@pytest.fixture(scope="module")
def lab(shared_lab):
    lab = shared_lab
    # Deterministic commands, so that two runs can be compared byte for byte.
    lab.stand_in("ping", fakecmd.render("ping", ["-n", "5", HOST], "gbk"))
    lab.command_script("tracert", fakecmd.render("tracert", ["-d", "-w", "3", "-h", "20", HOST], "gbk"))
    lab.command_script("nslookup", fakecmd.render("nslookup", [HOST], "gbk"))
    return lab


def comparable(report):
    """Section names in order, with the bodies that depend neither on time nor
    on random names: Base Info (it holds the command line) and the commands."""
    return [(name, body if name in ("Base Info", "PING", "TRACERT", "NSLOOKUP") else None)
            for name, body in sections(report)]


def wait_for_text(p, text, timeout=300):
    deadline = time.time() + timeout
    while text not in p.stdout_so_far():
        assert p.proc.poll() is None and time.time() < deadline, p.stdout_so_far()
        time.sleep(0.1)


def answer(p, text):
    p.proc.stdin.write(text.encode())
    p.proc.stdin.flush()


def test_guided_run_gives_the_report_of_the_same_command_line(lab):
    url = lab.http_url("600000.bin")
    p = lab.spawn_korvanix([], env=OWN, stdin=subprocess.PIPE)
    answer(p, f"{url}\r\ny\r\n")  # the URL, and the upload too
    wait_for_text(p, PROMPT)
    answer(p, "\r\n")
    guided = p.wait(60)
    assert guided.status == 0, guided
    assert "Problem URL" in guided.stdout and "是否同时测试上传？(y/N)" in guided.stdout
    assert guided.stdout.endswith(f"\nReport file (报告文件): {winpath(guided.report_path)}\n{PROMPT}"), guided

    typed = lab.run_korvanix(["-download", "-s", url, "-upload"], timeout=600)
    assert typed.status == 0, typed
    assert "Press Enter" not in typed.stdout
    assert comparable(guided.report) == comparable(typed.report)
    # The upload's section last among the findings, then the summary.
    assert [name for name, _ in comparable(guided.report)[-2:]][0].startswith("UP TO ")
    assert comparable(guided.report)[-1][0] == "SUMMARY"


def test_the_last_lines_wait_for_enter(lab):
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("511999.bin")], env=OWN, stdin=subprocess.PIPE)
    wait_for_text(p, PROMPT)
    # Still there: a program that did not wait would end right after its
    # last line (the bound only limits how long a broken one is looked for).
    with pytest.raises(subprocess.TimeoutExpired):
        p.proc.wait(2)
    answer(p, "\r\n")
    r = p.wait(60)
    assert r.status == 0, r
    assert f"Report ID: {r.report_id}\n\nReport file (报告文件): {winpath(r.report_path)}\n{PROMPT}" in r.stdout


@pytest.mark.parametrize("env", [{"KORVANIX_CONSOLE_WINDOW": "shared"}, {}])
def test_a_shared_console_does_not_wait(lab, env):
    # Standard input stays open and silent: a run that waited would not end.
    p = lab.spawn_korvanix(["-download", "-s", lab.http_url("511999.bin")], env=env, stdin=subprocess.PIPE)
    r = p.wait(300)
    assert r.status == 0 and not r.timed_out, r
    assert r.stdout.endswith(f"Report ID: {r.report_id}\n") and "Press Enter" not in r.stdout
