"""The diagnosis matrix of real software: rows of tests/e2e/test_real_*.py,
each one korvanix run in a client namespace of reallab.RealNet with the real
ping, traceroute and dig.

A row names the fault it makes (what the router does to its link, which
resolver and /etc/hosts it has, which URL it fetches) and the verdict it
expects. For every run of a row:

- the run ends by itself with the row's status (0, or 255 for a run its
  -timeout ended) and nothing crashed;
- the JSON twin's `verdict[0].code` is the row's code (or one of the
  row's codes, where a real network may rightly give either), the codes the
  row needs are there and those it rules out are not;
- every finding that another one in the verdict explains carries
  `because` naming it (CONSEQUENCES), and its SUMMARY line says "follows
  from CODE";
- the report's SUMMARY section opens with the first finding's line, and the
  console's first line after "Summary:" is the report's.

The rows of one file run side by side on one RealNet. Set
KORVANIX_REAL_DIAGNOSIS_TABLE=DIR to have the observed verdicts written as
DIR/<test file>.md (docs/diagnosis-matrix.md, "From real software").
"""

import os
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import reallab
import report_twin
from reallab import ADDR, ZONE
from test_diagnosis_matrix import CRASH_MARKS, console_summary, verdict_line

WWW = f"http://www.{ZONE}"
LOSS = ("local_loss", "path_loss", "packet_loss")
# Which findings another one explains: consequence -> the causes it may
# follow from (a prefix ending in "_" stands for every code it begins).
CONSEQUENCES = {
    "connect_slow": LOSS, "low_throughput": LOSS, "bufferbloat": LOSS, "transfer_broken": LOSS,
    "dns_private_answer": ("captive_portal",), "http_": ("captive_portal",),
    "tls_name_mismatch": ("dns_private_answer",), "tls_untrusted": ("dns_private_answer",),
    "far_node": ("dns_private_answer",),
    "connect_": ("proxy_required",), "no_response": ("proxy_required",),
}


def causes_of(code):
    for key, causes in CONSEQUENCES.items():
        if code == key or (key.endswith("_") and code.startswith(key)):
            return causes
    return ()


@dataclass
class Row:
    id: str
    code: object                  # the first code, or a tuple of the codes a real network may give first
    injects: str                  # the fault, in words (for the table)
    how: str                      # how the network makes it (for the table)
    url: str = f"{WWW}/600000.bin"
    args: tuple = ()
    hosts: dict = field(default_factory=dict)     # the client's /etc/hosts entries
    resolver: str = "dns"                         # ADDR key of the client's resolver
    setup: object = None                          # setup(client): rules on the router, a queue, ...
    settings: dict = field(default_factory=dict)  # korvanix settings replacing the network's
    env: dict = field(default_factory=dict)
    status: int = 0
    shows: tuple = ()             # values the first finding names
    present: tuple = ()           # codes the verdict must have besides the first
    absent: tuple = ()            # codes it must not have
    runs: int = 1
    long: bool = False            # started first, so that it overlaps the short rows

    @property
    def codes(self):
        return self.code if isinstance(self.code, tuple) else (self.code,)


@dataclass
class Outcome:
    row: Row
    result: object = None
    seconds: float = 0.0
    skipped: str = None
    error: str = None             # the run's report could not be read (its twin does not match it)


def run_rows(rows, tmp, big_files=(), workers=6):
    """Runs every row (each run in a client namespace of its own) side by
    side; returns {(row id, run): Outcome}."""
    why = reallab.problem()
    jobs = [(row, k) for row in sorted(rows, key=lambda r: not r.long) for k in range(row.runs)]
    if why:
        return {(row.id, k): Outcome(row, skipped=why) for row, k in jobs}
    with reallab.RealNet(tmp, big_files=big_files) as net:
        clients = {}
        for row, k in jobs:
            c = net.client(hosts=row.hosts, resolver=ADDR[row.resolver])
            if row.setup:
                row.setup(c)
            clients[(row.id, k)] = c

        def one(job):
            row, k = job
            start = time.time()
            try:
                r = net.run(clients[(row.id, k)], ["-download", "-s", row.url] + list(row.args),
                            Path(tmp) / f"{row.id}-{k}", settings=row.settings, env=row.env, timeout=300)
            except AssertionError as e:
                return Outcome(row, None, time.time() - start, error=f"{type(e).__name__}: {e}")
            return Outcome(row, r, time.time() - start)

        with ThreadPoolExecutor(max_workers=workers) as pool:
            got = dict(zip([(row.id, k) for row, k in jobs], pool.map(one, jobs)))
    if os.environ.get("KORVANIX_REAL_DIAGNOSIS_TABLE"):
        d = Path(os.environ["KORVANIX_REAL_DIAGNOSIS_TABLE"])
        d.mkdir(parents=True, exist_ok=True)
        write_table(d / f"{Path(tmp).name.rstrip('0123456789')}.md", rows, got)
    return got


def check(outcomes, row):
    for k in range(row.runs):
        o = outcomes[(row.id, k)]
        if o.skipped:
            pytest.skip(o.skipped)
        assert o.error is None, f"run {k + 1} of {row.runs}: {o.error}"
        check_run(row, o.result, f"run {k + 1} of {row.runs}")


def check_run(row, r, which):
    assert not r.timed_out, f"{which}: the run did not end: {r}"
    assert r.status == row.status, f"{which}: {r}\n{r.stdout[-2000:]}"
    for mark in CRASH_MARKS:
        assert mark not in r.stderr, r.stderr
    verdict = r.report_json.get("verdict")
    assert verdict, f"{which}: no verdict in the JSON twin: {sorted(r.report_json)}"
    codes = [v["code"] for v in verdict]
    first = verdict[0]
    assert first["code"] in row.codes, f"{which}: first finding: {verdict_line(first)}\nall: {'; '.join(codes)}"
    said = first["sentence"] + " " + first.get("evidence", "")
    for value in row.shows:
        assert value in said, (which, value, verdict_line(first))
    for code in row.present:
        assert code in codes, (which, code, codes)
    for code in row.absent:
        assert code not in codes, (which, code, [verdict_line(v) for v in verdict])
    # A consequence names its cause, when the cause is in the verdict.
    for v in verdict:
        causes = [c for c in causes_of(v["code"]) if c in codes]
        if causes:
            assert v.get("because") in causes, (which, v["code"], v.get("because"), codes)
    text = r.report.replace("\r\n", "\n")
    shown = report_twin.split_summary(text)[1]
    bare = report_twin.split_summary(report_twin._strip_locations(text, r.report_json))[1]
    assert bare[:1] == [verdict_line(first)], text[-1500:]
    assert console_summary(r.stdout)[:1] == shown[:1], r.stdout[-1500:]
    for v, line in zip(verdict, shown):
        if v.get("because"):
            assert f"follows from {v['because']}" in line, (which, line)


def write_table(path, rows, got):
    lines = ["| expected | fault | how the network makes it | first code observed | all codes | run |",
             "|---|---|---|---|---|---|"]
    cell = lambda t: t.replace("|", "\\|")  # noqa: E731
    for row in rows:
        firsts, alls, runs = [], [], []
        for k in range(row.runs):
            o = got[(row.id, k)]
            if o.skipped or o.error:
                firsts.append(f"skipped: {o.skipped}" if o.skipped else f"report unreadable: {o.error[:80]}")
                continue
            r = o.result
            verdict = r.report_json.get("verdict") if len(r.reports) == 1 else None
            if verdict:
                c = verdict[0]["code"]
                firsts.append(f"`{c}`" + ("" if c in row.codes else " (differs)"))
                alls.append(", ".join(v["code"] + (f" (because {v['because']})" if v.get("because") else "")
                                      for v in verdict))
            else:
                firsts.append("no verdict")
            runs.append(f"status {r.status}, {o.seconds:.0f} s")
        expected = " or ".join(f"`{c}`" for c in row.codes)
        lines.append(f"| {expected} | {cell(row.injects)} | {cell(row.how)} | {'; '.join(firsts)} | "
                     f"{cell('; '.join(alls))} | {'; '.join(runs)} |")
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


# --- what a row does to its link (setup(client)) ----------------------------------

def portal(target):
    """Every plain-HTTP connection of the client goes to `target` (DNAT of
    port 80 on the router), as a guest network's portal does."""
    def setup(c):
        c.router("-A", "PREROUTING", "-i", c.link, "-p", "tcp", "--dport", "80", "-j", "DNAT",
                 "--to-destination", f"{target}:80", table="nat")
    return setup


def no_outgoing_ping(c):
    """The gateway drops the client's echo requests (every ping is lost)."""
    c.router("-A", "FORWARD", "-i", c.link, "-p", "icmp", "--icmp-type", "echo-request", "-j", "DROP")


def only_proxy(c):
    """Only the proxy, the resolver and korvanix's own services get through
    the router; everything else the client sends is dropped."""
    for key in ("proxy", "dns") + reallab.LAB_SERVICES:
        c.router("-A", "FORWARD", "-i", c.link, "-d", ADDR[key], "-j", "ACCEPT")
    c.router("-A", "FORWARD", "-i", c.link, "-j", "DROP")


PING_LOSS_EVERY = 2   # of a host's echo replies every second one is lost: 2 of a ping's 5
TCP_LOSS = 0.1        # the rest of the traffic loses this share at random, each way


def _loss(c, sources, toward, away):
    """Echo replies from each of `sources` lose every PING_LOSS_EVERY-th
    (one counter per source, so each ping of 5 loses 2, whatever runs beside
    it); all other packets of the client's traffic are dropped at random
    (TCP_LOSS) in `toward` (to the client) and `away` (from it)."""
    for src in sources:
        c.router("-A", toward[0], *toward[1:], "-s", src, "-p", "icmp", "--icmp-type", "echo-reply",
                 "-m", "statistic", "--mode", "nth", "--every", str(PING_LOSS_EVERY), "--packet", "1",
                 "-j", "DROP", table="mangle")
    for chain in (toward, away):
        c.router("-A", chain[0], *chain[1:], "!", "-p", "icmp", "-m", "statistic", "--mode", "random",
                 "--probability", str(TCP_LOSS), "-j", "DROP", table="mangle")


def client_link_loss(c):
    """Loss on the client's own link: everything it reaches loses."""
    _loss(c, (reallab.PUBLIC, ADDR["www"], ADDR["origin"], ADDR["noping"]),
          ("POSTROUTING", "-o", c.link), ("PREROUTING", "-i", c.link))


def server_link_loss(c):
    """Loss on the server's link, for this client's traffic: the public
    host, on another link, loses nothing."""
    _loss(c, (ADDR["www"], ADDR["origin"]), ("FORWARD", "-i", "s0", "-d", c.address),
          ("FORWARD", "-o", "s0", "-s", c.address))


def public_link_loss(c):
    """Loss on the public host's link alone: neither the URL's host nor the
    origin loses, so the pings cannot place it."""
    _loss(c, (reallab.PUBLIC,), ("FORWARD", "-i", "p0", "-d", c.address), ("FORWARD", "-o", "p0", "-s", c.address))


def shaped(rate, latency, congestion=None, burst="32kb"):
    """A tbf queue toward the client on the router; the server's TCP toward
    it uses `congestion` (None: the namespace's default)."""
    def setup(c):
        c.shape(rate, latency, burst)
        if congestion:
            c.congestion(congestion)
    return setup


def both(*setups):
    def setup(c):
        for s in setups:
            s(c)
    return setup
