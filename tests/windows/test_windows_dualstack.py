"""korvanix.exe under Wine, a URL whose name has an IPv4 and an IPv6
address (127.0.0.1 and ::1, where the lab's nginx listens on both): the
run pings the name with the Windows forms `ping -4 -n 5` and `ping -6 -n 5`
and follows the general download with DOWNLOAD OVER IPV4 and OVER IPV6.
The name comes from a hosts file of the run's own, bound over /etc/hosts in
a mount namespace of the run alone (Wine's resolver reads the system's), so
the test needs root."""

import os
import shutil

import pytest

from report_twin import titles

NAME = "dual.wine.test"


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"), reason="needs root and unshare")
def test_a_name_with_both_families_is_fetched_over_each(lab, tmp_path):
    hosts = tmp_path / "hosts"
    hosts.write_text(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\t{NAME}\n::1\t{NAME}\n")
    # Wine's own ping takes four seconds a target: the stand-in answers.
    lab.stand_in("ping")
    url = lab.http_url("600000.bin", host=NAME)
    prefix = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts)]
    r = lab.run_korvanix(["-download", "-s", url], timeout=600, prefix=prefix)
    assert r.status == 0, r

    # The step's commands start side by side, so the stand-in sees them in
    # any order; the report writes their sections in the table's order.
    pings = [a for a in lab.command_args("ping") if a and a[-1] == NAME]
    assert sorted(pings) == [["-4", "-n", "5", NAME], ["-6", "-n", "5", NAME]]
    assert 0 < r.report.index(f"ping -4 -n 5 {NAME}") < r.report.index(f"ping -6 -n 5 {NAME}"), r.report
    found = titles(r.report)
    assert found.index("GENERAL DOWNLOAD") < found.index("DOWNLOAD OVER IPV4") < found.index("DOWNLOAD OVER IPV6")
    fetches = {f["title"]: f for f in r.report_json["findings"] if f["kind"] == "fetch"}
    assert fetches["DOWNLOAD OVER IPV4"]["family"] == "ipv4"
    assert fetches["DOWNLOAD OVER IPV4"]["peer"]["address"] == "127.0.0.1"
    assert fetches["DOWNLOAD OVER IPV6"]["family"] == "ipv6"
    assert fetches["DOWNLOAD OVER IPV6"]["peer"]["address"] == "::1"
    # A body under the bound is read whole, over each family.
    for title in ("DOWNLOAD OVER IPV4", "DOWNLOAD OVER IPV6"):
        assert fetches[title]["body_bytes"] == 600000, fetches[title]
        assert "stopped_at_bound_ms" not in fetches[title]
    assert "\r\n" in r.report
