"""korvanix.exe under Wine as a Windows user meets it without a lab: the
usage text, the change log, option errors, the settings file beside the
program, and the watchdog finishing a report with CR LF line ends."""

import os
import shutil
import subprocess

import pytest

from winlab import EXE, LINUX_BIN, run_exe, winpath

UNREACHABLE = """\
public_ip_host = 127.0.0.1:9
resolver_echo_domain = localhost:9
ip_location_host = 127.0.0.1:9
origin_download_host = 127.0.0.1:9
public_ping_host = 127.0.0.1
upload_host = 127.0.0.1:9
smtp_server = 127.0.0.1
smtp_port = 9
smtp_user = tester@example.invalid
mail_to = support@example.invalid
"""


def linux_output(args):
    """What the Linux program prints for `args`: the Windows one must print
    the same bytes."""
    if not LINUX_BIN.exists():
        pytest.fail(f"the Linux program is the reference and is not built: {LINUX_BIN} (scripts/build)")
    return subprocess.run([str(LINUX_BIN)] + args, capture_output=True, env={"PATH": "/usr/bin:/bin"},
                          stdin=subprocess.DEVNULL, timeout=30)


@pytest.fixture
def conf(tmp_path):
    p = tmp_path / "korvanix.conf"
    p.write_text(UNREACHABLE)
    return {"KORVANIX_CONFIG": winpath(p)}


@pytest.mark.parametrize("args,status", [([], 0), (["-info"], 0), (["-help"], 2)])
def test_usage_and_change_log_byte_for_byte(tmp_path, conf, args, status):
    r = run_exe(EXE, args, tmp_path, conf)
    want = linux_output(args)
    assert r.returncode == status == want.returncode
    # UTF-8 (the usage text has Chinese lines), "\n" line ends as written.
    assert r.stdout == want.stdout
    assert r.stderr == want.stderr
    assert "指定下载地址URL".encode() in r.stdout or args == ["-info"]
    assert list(tmp_path.glob("korvanix.result.*")) == []


@pytest.mark.parametrize("args,complaint", [
    (["-x"], "flag provided but not defined: -x"),
    (["-timeout", "soon"], 'invalid value "soon" for flag -timeout: parse error'),
])
def test_option_errors_exit_2(tmp_path, conf, args, complaint):
    r = run_exe(EXE, args, tmp_path, conf)
    assert r.returncode == 2
    assert r.stderr == (complaint + "\n").encode()


def test_settings_file_beside_the_program_in_a_chinese_folder(tmp_path):
    # korvanix.conf is looked up in the program's folder; the folder name is
    # not ASCII, so the path must travel as UTF-8/UTF-16 end to end.
    folder = tmp_path / "诊断 工具"
    folder.mkdir()
    exe = folder / "korvanix.exe"
    shutil.copyfile(EXE, exe)
    (folder / "korvanix.conf").write_text("upload_host = x\nno_such_key = 1\n", encoding="utf-8")
    r = run_exe(exe, ["-download", "-s", "http://127.0.0.1:9/"], tmp_path, {"KORVANIX_CONFIG": None})
    assert r.returncode == 2
    err = r.stderr.decode("utf-8")
    assert "诊断 工具" in err and "korvanix.conf:2: unknown key" in err
    assert r.stdout == b""


def test_unreadable_settings_file_named_by_the_environment_exits_2(tmp_path):
    r = run_exe(EXE, [], tmp_path, {"KORVANIX_CONFIG": winpath(tmp_path / "missing.conf")})
    assert r.returncode == 2
    assert b"missing.conf" in r.stderr


def test_watchdog_finishes_one_crlf_report_and_exits_255(tmp_path, conf):
    r = run_exe(EXE, ["-download", "-s", "http://127.0.0.1:9/x", "-timeout", "-1"], tmp_path, conf)
    assert r.returncode == 255  # -1 as a POSIX shell sees it
    out = r.stdout.decode()
    assert "\nOops..progress running too long, quit.\n" in out
    files = sorted(tmp_path.glob("korvanix.result.*.txt"))
    assert len(files) == 1
    report_id = files[0].name[len("korvanix.result."):-len(".txt")]
    assert f"Report ID: {report_id}\n" in out
    text = files[0].read_bytes()
    # The findings end with the time-out line; the summary of what was found
    # so far follows.
    findings, summary = text.split(b"\r\n\r\n[ >                               SUMMARY                               < ]\r\n")
    assert findings.endswith(b"\r\n\r\nOops..progress timeout!")
    assert summary.startswith(b"[incomplete] ") or b"\r\n[incomplete] " in summary
    # Every line ends in CR LF, none in a bare LF or CR CR LF.
    assert text.count(b"\n") == text.count(b"\r\n") > 0
    assert b"\r\r\n" not in text
    # No temporary file is left beside the report.
    # The report and its JSON twin, nothing else.
    twin = files[0].name[:-len(".txt")] + ".json"
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != "korvanix.conf") == sorted([files[0].name, twin])
