#!/usr/bin/python3
"""The stand-ins' own ceilings, measured with wrk (a load generator in C that
is far faster than either client), so that the benchmarks beside curl show
the tool, not the server:

  nginx      GET of a 100 MiB file, 1 connection and 4, http and https
  upload     256 KiB make-block requests (the resumable upload's chunk
             size), 1 connection and 4; one 100 MiB multipart form, 1
             connection (the stand-in runs with --discard, as in
             bench/upload_bench.py)
  location   lookups, 1 connection (report finishing asks one at a time)

Each figure is wrk's over --seconds (5): MB/s of body bytes moved, or
requests per second.

Usage: bench/ceilings.py [--seconds 5]
Needs wrk (Debian package wrk).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "standins"))

from lab import Lab  # noqa: E402
from upload_service import make_token  # noqa: E402

MIB = 1 << 20


def wrk(url, conns, seconds, script=None):
    cmd = ["wrk", "-t", str(min(conns, 2)), "-c", str(conns), "-d", f"{seconds}s", "--latency"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([0-9.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed requests\n{out}")
    return rps


def post_script(path, body_file, headers):
    """A wrk script that POSTs the bytes of body_file."""
    lines = [f'local f = io.open("{body_file}", "rb")', "wrk.body = f:read(\"*a\")", "f:close()",
             'wrk.method = "POST"']
    for k, v in headers.items():
        lines.append(f'wrk.headers["{k}"] = "{v}"')
    Path(path).write_text("\n".join(lines) + "\n")
    return str(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=int, default=5)
    a = ap.parse_args()
    s = a.seconds
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with Lab(down={"smtp"}) as lab, tempfile.TemporaryDirectory(dir=shm) as work:
        name = lab.big_file(100 * MIB)
        print(f"stand-in ceilings (wrk, {s} s each)")
        for scheme in ("http", "https"):
            url = lab.http_url(name) if scheme == "http" else lab.https_url(name)
            for c in (1, 4):
                rps = wrk(url, c, s)
                print(f"  nginx {scheme:<5} 100 MiB GET, {c} conn   {rps * 100 * MIB / 1e6:7.0f} MB/s")

        # The upload stand-in, keeping no data, as the upload benchmark runs it.
        lab.stop_service("upload")
        lab.services["upload"].port = 0
        store = Path(work) / "store"
        store.mkdir()
        svc = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests/standins/upload_service.py"), "--port", "0",
                                "--store", str(store), "--discard", "--key", f"{lab.access_key}:{lab.secret_key}",
                                "--bucket", "garbage", "--die-with-parent"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            port = int(svc.stdout.readline().decode().split()[3])
            base = f"http://127.0.0.1:{port}"
            token = make_token(lab.access_key, lab.secret_key, "garbage", int(time.time()) + 7200)
            chunk = Path(work) / "chunk.bin"
            chunk.write_bytes(os.urandom(262144))
            script = post_script(Path(work) / "chunk.lua", chunk, {
                "Authorization": f"UpToken {token}", "Content-Type": "application/octet-stream"})
            for c in (1, 4):
                rps = wrk(f"{base}/mkblk/262144", c, s, script)
                print(f"  upload 256 KiB make-block, {c} conn  {rps * 262144 / 1e6:7.0f} MB/s ({rps:.0f} requests/s)")
            boundary = "b" * 60
            form = Path(work) / "form.bin"
            with open(form, "wb") as f:
                f.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n{token}".encode())
                f.write(f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nceiling".encode())
                f.write(f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ceiling\"\r\n"
                        "Content-Type: application/octet-stream\r\n\r\n".encode())
                for _ in range(100):
                    f.write(os.urandom(MIB))
                f.write(f"\r\n--{boundary}--\r\n".encode())
            script = post_script(Path(work) / "form.lua", form, {
                "Content-Type": f"multipart/form-data; boundary={boundary}"})
            rps = wrk(base + "/", 1, max(s, 5), script)
            print(f"  upload 100 MiB form, 1 conn          {rps * form.stat().st_size / 1e6:7.0f} MB/s")
        finally:
            svc.terminate()
            svc.wait(10)

        rps = wrk(f"http://{lab.service('location').hostport}/service/getIpInfo.php?ip=127.0.0.1", 1, s)
        print(f"  location lookups, 1 conn             {rps:7.0f} lookups/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
