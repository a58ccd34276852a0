#!/usr/bin/python3
"""Report annotation against the location stand-in: starts the stand-in on
loopback, runs build/bench/annotate_bench on reports of 1 and 10 MiB (by
default) full of repeated addresses, and checks with the stand-in's own
count that each distinct address was asked once per annotation.

Usage: bench/annotate_bench.py [--mib 1,10] [--distinct 50] [--rounds 5]
Needs the build (build/bench/annotate_bench, made with the program).
"""

import argparse
import json
import subprocess
import sys
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mib", default="1,10")
    ap.add_argument("--distinct", type=int, default=50)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=str(REPO / "build"))
    a = ap.parse_args()
    prog = Path(a.build) / "bench" / "annotate_bench"
    if not prog.exists():
        sys.exit(f"not built: {prog}")
    svc = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests/standins/location_service.py"), "--port", "0",
                            "--die-with-parent"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    try:
        line = svc.stdout.readline().decode()
        if not line.startswith("READY"):
            sys.exit("location stand-in did not start")
        port = int(line.split()[3])
        r = subprocess.run([str(prog), "--host", f"127.0.0.1:{port}", "--mib", a.mib,
                            "--distinct", str(a.distinct), "--rounds", str(a.rounds)])
        if r.returncode != 0:
            return r.returncode
        stats = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/_stats").read())
        counts = stats["counts"]
        sizes = len(a.mib.split(","))
        want = sizes * a.rounds  # one lookup per distinct address per annotation
        off = {ip: n for ip, n in counts.items() if n != want}
        print(f"location stand-in: {len(counts)} distinct addresses asked, "
              f"{stats['total']} lookups in {sizes * a.rounds} annotations"
              f" -> {'one lookup per distinct address each time' if not off and len(counts) == a.distinct else off}")
        return 0 if not off and len(counts) == a.distinct else 1
    finally:
        svc.terminate()
        svc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
