#!/usr/bin/python3
"""Download throughput and peak memory: `korvanix -download` beside curl.

Starts the lab (nginx on loopback with big files, the other stand-ins) and,
for each body size and scheme, runs in turn, several rounds (the order
alternates from round to round):

  curl      curl -s -o /dev/null --http1.1 URL
  korvanix  korvanix -download -s URL (the general download; the body is
            counted and dropped, as curl drops it)

Throughput is taken where both clients are measured alike: nginx's own
$request_time of the body's GET (from the request to the last byte handed
to the socket), so korvanix's other work (commands, base information,
finishing) and process start-up count for neither. Peak memory is the
ru_maxrss of the finished process (GNU time's %M). Each round gives a ratio
korvanix/curl of both; the table shows the medians of the rounds and the
median of the per-round ratios (the machine is shared and noisy: ratios
from the same round are the figures to trust).

Usage: bench/download_bench.py [--sizes-mib 100,1024] [--schemes http,https]
                               [--rounds 5] [--json FILE]
Needs build/korvanix (or $KORVANIX_BIN), curl and /usr/bin/time.
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from lab import Lab  # noqa: E402
from benchlib import peak_popen, read_peak_kib, tiny_commands  # noqa: E402

MIB = 1 << 20


def body_entry(lab, seen, name, agent_prefix):
    """The nginx log entry of the newest full GET of `name` by this agent."""
    entries = lab.nginx_log()[seen:]
    got = [e for e in entries if e["uri"].endswith("/" + name) and not e.get("range")
           and e.get("user_agent", "").startswith(agent_prefix) and e["method"] == "GET"]
    if not got:
        raise RuntimeError(f"no log entry for {agent_prefix} {name}: {entries[-3:]}")
    return got[-1]


def run_curl(lab, url, https):
    cmd = ["curl", "-s", "-S", "-o", "/dev/null", "--http1.1", "--noproxy", "*",
           "-w", "%{size_download} %{time_total}"]
    if https:
        cmd += ["--cacert", str(lab.ca_file)]
    rss_file = Path(lab.dir) / "curl.rss"
    proc = peak_popen(cmd + [url], rss_file, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.wait()
    rss = read_peak_kib(rss_file)
    if proc.returncode != 0:
        raise RuntimeError(f"curl failed: {err}")
    size, total = out.split()
    return int(size), float(total), rss


def run_korvanix(lab, url, bin_dir):
    cwd = lab.new_workdir()
    env = lab.korvanix_env({"PATH": bin_dir})
    rss_file = Path(lab.dir) / "korvanix.rss"
    proc = peak_popen([lab.korvanix_bin, "-download", "-timeout", "30", "-s", url], rss_file, cwd=cwd, env=env,
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.wait()
    rss = read_peak_kib(rss_file)
    if proc.returncode != 0:
        raise RuntimeError(f"korvanix ended with {proc.returncode}")
    return rss


def measure(lab, name, size, https, bin_dir, rounds):
    url = lab.https_url(name) if https else lab.http_url(name)
    rows = []
    for r in range(rounds):
        order = ("curl", "korvanix") if r % 2 == 0 else ("korvanix", "curl")
        got = {}
        for who in order:
            seen = len(lab.nginx_log())
            if who == "curl":
                n, total, rss = run_curl(lab, url, https)
                if n != size:
                    raise RuntimeError(f"curl read {n} bytes of {size}")
                e = body_entry(lab, seen, name, "curl/")
                got["curl"] = {"rss": rss, "secs": e["request_time"], "client_secs": total}
            else:
                rss = run_korvanix(lab, url, bin_dir)
                e = body_entry(lab, seen, name, "Korvanix/")
                if e["body_bytes"] != size or e["status"] != 200:
                    raise RuntimeError(f"korvanix's GET: status {e['status']}, {e['body_bytes']} bytes")
                got["korvanix"] = {"rss": rss, "secs": e["request_time"]}
        rows.append(got)
    return rows


def mbps(size, secs):
    return size / 1e6 / secs if secs > 0 else float("inf")


def summary(size, rows):
    c_rate = [mbps(size, r["curl"]["secs"]) for r in rows]
    k_rate = [mbps(size, r["korvanix"]["secs"]) for r in rows]
    c_rss = [r["curl"]["rss"] / 1024 for r in rows]
    k_rss = [r["korvanix"]["rss"] / 1024 for r in rows]
    return {
        "curl_mbps": statistics.median(c_rate),
        "korvanix_mbps": statistics.median(k_rate),
        "rate_ratio": statistics.median(k / c for k, c in zip(k_rate, c_rate)),
        "curl_peak_mib": statistics.median(c_rss),
        "korvanix_peak_mib": statistics.median(k_rss),
        "rss_ratio": statistics.median(k / c for k, c in zip(k_rss, c_rss)),
        "curl_client_mbps": statistics.median(mbps(size, r["curl"]["client_secs"]) for r in rows),
        "rounds": len(rows),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes-mib", default="100,1024")
    ap.add_argument("--schemes", default="http,https")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--json", help="also write the figures to this file")
    a = ap.parse_args()
    if not Path(Lab().korvanix_bin).exists():
        sys.exit("korvanix is not built: build it first or set KORVANIX_BIN")

    results = []
    # Location and mail down: finishing fails at once and sends nothing.
    with Lab(down={"location", "smtp"}) as lab, tempfile.TemporaryDirectory() as bin_dir:
        tiny_commands(bin_dir)
        print(f"{'size':>8} {'scheme':<6} {'curl MB/s':>10} {'korvanix MB/s':>14} {'ratio':>6} "
              f"{'curl peak':>10} {'korvanix peak':>14} {'ratio':>6}   (medians of {a.rounds} rounds)")
        for size_mib in (int(s) for s in a.sizes_mib.split(",")):
            size = size_mib * MIB
            name = lab.big_file(size)
            # Warm the page cache and the connection paths once.
            run_curl(lab, lab.http_url(name), False)
            for scheme in a.schemes.split(","):
                rows = measure(lab, name, size, scheme == "https", bin_dir, a.rounds)
                s = summary(size, rows)
                s.update({"size_mib": size_mib, "scheme": scheme})
                results.append(s)
                print(f"{size_mib:>5} MiB {scheme:<6} {s['curl_mbps']:>10.0f} {s['korvanix_mbps']:>14.0f} "
                      f"{s['rate_ratio']:>6.2f} {s['curl_peak_mib']:>6.1f} MiB {s['korvanix_peak_mib']:>10.1f} MiB "
                      f"{s['rss_ratio']:>6.2f}", flush=True)
    if a.json:
        Path(a.json).write_text(json.dumps(results, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
