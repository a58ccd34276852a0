"""The diagnosis matrix of real software, names: dnsmasq answers the lab's
zone, unbound gives SERVFAIL, a resolver address drops every query, a
hosts-file name the resolver does not know, a portal whose DNS answers every
name with its own private address. See realmatrix.py and reallab.py."""

import pytest

from reallab import ADDR, ZONE
from realmatrix import Row, check, run_rows

ROWS = [
    Row("nxdomain", "dns_failure", "the URL's name does not exist",
        f"dnsmasq answers NXDOMAIN for gone.{ZONE} (a name of its zone it does not have)",
        url=f"http://gone.{ZONE}/600000.bin", shows=(f"gone.{ZONE}", "NXDOMAIN")),
    Row("servfail", "dns_failure", "the resolver fails for the name's zone",
        "the client's resolver is unbound, which forwards broken.test to dnsmasq; dnsmasq refuses that zone, so "
        "unbound answers SERVFAIL", url="http://files.broken.test/600000.bin", resolver="unbound",
        shows=("files.broken.test", "SERVFAIL")),
    Row("refused", "dns_failure", "the resolver refuses the name",
        "dnsmasq (no upstream) answers REFUSED for a zone outside its own",
        url="http://files.refused.example/600000.bin", shows=("files.refused.example", "REFUSED")),
    Row("resolver_unreachable", "resolver_unreachable", "the resolver does not answer",
        f"the client's resolv.conf names {ADDR['dead-dns']}, where the server namespace drops every DNS packet",
        resolver="dead-dns", shows=(f"www.{ZONE}",), long=True),
    Row("private_answer", "dns_private_answer", "the DNS answers the name with a private address",
        f"dnsmasq answers private.{ZONE} with {ADDR['private']}, where nginx serves the file",
        url=f"http://private.{ZONE}/600000.bin", shows=(ADDR["private"],)),
    Row("dns_mismatch", "dns_mismatch", "the name is in the hosts file, not in DNS",
        f"the client's /etc/hosts maps mirror.{ZONE} to {ADDR['www']}; dnsmasq says NXDOMAIN",
        url=f"http://mirror.{ZONE}/600000.bin", hosts={f"mirror.{ZONE}": ADDR["www"]},
        shows=(f"mirror.{ZONE}",)),
    Row("portal_dns", "captive_portal", "a portal that hijacks DNS",
        f"the client's resolver ({ADDR['portal-dns']}, dnsmasq) answers every name with {ADDR['hijacked']}, whose "
        f"nginx answers 302 to http://login.{ZONE}/login.html, a login page",
        resolver="portal-dns", present=("dns_private_answer",), shows=(f"login.{ZONE}",)),
]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_rows(ROWS, tmp_path_factory.mktemp("real_dns"))


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_real_row(outcomes, row):
    check(outcomes, row)
