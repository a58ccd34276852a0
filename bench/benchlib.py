"""Pieces the benchmark scripts share: quiet stand-in commands, peak memory
through GNU time, and the upload inputs (a multipart body, 256 KiB chunks)."""

import subprocess
from pathlib import Path


def tiny_commands(directory):
    """ping, traceroute and dig as one-line shell scripts in `directory`, so
    the runs spend no time on them and their memory stays far below
    korvanix's. Returns the directory, for PATH."""
    d = Path(directory)
    for cmd in ("ping", "traceroute", "dig"):
        p = d / cmd
        p.write_text('#!/bin/sh\necho "$0 $*"\n')
        p.chmod(0o755)
    return str(d)


def timed_commands(directory, seconds):
    """ping, traceroute and dig as shell scripts in `directory` that take
    seconds[name] each, as the real ones do on a real network, then print
    one line. Returns the directory, for PATH."""
    d = Path(directory)
    for cmd, secs in seconds.items():
        p = d / cmd
        p.write_text(f'#!/bin/sh\n/bin/sleep {secs}\necho "$0 $*"\n')
        p.chmod(0o755)
    return str(d)


def peak_popen(cmd, rss_file, **kw):
    """Starts `cmd` under GNU time, which writes the peak resident memory
    (KiB) of the program to rss_file. (wait4 from this process would not do:
    a child started by Python carries Python's own high-water mark over its
    exec, some 10 to 30 MiB.)"""
    return subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(rss_file)] + list(cmd), **kw)


def read_peak_kib(rss_file):
    """The peak that GNU time wrote, once the program has ended."""
    return int(Path(rss_file).read_text().split()[-1])


def write_form_body(path, data_path, boundary, fields, filename):
    """Writes the multipart form of an upload: the text fields in order, then
    the file part holding data_path's bytes, streamed through in 1 MiB
    pieces."""
    with open(path, "wb") as f, open(data_path, "rb") as d:
        for name, value in fields:
            f.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n{value}\r\n".encode())
        f.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{filename}\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n".encode())
        while b := d.read(1 << 20):
            f.write(b)
        f.write(f"\r\n--{boundary}--\r\n".encode())


def split_chunks(data_path, chunk_dir, chunk_size):
    """Cuts data_path into files of chunk_size bytes (the last one shorter)
    in chunk_dir, named in order; returns their paths in order."""
    chunk_dir = Path(chunk_dir)
    chunk_dir.mkdir()
    with open(data_path, "rb") as d:
        i = 0
        while b := d.read(chunk_size):
            (chunk_dir / f"{i:05d}").write_bytes(b)
            i += 1
    return sorted(chunk_dir.iterdir())
