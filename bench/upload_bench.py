#!/usr/bin/python3
"""Upload throughput and peak memory: `korvanix -upload` beside curl.

Starts the upload stand-in on loopback (--discard: it checks every token and
CRC-32 but keeps no bytes, so it is far from being the limit; see
bench/standin_ceiling.py), makes a file of --size-mib MiB in memory
(/dev/shm) and runs, several rounds, in alternating order:

  form        korvanix -upload -f FILE
              vs curl -X POST -T BODY: the same multipart body (token, key,
              file part) prebuilt in a file and streamed by curl
  resumable   korvanix -upload -r -f FILE (4 MiB blocks of 256 KiB chunks,
              4 workers)
              vs curl posting the file's 256 KiB chunks as make-block
              requests over reused connections, one after the other and
              4 at a time (-Z --parallel-max 4); the better of the two
              is the peer

Throughput is measured alike for both, at the service: from the arrival of
the first request to the end of the last one (the log's "time" and
"done"). korvanix's own "Time Elapesed" (token, requests and make-file) is
shown beside it. Peak memory is GNU time's %M (peak resident set) of the
finished process.

Usage: bench/upload_bench.py [--size-mib 100] [--rounds 5] [--json FILE]
Needs build/korvanix (or $KORVANIX_BIN), curl and /usr/bin/time.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "standins"))

from upload_service import make_token  # noqa: E402
from benchlib import peak_popen, read_peak_kib, split_chunks, tiny_commands, write_form_body  # noqa: E402

AK, SK, BUCKET = "BenchAK", "BenchSecret", "garbage"
CHUNK = 262144
PYTHON = "/usr/bin/python3"


class Service:
    def __init__(self, work):
        self.log = Path(work) / "upload.jsonl"
        store = Path(work) / "store"
        store.mkdir()
        self.proc = subprocess.Popen(
            [PYTHON, str(REPO / "tests/standins/upload_service.py"), "--port", "0", "--store", str(store),
             "--discard", "--log", str(self.log), "--key", f"{AK}:{SK}", "--bucket", BUCKET, "--die-with-parent"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("READY"):
            self.proc.kill()
            raise SystemExit("upload stand-in did not start")
        self.port = int(line.split()[3])
        self.base = f"http://127.0.0.1:{self.port}"

    def entries(self):
        return [json.loads(l) for l in self.log.read_text().splitlines() if l.strip()]

    def reset(self):
        urllib.request.urlopen(urllib.request.Request(self.base + "/_admin/reset", data=b"{}")).read()
        self.log.write_text("")

    def span(self, size):
        """Seconds from the first request's arrival to the last one's end,
        and whether every request succeeded."""
        es = self.entries()
        if not es:
            raise RuntimeError("the service saw no request")
        ok = all(e["status"] == 200 for e in es)
        data = sum(e["body_length"] for e in es if e.get("op") in ("mkblk", "bput", "form"))
        if data < size:
            raise RuntimeError(f"the service received {data} of {size} bytes")
        return max(e["done"] for e in es) - min(e["time"] for e in es), ok

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def korvanix_env(work, port, bin_dir):
    conf = Path(work) / "korvanix.conf"
    # Every other service on a closed port: base information and mail fail at once.
    conf.write_text(
        "public_ip_host = 127.0.0.1:9\nresolver_echo_domain = localhost:9\nip_location_host = 127.0.0.1:9\n"
        "origin_download_host = 127.0.0.1:9\npublic_ping_host = localhost\n"
        f"upload_host = 127.0.0.1:{port}\ndefault_access_key = {AK}\ndefault_secret_key = {SK}\n"
        "smtp_server = 127.0.0.1\nsmtp_port = 9\nsmtp_user = bench@localhost\nmail_to = support@localhost\n")
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"KORVANIX_CONFIG": str(conf), "PATH": bin_dir, "LC_ALL": "C.UTF-8"})
    return env


def run_korvanix(bin_path, args, env, cwd):
    for old in Path(cwd).glob("korvanix.result.*.txt"):
        old.unlink()
    rss_file = Path(cwd) / "korvanix.rss"
    proc = peak_popen([bin_path] + args, rss_file, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    status, rss = proc.wait(), read_peak_kib(rss_file)
    report = "".join(p.read_text(errors="replace") for p in Path(cwd).glob("korvanix.result.*.txt"))
    if status != 0 or "\nUpload OK: " not in report:
        m = re.search(r"Upload Error => [^\n]*", report)
        raise RuntimeError(f"korvanix upload failed (status {status}): {m.group(0) if m else 'no outcome'}")
    own = int(re.search(r"Time Elapesed: (\d+) ms", report).group(1)) / 1000
    return rss, own


def run_curl(args, rss_file):
    proc = peak_popen(["curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "--noproxy", "*"] + args, rss_file,
                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read().decode()
    status, rss = proc.wait(), read_peak_kib(rss_file)
    if status != 0:
        raise RuntimeError(f"curl failed: {err}")
    return rss


def build_inputs(work, size_mib):
    data = Path(work) / "data.bin"
    with open(data, "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(1 << 20))
    token = make_token(AK, SK, BUCKET, int(time.time()) + 7200)
    boundary = "".join(f"{b:02x}" for b in os.urandom(30))
    form = Path(work) / "form.bin"
    key = "bench_curl_form"
    write_form_body(form, data, boundary, [("token", token), ("key", key)], key)
    chunks = split_chunks(data, Path(work) / "chunks", CHUNK)
    return data, token, boundary, form, chunks


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size-mib", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--json", help="also write the figures to this file")
    a = ap.parse_args()
    bin_path = os.environ.get("KORVANIX_BIN") or str(REPO / "build" / "korvanix")
    if not Path(bin_path).exists():
        sys.exit(f"korvanix is not built: {bin_path}")
    size = a.size_mib << 20
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None

    with tempfile.TemporaryDirectory(prefix="korvanix-upload-bench-", dir=shm) as work, \
            tempfile.TemporaryDirectory() as bin_dir:
        tiny_commands(bin_dir)
        data, token, boundary, form, chunks = build_inputs(work, a.size_mib)
        svc = Service(work)
        env = korvanix_env(work, svc.port, bin_dir)
        run_dir = Path(work) / "run"
        run_dir.mkdir()
        chunk_args = ["-H", f"Authorization: UpToken {token}", "-H", "Content-Type: application/octet-stream"]
        for c in chunks:
            chunk_args += ["-X", "POST", "-T", str(c), f"{svc.base}/mkblk/{CHUNK}"]
        # "-T FILE URL/" makes curl append the file's name to the URL's path;
        # --request-target keeps the request at the root, as the form goes.
        cases = {
            "form": {
                "korvanix": ["-upload", "-timeout", "30", "-f", str(data)],
                "curl": {"curl -T": ["-X", "POST", "-H", f"Content-Type: multipart/form-data; boundary={boundary}",
                                     "-T", str(form), "--request-target", "/", svc.base + "/"]},
            },
            "resumable": {
                "korvanix": ["-upload", "-r", "-timeout", "30", "-f", str(data)],
                "curl": {"curl chunks": chunk_args,
                         "curl chunks -Z 4": ["-Z", "--parallel-max", "4"] + chunk_args},
            },
        }
        results = []
        try:
            print(f"{a.size_mib} MiB, {a.rounds} rounds, medians; MB/s at the service")
            for name, case in cases.items():
                runs = []
                for r in range(a.rounds):
                    got = {}
                    peers = list(case["curl"].items())
                    order = [("korvanix", case["korvanix"])] + peers
                    if r % 2:
                        order.reverse()
                    for who, args in order:
                        svc.reset()
                        if who == "korvanix":
                            rss, own = run_korvanix(bin_path, args, env, run_dir)
                        else:
                            rss, own = run_curl(args, Path(work) / "curl.rss"), None
                        secs, ok = svc.span(size)
                        if not ok:
                            raise RuntimeError(f"{who}: the service refused a request")
                        got[who] = {"mbps": size / 1e6 / secs, "rss": rss / 1024, "own": own}
                    runs.append(got)
                peer_names = list(case["curl"])
                # The peer of a round: the better curl mode of that round.
                best = [max(peer_names, key=lambda p: g[p]["mbps"]) for g in runs]
                s = {"case": name, "size_mib": a.size_mib, "rounds": a.rounds}
                s["korvanix_mbps"] = statistics.median(g["korvanix"]["mbps"] for g in runs)
                s["korvanix_own_mbps"] = statistics.median(size / 1e6 / g["korvanix"]["own"] for g in runs)
                s["korvanix_peak_mib"] = statistics.median(g["korvanix"]["rss"] for g in runs)
                for p in peer_names:
                    s[f"{p} mbps"] = statistics.median(g[p]["mbps"] for g in runs)
                    s[f"{p} peak_mib"] = statistics.median(g[p]["rss"] for g in runs)
                s["rate_ratio"] = statistics.median(g["korvanix"]["mbps"] / g[b]["mbps"] for g, b in zip(runs, best))
                s["rss_ratio"] = statistics.median(g["korvanix"]["rss"] / g[b]["rss"] for g, b in zip(runs, best))
                results.append(s)
                print(f"{name}:")
                print(f"  korvanix          {s['korvanix_mbps']:7.0f} MB/s  peak {s['korvanix_peak_mib']:6.1f} MiB"
                      f"   (its own Time Elapesed: {s['korvanix_own_mbps']:.0f} MB/s)")
                for p in peer_names:
                    print(f"  {p:<17} {s[p + ' mbps']:7.0f} MB/s  peak {s[p + ' peak_mib']:6.1f} MiB")
                print(f"  ratio korvanix / better curl: throughput {s['rate_ratio']:.2f}, peak memory "
                      f"{s['rss_ratio']:.2f}", flush=True)
        finally:
            svc.stop()
        if a.json:
            Path(a.json).write_text(json.dumps(results, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
