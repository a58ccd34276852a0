"""Report finishing as a user meets it: the annotated report file, the mail
in the support mailbox, and the "Report ID:" line, also when the mail server
or the location service misbehaves, when the watchdog fires and when the
user presses Ctrl-C."""

import email.utils
import re
import signal
import time

import pytest

from lab import Lab

IPV4 = re.compile(r"(?:[0-9]{1,3}\.){3}[0-9]{1,3}")


def download_args(lab):
    return ["-download", "-s", lab.http_url("600000.bin")]


def assert_finished(r, outcome):
    """One report file named by the printed ID, and the finishing lines: a
    failed mail says why and where the report file is."""
    if outcome == "Failed.":
        assert re.search(r"Send back report to zarvo\.\.\.Failed\.\nMail error => [^\n\x00-\x08\x0b-\x1f\x7f]+\n"
                         + re.escape(f"The report is saved in ./korvanix.result.{r.report_id}.txt: please send it to "
                                     f"support@localhost by hand.\nReport ID: {r.report_id}\n"), r.stdout), r
    else:
        assert f"Send back report to zarvo...{outcome}\nReport ID: {r.report_id}\n" in r.stdout, r
    assert r.report_path.name == f"korvanix.result.{r.report_id}.txt"
    assert len(r.report_id) == 16


def unannotated(report):
    return [m for m in IPV4.finditer(report) if report[m.end():m.end() + 1] != "["]


def test_download_run_ends_with_annotated_file_and_mail(lab):
    lab.set_echo(plain="127.0.0.2\n")  # the public address: a table entry without a city
    r = lab.run_korvanix(download_args(lab), timeout=180)
    assert r.status == 0, r
    assert_finished(r, "Done.")
    report = r.report

    # Every IPv4 address carries its location, each distinct one asked once.
    assert IPV4.search(report)
    assert unannotated(report) == []
    assert "127.0.0.1[浙江省 杭州市 回环网]" in report
    assert "Local addr: 127.0.0.2[Upland  Lab Transit]\n" in report  # no city: two blanks kept
    counts = lab.location_counts()
    assert counts and set(counts.values()) == {1}, counts
    assert set(counts) >= {m.group() for m in IPV4.finditer(report)}

    mails = lab.wait_for_mails(1)
    assert len(mails) == 1
    mail = mails[0]
    assert mail.body == report.strip()
    assert mail.subject == f"Korvanix 用户测试报告 [{r.report_id}]"
    # Encoded words of at most 75 characters; a Date and a Message-ID.
    words = re.findall(r"=\?[^?]+\?[BbQq]\?[^?]*\?=", mail.raw_subject)
    assert len(words) >= 2 and all(len(w) <= 75 for w in words), mail.raw_subject
    assert email.utils.parsedate_to_datetime(mail.header("Date")).tzinfo is not None
    assert re.fullmatch(r"<[A-Za-z0-9_-]{16}@localhost>", mail.header("Message-ID")), mail.headers
    assert mail.content_type.startswith("text/plain")
    assert all(len(line) <= 76 for line in mail.body_lines())
    assert mail.mail_from == "korvanix@localhost"
    assert mail.rcpt_tos == ["support@localhost"]
    assert mail.envelope["ehlo"] == "localhost"
    assert mail.envelope["tls"] is True
    assert mail.envelope["login"] == "korvanix@localhost"
    attempts = lab.smtp_auth_attempts()
    assert [(a["mechanism"], a["tls"], a["accepted"]) for a in attempts] == [("PLAIN", True, True)]


@pytest.mark.parametrize("setup", ["refuse", "absent", "silent", "wrong certificate"])
def test_mail_failure_still_leaves_the_report_file(setup):
    opts = {"absent": {"down": {"smtp"}}, "refuse": {"smtp_mode": "refuse"}, "silent": {"smtp_mode": "silent"},
            "wrong certificate": {"smtp_cert": "other"}}
    with Lab(**opts[setup]) as lab:
        r = lab.run_korvanix(download_args(lab), timeout=240)
        assert r.status == 0, r
        assert_finished(r, "Failed.")
        assert "GENERAL DOWNLOAD" in r.report
        assert unannotated(r.report) == []
        assert lab.mails() == []
        if setup == "wrong certificate":
            assert lab.smtp_auth_attempts() == []  # the password never reached a server of another name


def test_no_password_in_the_clear_off_loopback():
    # mail.localhost reaches loopback but is not a loopback name: without
    # STARTTLS the tool must not log in.
    with Lab(smtp_mode="notls", smtp_server="mail.localhost") as lab:
        r = lab.run_korvanix(download_args(lab), timeout=180)
        assert r.status == 0, r
        assert_finished(r, "Failed.")
        assert lab.smtp_auth_attempts() == []
        assert lab.mails() == []


def test_loopback_server_without_starttls_may_take_the_login():
    with Lab(smtp_mode="notls", smtp_server="localhost") as lab:
        r = lab.run_korvanix(download_args(lab), timeout=180)
        assert r.status == 0, r
        assert_finished(r, "Done.")
        mail = lab.wait_for_mails(1)[0]
        assert mail.envelope["tls"] is False
        assert mail.body == r.report.strip()


@pytest.mark.parametrize("mode", ["code", "nonobject", "404", "204", "garbage", "silence"])
def test_location_failures_leave_addresses_bare(lab, mode):
    lab.set_location_mode(mode)
    r = lab.run_korvanix(download_args(lab), timeout=240)
    assert r.status == 0, r
    assert_finished(r, "Done.")
    report = r.report
    assert IPV4.search(report)
    assert "[" not in "".join(report[m.end():m.end() + 1] for m in IPV4.finditer(report))
    assert lab.wait_for_mails(1)[0].body == report.strip()


def test_failed_lookup_is_asked_again_found_one_is_not(lab):
    # 127.0.0.1 (in every ping line) fails, so each occurrence is asked again.
    lab.set_location_mode("code", ip="127.0.0.1")
    r = lab.run_korvanix(download_args(lab), timeout=180)
    assert r.status == 0, r
    # The summary's lines are annotated from the answers already found:
    # they ask nothing more.
    occurrences = len(re.findall(r"(?<![0-9])127\.0\.0\.1(?![0-9])", r.findings_text))
    assert occurrences > 1
    counts = lab.location_counts()
    assert counts.pop("127.0.0.1") == occurrences
    assert counts and set(counts.values()) == {1}, counts
    assert "127.0.0.1[" not in r.report


def test_watchdog_finishes_once_with_mail(lab):
    r = lab.run_korvanix(download_args(lab) + ["-timeout", "-1"], timeout=180)
    assert r.status == 255, r
    assert "\nOops..progress running too long, quit.\n" in r.stdout
    assert_finished(r, "Done.")
    assert r.findings_text.endswith("\n\nOops..progress timeout!")
    lab.wait_for_mail_sessions_to_end()  # a second mail would be stored by now
    mails = lab.mails()
    assert len(mails) == 1
    assert mails[0].subject == f"Korvanix 用户测试报告 [{r.report_id}]"
    assert mails[0].body == r.report.strip()


def wait_for_output(proc, text, timeout=60):
    deadline = time.time() + timeout
    while text not in proc.stdout_so_far():
        assert time.time() < deadline, proc.stdout_so_far()
        time.sleep(0.05)


@pytest.mark.parametrize("sig,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_interrupt_finishes_once_with_mail(lab, sig, status):
    lab.set_command_mode("ping", "hang")
    p = lab.spawn_korvanix(download_args(lab))
    wait_for_output(p, "Testing network condition ..")
    p.send_signal(sig)
    r = p.wait(180)
    assert r.status == status, r
    assert "\nOops..progress interrupted, quit.\n" in r.stdout
    assert_finished(r, "Done.")
    assert r.findings_text.endswith("\n\nOops..progress interrupted!")
    assert unannotated(r.report) == []
    lab.wait_for_mail_sessions_to_end()
    mails = lab.mails()
    assert len(mails) == 1
    assert mails[0].body == r.report.strip()


def test_second_ctrl_c_during_finishing_ends_at_once(lab):
    lab.set_command_mode("ping", "hang")
    lab.set_location_mode("silence")  # finishing now waits on lookups
    p = lab.spawn_korvanix(download_args(lab))
    wait_for_output(p, "Testing network condition ..")
    p.send_signal(signal.SIGINT)
    wait_for_output(p, "Oops..progress interrupted, quit.")
    p.send_signal(signal.SIGINT)
    r = p.wait(30)
    assert r.status == 130, r
    assert "Report ID:" not in r.stdout
    lab.wait_for_mail_sessions_to_end()
    assert lab.mails() == []


def test_stored_golden_report_twin_validates_and_matches_its_text():
    """The unit test's golden copies (src/tool/report/testdata) obey the schema and
    the figure rules every run is held to."""
    import json
    import report_twin
    from lab import REPO
    data = REPO / "src" / "tool" / "report" / "testdata"
    doc = json.loads((data / "golden_report.json").read_text(encoding="utf-8"))
    report_twin.check_twin((data / "golden_report.txt").read_text(encoding="utf-8"), doc)
