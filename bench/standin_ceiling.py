#!/usr/bin/python3
"""Measures what the upload stand-in itself can take, with curl as client.

Starts the lab's upload service on loopback (storing to memory, or with
--discard keeping nothing), makes a file of --size MiB (100 by default) and
posts it with curl, several rounds each:

  form        the multipart form upload (curl -F, streamed from the file)
  form -T     the same multipart body prebuilt in a file, sent with -T
  chunks      the file as 256 KiB make-block requests over one connection
  chunks x4   the same, 4 transfers in parallel (-Z --parallel-max 4)
  sink        a bare socket reader that discards the body (the loopback
              and Python ceiling, for comparison)

and prints the median MB/s of each. Run it before trusting an upload
benchmark: the tool under test can only be measured below these figures.

    /usr/bin/python3 bench/standin_ceiling.py [--size 100] [--rounds 3] [--discard]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "standins"))

from upload_service import make_token  # noqa: E402
from benchlib import split_chunks, write_form_body  # noqa: E402

AK, SK, BUCKET = "BenchAK", "BenchSK", "bench"
CHUNK = 262144


def start_service(store, discard):
    cmd = ["/usr/bin/python3", str(REPO / "tests/standins/upload_service.py"), "--port", "0",
           "--store", store, "--key", f"{AK}:{SK}", "--bucket", BUCKET, "--die-with-parent"]
    if discard:
        cmd.append("--discard")
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    line = p.stdout.readline().decode()
    if not line.startswith("READY"):
        p.kill()
        raise SystemExit("upload service did not start")
    return p, int(line.split()[3])


def sink_server():
    """Reads request bodies (Content-Length) and throws them away."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    buf = bytearray(1 << 20)
    mv = memoryview(buf)

    def serve(conn):
        f = conn.makefile("rb")
        while True:
            length = None
            line = f.readline()
            if not line:
                break
            while line not in (b"\r\n", b""):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
                line = f.readline()
            left = length or 0
            while left:
                n = f.readinto(mv[:min(left, len(buf))])
                if not n:
                    return
                left -= n
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")

    def accept():
        while True:
            c, _ = srv.accept()
            threading.Thread(target=serve, args=(c,), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    return srv.getsockname()[1]


def curl_seconds(args):
    t = time.perf_counter()
    r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-H", "Expect:"] + args, capture_output=True)
    dt = time.perf_counter() - t
    if r.returncode != 0:
        raise SystemExit(f"curl failed: {r.stderr.decode()}")
    return dt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=100, help="MiB")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--discard", action="store_true", help="the service keeps no data")
    a = ap.parse_args()
    size = a.size << 20
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="standin-ceiling-") as work, \
            tempfile.TemporaryDirectory(prefix="standin-ceiling-store-", dir=shm) as store:
        data_path = Path(work) / "data.bin"
        with open(data_path, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(a.size):
                f.write(block)
        token = make_token(AK, SK, BUCKET, int(time.time()) + 7200)
        boundary = "7f" * 30
        form_path = Path(work) / "form.bin"
        write_form_body(form_path, data_path, boundary, [("token", token), ("key", "bench-T")], "bench-T")
        chunks = split_chunks(data_path, Path(work) / "chunks", CHUNK)

        proc, port = start_service(store, a.discard)
        sink = sink_server()
        base = f"http://127.0.0.1:{port}"
        auth = ["-H", f"Authorization: UpToken {token}", "-H", "Content-Type: application/octet-stream"]
        chunk_args = []
        for c in chunks:
            chunk_args += ["-X", "POST", "-T", str(c), f"{base}/mkblk/{CHUNK}"]
        cases = {
            "form (curl -F)": lambda: curl_seconds(
                ["-F", f"token={token}", "-F", "key=bench-F",
                 "-F", f"file=@{data_path};type=application/octet-stream", base + "/"]),
            # --request-target: "-T FILE URL/" would append the file's name to the path.
            "form (curl -T body)": lambda: curl_seconds(
                ["-X", "POST", "-H", f"Content-Type: multipart/form-data; boundary={boundary}",
                 "-T", str(form_path), "--request-target", "/", base + "/"]),
            "chunks 256 KiB": lambda: curl_seconds(auth + chunk_args),
            "chunks 256 KiB x4": lambda: curl_seconds(["-Z", "--parallel-max", "4"] + auth + chunk_args),
            "sink (discard only)": lambda: curl_seconds(
                ["-X", "POST", "-T", str(form_path), f"http://127.0.0.1:{sink}/"]),
            "sink chunks 256 KiB": lambda: curl_seconds(
                [a.replace(base, f"http://127.0.0.1:{sink}") for a in auth + chunk_args]),
        }
        try:
            print(f"upload stand-in ceiling: {a.size} MiB, {a.rounds} rounds, "
                  f"{'discarding' if a.discard else 'storing to ' + (shm or 'disk')}")
            for name, run in cases.items():
                speeds = []
                for _ in range(a.rounds):
                    speeds.append(size / run() / 1e6)
                    for p in Path(store, "objects").glob("*"):
                        p.unlink()
                    urllib.request.urlopen(urllib.request.Request(base + "/_admin/reset", data=b"{}")).read()
                print(f"  {name:22s} median {statistics.median(speeds):7.0f} MB/s"
                      f"   (rounds: {', '.join(f'{s:.0f}' for s in speeds)})")
        finally:
            proc.terminate()
            proc.wait(10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
