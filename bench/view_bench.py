#!/usr/bin/python3
"""korvanix-view on a folder of many reports, beside one jq process reading
the same files.

Generates N twins (10,000 by default) from the two golden twins, varied the
way a support folder is (report IDs, client and node addresses, providers,
regions, first codes, times, a few extra findings), then runs, several
rounds, in alternating order:

  build/korvanix-view DIR                       (every page and DIR/index.html)
  find DIR -name '*.json' -exec jq -c '.verdict[0].code' {} +

korvanix-view twice a round: with no page there yet ("new pages") and again
with every page in place. Prints the median wall time, CPU time and peak
resident memory (GNU time's %e, %U + %S and %M, from wait4; for find, its jq
children's included: the peak is the largest of them) of each, and the
ratios to jq. The files are read once before the first round, so every run
reads from the page cache.

Usage: bench/view_bench.py [--reports 10000] [--rounds 5] [--dir DIR] [--keep]
Needs the build (build/korvanix-view), jq and GNU time (scripts/setup).
"""

import argparse
import copy
import json
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path


REPO = Path(__file__).resolve().parents[1]
GOLDEN = [REPO / "src/tool/run/testdata/golden_run.json", REPO / "src/tool/report/testdata/golden_report.json"]
ID_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
PROVIDERS = ["ExampleNet", "OtherNet", "FarCable", "MetroFibre", "SkyMobile", "RuralLink"]
REGIONS = ["Northern", "Southern", "Eastern", "Western", "Capital", "Coast", "Highlands"]
CODES = [("none", "ok"), ("path_loss", "fault"), ("bufferbloat", "warning"), ("connect_slow", "warning"),
         ("dns_slow", "warning"), ("upload_corruption", "fault"), ("tls_failed", "fault")]


def vary(base, i, rnd):
    t = copy.deepcopy(base)
    rid = "".join(rnd.choice(ID_CHARS) for _ in range(16))
    t["id"] = rid
    client = f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}"
    node = f"203.0.113.{rnd.randrange(1, 255)}"
    provider, region = rnd.choice(PROVIDERS), rnd.choice(REGIONS)
    day = 1 + i % 28
    stamp = f"2027-02-{day:02d}T{rnd.randrange(24):02d}:{rnd.randrange(60):02d}:00.000+00:00"
    t["started"] = stamp
    if t.get("base") and isinstance(t["base"].get("local_addr"), dict):
        t["base"]["local_addr"] = {"address": client, "location": f"{region} City {provider}"}
    for f in t["findings"]:
        if f.get("kind") == "fetch" and f.get("peer"):
            f["peer"]["address"] = node
        if f.get("kind") == "fetch" and f.get("statistics"):
            f["statistics"]["average_speed_kib_per_s"] = rnd.randrange(10, 20000)
    t["locations"] = [{"address": client, "location": f"{region} City {provider}", "country": "Freedonia",
                       "region": region, "city": "City", "isp": provider}] + t["locations"][1:]
    code, severity = rnd.choice(CODES)
    first = {"code": code, "severity": severity, "sentence": f"Sentence of {code}.", "evidence": f"figure {i}"}
    t["verdict"] = [first] + t["verdict"][1:]
    return rid, t


def generate(directory, n):
    rnd = random.Random(22)
    bases = [json.loads(p.read_text()) for p in GOLDEN]
    total = 0
    for i in range(n):
        rid, t = vary(bases[i % len(bases)], i, rnd)
        text = json.dumps(t, indent=2, ensure_ascii=False) + "\n"
        (directory / f"korvanix.result.{rid}.json").write_text(text)
        total += len(text)
    return total


def timed(cmd, rss_file):
    """Wall time, peak memory (KiB) and CPU time (user + system, the
    program's and its children's) of `cmd`, all three from GNU time."""
    p = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(rss_file)] + list(cmd),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, err = p.communicate()
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({p.returncode}): {err.decode(errors='replace')[:500]}")
    wall, user, system, kib = Path(rss_file).read_text().split()[-4:]
    return float(wall), int(kib), float(user) + float(system)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reports", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--dir", help="folder for the twins (default: a new one under the system's temp folder)")
    ap.add_argument("--keep", action="store_true", help="keep the folder")
    ap.add_argument("--build", default=str(REPO / "build"))
    a = ap.parse_args()
    view = Path(a.build) / "korvanix-view"
    if not view.exists():
        sys.exit(f"not built: {view}")
    if not shutil.which("jq"):
        sys.exit("jq is missing (scripts/setup installs it)")
    work = Path(a.dir) if a.dir else Path(tempfile.mkdtemp(prefix="korvanix-view-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        size = generate(work, a.reports)
        print(f"{a.reports} twins, {size / a.reports / 1024:.1f} KiB each on average, in {work}")
        for p in work.iterdir():  # into the page cache
            p.read_bytes()
        rss = work.parent / f".{work.name}.rss"
        view_cmd = [str(view), str(work)]
        jq_cmd = ["find", str(work), "-name", "*.json", "-exec", "jq", "-c", ".verdict[0].code", "{}", "+"]
        names = ("fresh", "again", "jq")
        times = {n: [] for n in names}
        peaks = {n: [] for n in names}
        cpu = {n: [] for n in names}

        def run(name, cmd):
            t, kib, secs = timed(cmd, rss)
            times[name].append(t)
            peaks[name].append(kib)
            cpu[name].append(secs)

        for r in range(a.rounds):
            # "fresh": no page yet (removed, and the removal written out, before
            # the clock starts); "again": every page in place, as when support
            # draws a folder once more.
            for p in work.glob("*.html"):
                p.unlink()
            subprocess.run(["sync"], check=True)
            order = [("fresh", view_cmd), ("jq", jq_cmd)]
            if r % 2:
                order.reverse()
            for name, cmd in order:
                run(name, cmd)
            run("again", view_cmd)
            print(f"  round {r + 1}: " + ", ".join(
                f"{n} {times[n][-1]:.2f} s (cpu {cpu[n][-1]:.2f} s) {peaks[n][-1] / 1024:.1f} MiB" for n in names))
        rss.unlink(missing_ok=True)
        print(f"{'':28}{'median s':>10}{'cpu s':>8}{'peak MiB':>10}{'x jq':>7}")
        jq_median = statistics.median(times["jq"])
        for name, label in (("fresh", "korvanix-view, new pages"), ("again", "korvanix-view, pages there"),
                            ("jq", "find + jq")):
            med = statistics.median(times[name])
            print(f"{label:28}{med:10.2f}{statistics.median(cpu[name]):8.2f}{max(peaks[name]) / 1024:10.1f}"
                  f"{med / jq_median:7.2f}")
        for name in ("fresh", "again"):
            ratios = [v / j for v, j in zip(times[name], times["jq"])]
            print(f"time ratio korvanix-view ({name}) / jq per round: {', '.join(f'{x:.2f}' for x in ratios)}"
                  "; target <= 1.0")
        return 0
    finally:
        if not a.keep and not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
