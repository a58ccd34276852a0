#!/usr/bin/python3
"""Peak memory and throughput of `korvanix -download` on a 1 GiB body.

Starts the lab (nginx on loopback, stand-in services and commands), makes a
1 GiB file, and in the same run measures:

  curl        curl -o /dev/null on the file (the reference throughput)
  korvanix    korvanix -download -s URL (body counted and discarded)
  korvanix -o korvanix -download -s URL -o FILE (body saved)

For the korvanix runs it prints the peak resident memory that the kernel
reports for the finished process (GNU time's %M; the network commands
it runs are one-line shell scripts here, far smaller than korvanix, so the
figure is korvanix's own) and the
throughput of the general download: 1 GiB over the time from the console
line "Testing download .." to "Send back report to zarvo...", which spans
the general download and the two-byte range download.

Usage: bench/download_memory.py [--size BYTES] [--keep]
Needs a built korvanix (build/korvanix or $KORVANIX_BIN) and curl.
Exits non-zero when a download fails or the peak exceeds --limit-mib (64).
"""

import argparse
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from lab import Lab  # noqa: E402
from benchlib import peak_popen, read_peak_kib, tiny_commands  # noqa: E402

MIB = 1 << 20


def run_curl(url):
    out = subprocess.run(["curl", "-s", "-S", "-o", "/dev/null", "--noproxy", "*",
                          "-w", "%{size_download} %{time_total}", url],
                         check=True, capture_output=True, text=True).stdout
    size, total = out.split()
    return int(size), float(total)


def run_korvanix(lab, url, extra_args, bin_dir):
    args = [lab.korvanix_bin, "-download", "-timeout", "30", "-s", url, *extra_args]
    cwd = lab.new_workdir()
    env = lab.korvanix_env({"PATH": bin_dir})
    rss_file = Path(cwd) / "peak.kib"
    proc = peak_popen(args, rss_file, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                      stdin=subprocess.DEVNULL)
    marks = {}
    lines = []
    for raw in proc.stdout:
        line = raw.decode("utf-8", "replace")
        lines.append(line)
        now = time.monotonic()
        if line.startswith("Testing download .."):
            marks["start"] = now
        if line.startswith("Send back report to zarvo..."):
            marks["end"] = now
    status = proc.wait()
    report = "".join(p.read_text(errors="replace") for p in Path(cwd).glob("korvanix.result.*.txt"))
    return {
        "status": status,
        "peak_kib": read_peak_kib(rss_file),
        "seconds": marks.get("end", 0) - marks.get("start", 0),
        "stdout": "".join(lines),
        "report": report,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=1 << 30, help="body size in bytes (default 1 GiB)")
    ap.add_argument("--limit-mib", type=int, default=64, help="fail when the peak exceeds this")
    ap.add_argument("--keep", action="store_true", help="keep the lab directory")
    a = ap.parse_args()

    if not Path(Lab().korvanix_bin).exists():
        sys.exit("korvanix is not built: build it first or set KORVANIX_BIN")

    with Lab(down={"location"}, keep=a.keep) as lab:
        print(f"making a {a.size} byte file ...", flush=True)
        name = lab.big_file(a.size)
        url = lab.http_url(name)
        failed = False

        size, secs = run_curl(url)
        print(f"{'curl -o /dev/null':<24} {'-':>10} {size / MIB / secs:9.1f} MiB/s  ({secs:.2f} s)")
        if size != a.size:
            print(f"  curl read {size} bytes, expected {a.size}")
            failed = True

        with tempfile.TemporaryDirectory(dir=lab.dir) as tmp, tempfile.TemporaryDirectory() as bin_dir:
            tiny_commands(bin_dir)
            out = Path(tmp) / "saved.bin"
            for label, extra in (("korvanix -download", []), ("korvanix -download -o", ["-o", str(out)])):
                r = run_korvanix(lab, url, extra, bin_dir)
                rate = a.size / MIB / r["seconds"] if r["seconds"] > 0 else float("nan")
                print(f"{label:<24} {r['peak_kib'] / 1024:7.1f} MiB {rate:9.1f} MiB/s  ({r['seconds']:.2f} s)"
                      "  peak RSS, throughput")
                got = re.search(r"Bytes read from body: (\d+) bytes", r["report"])
                if r["status"] != 0 or not got or int(got.group(1)) != a.size:
                    print(f"  download failed: status {r['status']}, report says "
                          f"{got.group(0) if got else 'no body count'}")
                    failed = True
                if r["peak_kib"] > a.limit_mib * 1024:
                    print(f"  peak resident memory above {a.limit_mib} MiB")
                    failed = True
                if extra:
                    # With -o the range download replaces the file: 2 bytes.
                    if not out.exists() or out.stat().st_size != 2:
                        print("  the output file does not hold the range download's 2 bytes")
                        failed = True
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
