#!/usr/bin/python3
"""Time to the Report ID of a healthy dual-stack run beside the same run
with IPv4 only: `korvanix -download -s http://dual.lab.test/big-N.bin` in
two client namespaces of the lab of real software (tests/e2e/reallab.py),
one whose hosts file gives dual.lab.test an A and an AAAA entry (the run
then pings over each family and fetches over each after the general
download), one that gives it the A entry alone. Same file, same server,
same real commands; the rounds alternate, and the medians and their ratio
are printed. Needs root and what reallab.problem() names.

    bench/dualstack_bench.py [--rounds 5] [--mib 6] [--rate 100mbit]
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import reallab  # noqa: E402
from reallab import ADDR, DUAL_V6, ZONE  # noqa: E402


def time_to_report_id(net, client, args, work, env):
    """Seconds from the start to "Report ID" on standard output."""
    work.mkdir(parents=True)
    e = net.lab.row_env(work, net.settings())
    e.pop("KORVANIX_STANDIN_CMD_DIR", None)
    e.update({"PATH": reallab.REAL_PATH, "SSL_CERT_FILE": str(net.ca_dir / "ca.crt")})
    e.update(env)
    t0 = time.monotonic()
    p = net.lab.spawn_korvanix(args, env=e, cwd=work, prefix=client.prefix())
    while "Report ID: " not in p.stdout_so_far():
        if p.proc.poll() is not None:
            break
        time.sleep(0.005)
    elapsed = time.monotonic() - t0
    r = p.wait(300)
    if r.status != 0 or "Report ID: " not in r.stdout:
        raise SystemExit(f"the run failed: {r}")
    return elapsed, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--mib", type=int, default=6, help="the file's size")
    ap.add_argument("--rate", default="100mbit", help="tbf rate toward each client (both families)")
    a = ap.parse_args()
    why = reallab.problem()
    if why:
        raise SystemExit(f"cannot run: {why}")
    size = a.mib << 20
    url = f"http://dual.{ZONE}/big-{size}.bin"
    name = f"dual.{ZONE}"
    with tempfile.TemporaryDirectory() as tmp, reallab.RealNet(tmp, big_files=(size,)) as net:
        clients = {"dual-stack": net.client(hosts={name: (ADDR["dual"], DUAL_V6)}),
                   "IPv4 only": net.client(hosts={name: ADDR["dual"]})}
        for c in clients.values():
            c.shape(a.rate, "20ms")
        times = {k: [] for k in clients}
        for n in range(a.rounds):
            for kind, c in clients.items():
                s, r = time_to_report_id(net, c, ["-download", "-s", url], Path(tmp) / f"{kind}-{n}".replace(" ", "-"), {})
                sections = "DOWNLOAD OVER IPV6" in r.report
                if sections != (kind == "dual-stack"):
                    raise SystemExit(f"{kind}: the comparison sections are {'there' if sections else 'missing'}")
                times[kind].append(s)
        med = {k: statistics.median(v) for k, v in times.items()}
        ratios = [d / v for d, v in zip(times["dual-stack"], times["IPv4 only"])]
        print(f"file {a.mib} MiB, tbf {a.rate} toward each client, {a.rounds} rounds")
        for k, v in times.items():
            print(f"  {k:<11} {med[k]:6.2f} s to Report ID (median; rounds {', '.join(f'{x:.2f}' for x in v)})")
        print(f"  ratio       {statistics.median(ratios):6.2f} x (median of the per-round ratios)")


if __name__ == "__main__":
    main()
