"""The run a Windows user makes: `korvanix.exe -download -s URL -upload -r`
under Wine against the lab. The report must be the Windows one (CR LF line
ends, the Windows command forms, "Operating System: windows_amd64"), the
commands' GBK output must read right, the report must be mailed and the
upload stored."""

import re

import pytest

from report_twin import titles
from winlab import fakecmd

HOST = "127.0.0.1"
TRACERT_ARGS = ["-d", "-w", "3", "-h", "20", HOST]


def plain(report):
    """The report without the location annotations that finishing puts
    after each address ("127.0.0.1[...]"), to compare command text."""
    return re.sub(r"(?<=[0-9A-Fa-f:])\[[^\]\r\n]*\]", "", report)


def own_line(out):
    """Command output as the report shows it: on a line of its own (the
    line feed put in between becomes CR LF in a Windows report)."""
    return out if out.startswith(("\n", "\r\n")) else "\r\n" + out


@pytest.fixture(scope="module")
def run(shared_lab):
    lab = shared_lab
    # The stand-ins print what a Chinese Windows prints, in GBK, CR LF.
    lab.command_script("tracert", fakecmd.render("tracert", TRACERT_ARGS, "gbk"))
    lab.command_script("nslookup", fakecmd.render("nslookup", [HOST], "gbk"))
    r = lab.run_korvanix(["-download", "-s", lab.http_url("600000.bin"), "-upload", "-r"], timeout=600)
    assert r.status == 0, r
    return lab, r


def test_report_lines_end_in_crlf(run):
    _, r = run
    text = r.report_bytes
    assert text.count(b"\n") == text.count(b"\r\n") > 100
    # Command output that is CR LF already is not made CR CR LF.
    assert b"\r\r\n" not in text
    assert not text.startswith(b"\xef\xbb\xbf")  # no byte-order mark


def test_windows_command_forms_and_sections(run):
    lab, r = run
    report = plain(r.report)
    up = lab.settings()["upload_host"].rsplit(":", 1)[0]  # commands get no port
    assert "Operating System: windows_amd64" in report
    # Three pings for the download, one for the upload; Wine's own ping.
    assert titles(report).count("PING") == 4
    # The download step pings the origin by its name alone (no port).
    origin = lab.settings()["origin_download_host"].rsplit(":", 1)[0]
    for target in (HOST, origin, lab.settings()["public_ping_host"], up):
        assert f"\r\nCommand => ping -n 5 {target}" in report
    assert "Pinging 127.0.0.1" in report  # Wine's ping answered from loopback
    assert titles(report).count("TRACERT") == 1
    assert f"\r\nCommand => tracert {' '.join(TRACERT_ARGS)}\r\n" in report
    assert titles(report).count("NSLOOKUP") == 2
    assert f"\r\nCommand => nslookup {HOST}" in report
    assert f"\r\nCommand => nslookup {up}" in report
    for linux_only in ("TRACEROUTE", "DIG"):
        assert linux_only not in titles(report)
    # Each word reached the program as one argument.
    assert lab.command_args("tracert") == [TRACERT_ARGS]
    assert lab.command_args("nslookup") == [[HOST], [up]]


def test_gbk_output_of_the_commands_reads_as_utf8(run):
    _, r = run
    assert "127.0.0.1[浙江省 杭州市 回环网]" in r.report  # annotated after decoding
    report = plain(r.report)
    # The output follows the command line on a line of its own, decoded, its
    # CR LF kept.
    tracert = fakecmd.render("tracert", TRACERT_ARGS, "gbk").decode("gbk")
    assert "通过最多 20 个跃点跟踪" in tracert
    assert f"Command => tracert {' '.join(TRACERT_ARGS)}{own_line(tracert)}\r\n" in report
    nslookup = fakecmd.render("nslookup", [HOST], "gbk").decode("gbk")
    assert f"Command => nslookup {HOST}{own_line(nslookup)}\r\n" in report
    assert "\ufffd" not in report


def test_download_and_upload_sections(run):
    lab, r = run
    report = r.report
    found = titles(report)
    assert "GENERAL DOWNLOAD" in found
    assert "RANGE DOWNLOAD" in found
    assert any(t.startswith("RESUMBLE PUT TO ") for t in found), found
    objects = lab.upload_objects()
    assert len(objects) == 1
    obj = objects[0]
    assert obj["size"] > 0
    assert lab.upload_object(obj["key"]) is not None
    agents = {v for e in lab.upload_log() for k, v in e["headers"] if k.lower() == "user-agent"}
    assert agents and all("windows; amd64" in a for a in agents), agents


def test_report_is_mailed(run):
    lab, r = run
    mails = lab.wait_for_mails(1)
    assert len(mails) == 1
    mail = mails[0]
    assert mail.subject == f"Korvanix 用户测试报告 [{r.report_id}]"
    # The mail carries the report as written (trimmed), CR LF line ends included.
    assert mail.body_bytes == r.report_bytes.strip()
    assert "Send back report to zarvo...Done.\n" in r.stdout


def test_a_missing_command_is_one_failure_line(lab):
    lab.stand_in("ping")
    lab.remove_command("tracert")
    r = lab.run_korvanix(["-download", "-s", lab.http_url("600000.bin")], timeout=300)
    assert r.status == 0, r
    assert ("\r\nCommand => tracert -d -w 3 -h 20 127.0.0.1\r\n"
            "Command Failed => cannot start \"tracert\": executable file not found in %PATH%\r\n\r\n") in plain(r.report)
    assert "NSLOOKUP" in titles(r.report)  # the run went on
