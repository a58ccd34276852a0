"""Certificate checks of korvanix.exe under Wine. Every rejection test gives
the program the lab's CA file (SSL_CERT_FILE): the chain then verifies and
only the fault under test can make the connection fail. The program's TLS is
OpenSSL's on Windows too, so Wine's lax Schannel plays no part."""

import pytest

from winlab import windows_root_store


def download(lab, url, env=None):
    r = lab.run_korvanix(["-download", "-s", url], timeout=300, env=env)
    assert r.status == 0, r
    return r.report


@pytest.fixture(scope="module")
def quiet_lab(shared_lab):
    # No command output needed here: stand-ins that print nothing.
    for name in ("ping", "tracert", "nslookup"):
        shared_lab.stand_in(name)
    return shared_lab


def test_a_server_the_ca_vouches_for_is_accepted(quiet_lab):
    report = download(quiet_lab, quiet_lab.https_url("600000.bin"))
    assert "Get Response error" not in report
    assert "200 OK" in report
    assert "Bytes read from body: 600000 bytes" in report


def assert_refused(report, reason):
    assert "\r\nGet Response error => " in report
    assert reason in report
    assert "> Status:" not in report


@pytest.mark.parametrize("which,reason", [
    ("other", "hostname mismatch"),
    ("expired", "certificate has expired"),
])
def test_wrong_name_or_expired_certificate_is_rejected(quiet_lab, which, reason):
    url = quiet_lab.other_https_url() if which == "other" else quiet_lab.expired_https_url()
    assert_refused(download(quiet_lab, url), reason)


def test_without_a_ca_file_the_windows_store_decides(quiet_lab):
    # The lab CA is in no Windows certificate store: the same server that
    # passes with the CA file is refused.
    report = download(quiet_lab, quiet_lab.https_url("600000.bin"), env={"SSL_CERT_FILE": None})
    assert_refused(report, "unable to get local issuer certificate")


@pytest.fixture
def lab_ca_in_windows_store(quiet_lab):
    windows_root_store("add", quiet_lab.ca_file)
    yield quiet_lab
    windows_root_store("remove", quiet_lab.ca_file)


def test_the_windows_certificate_store_is_trusted_without_a_ca_file(lab_ca_in_windows_store):
    # With the lab CA among the Windows roots, HTTPS and the mail's STARTTLS
    # both verify through the store.
    lab = lab_ca_in_windows_store
    n = len(lab.mails())
    r = lab.run_korvanix(["-download", "-s", lab.https_url("600000.bin")], timeout=300, env={"SSL_CERT_FILE": None})
    assert r.status == 0, r
    assert "\r\n> Status: 200 OK\r\n" in r.report
    assert "Send back report to zarvo...Done.\n" in r.stdout
    assert len(lab.wait_for_mails(n + 1)) == n + 1


def test_mail_to_a_server_with_a_wrong_certificate_is_not_sent(lab_other_smtp):
    lab = lab_other_smtp
    for name in ("ping", "tracert", "nslookup"):
        lab.stand_in(name)
    r = lab.run_korvanix(["-download", "-s", lab.http_url("600000.bin")], timeout=300)
    assert r.status == 0, r
    assert "Send back report to zarvo...Failed.\n" in r.stdout
    assert lab.mails() == []
    # The password never went over the refused connection.
    assert lab.smtp_auth_attempts() == []


@pytest.fixture
def lab_other_smtp():
    from winlab import WinLab
    with WinLab(smtp_cert="other") as lb:
        yield lb
