#!/usr/bin/python3
"""Time to the Report ID: `korvanix -download -s URL -upload -r` in the lab,
with stand-in commands that take as long as the real ones on a real network
(ping 4 s, traceroute 6 s, dig 0.1 s), measured from the start of the
program to the moment it prints "Report ID".

Two programs are run, in alternating order, several rounds each:
  before  a korvanix that runs the commands of a step one after another
          (--before: a build of the commit before they ran side by side)
  after   build/korvanix (or --after, or $KORVANIX_BIN)

and their reports are compared: the same sections in the same order, each
command section byte for byte the same (the timings and the random upload
names of the transfer sections differ from run to run anyway).

Usage: bench/commands_bench.py --before PATH [--after PATH] [--rounds 3] [--json FILE]
"""

import argparse
import json
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from lab import Lab  # noqa: E402
from benchlib import timed_commands  # noqa: E402

# Seconds each stand-in command takes before it prints, as the real ones do:
# ping -c 5 sends one request a second, traceroute -w 3 waits on silent hops.
# (Shell scripts, so that they take these times and not a Python start more.)
COMMAND_SECONDS = {"ping": 4, "traceroute": 6, "dig": 0.1}
BANNER_RE = re.compile(r"\n\n\[ >( *)(.*?)\1< \]\n")


def time_to_report_id(lab, binary, args, bin_dir):
    """Seconds from the start to "Report ID" on standard output, and the run."""
    lab.korvanix_bin_override = binary
    t0 = time.monotonic()
    p = lab.spawn_korvanix(args, env={"PATH": bin_dir})
    while "Report ID: " not in p.stdout_so_far():
        if p.proc.poll() is not None:
            break
        time.sleep(0.005)
    elapsed = time.monotonic() - t0
    r = p.wait(300)
    if r.status != 0 or "Report ID: " not in r.stdout:
        raise SystemExit(f"{binary}: the run failed: {r}")
    return elapsed, r


def command_sections(report):
    marks = list(BANNER_RE.finditer(report))
    out = []
    for i, m in enumerate(marks):
        end = marks[i + 1].start() if i + 1 < len(marks) else len(report)
        name = m.group(2)
        out.append((name, report[m.end():end] if name in ("PING", "TRACEROUTE", "DIG") else None))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True, help="korvanix that runs a step's commands one after another")
    ap.add_argument("--after", help="korvanix to measure (default: build/korvanix or $KORVANIX_BIN)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--json", help="also write the figures to this file")
    a = ap.parse_args()

    class BenchLab(Lab):
        korvanix_bin_override = None

        @property
        def korvanix_bin(self):
            return self.korvanix_bin_override or super().korvanix_bin

    with BenchLab() as lab, tempfile.TemporaryDirectory() as bin_dir:
        timed_commands(bin_dir, COMMAND_SECONDS)
        programs = {"before": str(Path(a.before).resolve()),
                    "after": str(Path(a.after).resolve()) if a.after else lab.korvanix_bin}
        for name, path in programs.items():
            if not Path(path).exists():
                sys.exit(f"{name}: {path} does not exist")
        args = ["-download", "-s", lab.http_url("600000.bin"), "-upload", "-r"]

        times = {"before": [], "after": []}
        reports = {}
        for i in range(a.rounds):
            order = ("before", "after") if i % 2 == 0 else ("after", "before")
            for name in order:
                secs, r = time_to_report_id(lab, programs[name], args, bin_dir)
                times[name].append(secs)
                reports[name] = r.report.replace(programs[name], "KORVANIX")
                print(f"round {i + 1} {name:<6} {secs:6.2f} s", flush=True)

        same = command_sections(reports["before"]) == command_sections(reports["after"])
        before, after = statistics.median(times["before"]), statistics.median(times["after"])
        print(f"\nkorvanix {' '.join(args[:1])} -s URL {' '.join(args[3:])}, commands: "
              + ", ".join(f"{c} {s} s" for c, s in COMMAND_SECONDS.items()))
        print(f"  before (one after another)  {before:6.2f} s to Report ID (median of {a.rounds})")
        print(f"  after  (side by side)       {after:6.2f} s to Report ID (median of {a.rounds})")
        print(f"  after / before              {after / before:6.2f}")
        print(f"  sections and command sections identical: {'yes' if same else 'NO'}")
        if a.json:
            Path(a.json).write_text(json.dumps({"before_s": times["before"], "after_s": times["after"],
                                                "ratio": after / before, "identical": same}, indent=1) + "\n")
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
