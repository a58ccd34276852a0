"""The run driver as a user meets it: usage, change log, option errors, the
settings file, and the watchdog finishing a report. Every outside service is
pointed at a closed loopback port, so nothing here leaves the machine."""

import json
import os
import pathlib
import signal
import subprocess

import pytest

import report_twin

BIN = os.environ.get("KORVANIX_BIN", str(pathlib.Path(__file__).resolve().parents[2] / "build" / "korvanix"))

UNREACHABLE = """\
public_ip_host = 127.0.0.1:9
resolver_echo_domain = localhost:9
ip_location_host = 127.0.0.1:9
origin_download_host = 127.0.0.1
public_ping_host = 127.0.0.1
upload_host = 127.0.0.1:9
smtp_server = 127.0.0.1
smtp_port = 9
smtp_user = tester@example.invalid
mail_to = support@example.invalid
"""


@pytest.fixture
def workdir(tmp_path):
    conf = tmp_path / "korvanix.conf"
    conf.write_text(UNREACHABLE)
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    # Stand-in diagnostic commands that answer at once.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name in ("ping", "traceroute", "dig"):
        p = bin_dir / name
        p.write_text("#!/bin/sh\necho \"$0 $*\"\n")
        p.chmod(0o755)
    env = dict(os.environ, KORVANIX_CONFIG=str(conf), PATH=f"{bin_dir}:{os.environ['PATH']}")
    return run_dir, env


def run(args, cwd, env, timeout=60):
    return subprocess.run([BIN, *args], cwd=cwd, env=env, capture_output=True, timeout=timeout)


def reports(run_dir):
    return sorted(run_dir.glob("korvanix.result.*.txt"))


def test_no_arguments_prints_usage_and_exits_0(workdir):
    run_dir, env = workdir
    r = run([], run_dir, env)
    assert r.returncode == 0
    out = r.stdout.decode()
    assert out.startswith("\nUsage:\n[Download]:\n")
    assert out.endswith("\nKorvanix v1.2(20140630)\n\n")
    assert r.stderr == b""
    assert reports(run_dir) == []


@pytest.mark.parametrize("args,complaint", [
    (["-x"], "flag provided but not defined: -x"),
    (["-timeout", "soon"], 'invalid value "soon" for flag -timeout: parse error'),
    (["-download", "-s"], "flag needs an argument: -s"),
])
def test_option_errors_complain_and_exit_2(workdir, args, complaint):
    run_dir, env = workdir
    r = run(args, run_dir, env)
    assert r.returncode == 2
    assert r.stderr.decode() == complaint + "\n"
    assert r.stdout.decode().startswith("\nUsage:\n")


def test_help_exits_2_without_complaint(workdir):
    run_dir, env = workdir
    r = run(["-help"], run_dir, env)
    assert r.returncode == 2
    assert r.stderr == b""


def test_info_wins_over_the_probes(workdir):
    run_dir, env = workdir
    r = run(["-info", "-download", "-s", "http://127.0.0.1:9/x"], run_dir, env)
    assert r.returncode == 0
    assert r.stdout.decode().startswith("\n[CHANGELOG]\n\n### 2014.01.10\n")
    assert len(r.stdout) == 636  # the change log and one line break
    assert reports(run_dir) == []


def test_download_without_url_writes_no_report(workdir):
    run_dir, env = workdir
    r = run(["-download"], run_dir, env)
    assert r.returncode == 0
    assert "Error: Please specify the url to download (by option -s)\n" in r.stdout.decode()
    assert reports(run_dir) == []


@pytest.mark.parametrize("conf_text,where", [
    ("upload_host = x\nno_such_key = 1\n", ":2: unknown key"),
    ("# fine\njust words\n", ":2: expected"),
])
def test_bad_settings_file_exits_2_before_anything(tmp_path, conf_text, where):
    conf = tmp_path / "bad.conf"
    conf.write_text(conf_text)
    env = dict(os.environ, KORVANIX_CONFIG=str(conf))
    r = run(["-download", "-s", "http://127.0.0.1:9/"], tmp_path, env)
    assert r.returncode == 2
    err = r.stderr.decode()
    assert str(conf) + where in err
    assert r.stdout == b""


def test_unreadable_settings_file_exits_2(tmp_path):
    env = dict(os.environ, KORVANIX_CONFIG=str(tmp_path / "missing.conf"))
    r = run([], tmp_path, env)
    assert r.returncode == 2
    assert "missing.conf" in r.stderr.decode()


def test_watchdog_finishes_one_report_and_exits_255(workdir):
    run_dir, env = workdir
    r = run(["-download", "-s", "http://127.0.0.1:9/x", "-timeout", "-1"], run_dir, env)
    assert r.returncode == 255
    out = r.stdout.decode()
    assert "\nOops..progress running too long, quit.\n" in out
    assert "Send back report to zarvo..." in out
    files = reports(run_dir)
    assert len(files) == 1
    report_id = files[0].name[len("korvanix.result."):-len(".txt")]
    assert f"Report ID: {report_id}\n" in out
    assert out.index("Oops..progress running too long") < out.index("Send back report")
    text = files[0].read_bytes()
    assert report_twin.split_summary(text.decode())[0].endswith("\n\nOops..progress timeout!")
    assert files[0].stat().st_mode & 0o777 == 0o666 & ~current_umask()
    # Its JSON twin beside it, the same mode, telling the same story; no
    # temporary file is left.
    twin = files[0].with_suffix(".json")
    assert sorted(p.name for p in run_dir.iterdir()) == sorted([files[0].name, twin.name])
    assert twin.stat().st_mode & 0o777 == 0o666 & ~current_umask()
    doc = json.loads(twin.read_bytes())
    report_twin.check_twin(text.decode(), doc)
    assert (doc["id"], doc["ending"]["kind"], doc["ending"]["exit_status"]) == (report_id, "time_limit", -1)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
