"""Linux namespaces for lab rows that loopback alone cannot make.

private_names(workdir, hosts)
    A command prefix that runs korvanix in a mount namespace of its own with
    its own /etc/hosts (the given names, besides localhost) and an
    /etc/resolv.conf that names 127.0.0.1 alone. A name of the URL that is
    not under .localhost then resolves from the file, without a DNS query,
    and a lookup of any other name can only go to loopback: no DNS packet
    leaves the machine. The machine's own files are untouched (the bind
    mounts live and die with the run's namespace). Needs root, or
    unprivileged user namespaces (then `unshare -r`).

ShapedPath(rate, latency)
    A server behind a slow link with a deep queue, as a home router with a
    large buffer: three network namespaces in a row,

        this one --veth-- router --veth-- server

    The router's interface toward this namespace has a token-bucket filter
    (`tc qdisc ... tbf rate RATE latency LATENCY`): what the server sends
    queues there for up to LATENCY. The server's TCP uses Reno, which keeps
    growing its window until the queue overflows, as bulk senders do; the
    default CUBIC leaves the queue shallow on a path without base delay
    (HyStart ends its slow start when the delay grows). The queue sits in
    the router rather than in the server's own namespace so that the
    sender's small-queue limit (TSQ, per socket) does not cap it. Addresses
    come from 198.18.0.0/15 (benchmarking), a /29 per path chosen under a
    lock among those not in use. Needs root and the tbf qdisc; stop()
    deletes the namespaces (the veth pairs and routes go with them), and a
    path left by a killed run is deleted by the next one.

support_problem() / private_names_problem(): None, or why not here.
"""

import fcntl
import os
import re
import shutil
import socket
import subprocess
from pathlib import Path

from lab import PYTHON, STANDINS, _kill_group, start_standin

IP = shutil.which("ip") or "/usr/sbin/ip"
TC = shutil.which("tc") or "/usr/sbin/tc"
UNSHARE = shutil.which("unshare") or "/usr/bin/unshare"
MOUNT = shutil.which("mount") or "/usr/bin/mount"
SYSCTL = shutil.which("sysctl") or "/usr/sbin/sysctl"
NETNS_DIR = Path("/run/netns")
LOCK = "/run/lock/korvanix-lab-netns.lock"
PREFIX = "kvx"  # names: kvx<pid>x<n><role>

_support = []
_names_support = []


def _run(args, check=True):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {r.stdout.strip()}")
    return r


# --- a mount namespace with its own name files --------------------------------

def _unshare_args():
    return [UNSHARE, "-m"] if os.geteuid() == 0 else [UNSHARE, "-r", "-m"]


def private_names(workdir, hosts):
    """The prefix (see the module text): `hosts` is {name: address}."""
    workdir = Path(workdir)
    hosts_file = workdir / "hosts"
    lines = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
    lines += [f"{addr}\t{name}" for name, addr in hosts.items()]
    hosts_file.write_text("\n".join(lines) + "\n")
    resolv = workdir / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")
    script = f'{MOUNT} --bind "$1" /etc/hosts && {MOUNT} --bind "$2" /etc/resolv.conf && shift 2 && exec "$@"'
    return _unshare_args() + ["--", "/bin/sh", "-c", script, "sh", str(hosts_file), str(resolv)]


def private_names_problem():
    """None when private_names works here, else why not."""
    if not _names_support:
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            prefix = private_names(d, {"probe.korvanix-lab.test": "127.0.0.1"})
            try:
                r = subprocess.run(prefix + ["/bin/cat", "/etc/hosts"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=30)
                ok = r.returncode == 0 and "probe.korvanix-lab.test" in r.stdout
                _names_support.append(None if ok else f"no private /etc/hosts ({' '.join(prefix[:3])}): "
                                      f"{r.stdout.strip()[:200]}")
            except (OSError, subprocess.SubprocessError) as e:
                _names_support.append(f"no private /etc/hosts: {e}")
    return _names_support[0]


# --- a server behind a shaped link --------------------------------------------------

def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def remove_stale():
    """Deletes namespaces of lab runs whose process is gone."""
    if not NETNS_DIR.is_dir():
        return
    for ns in os.listdir(NETNS_DIR):
        m = re.fullmatch(PREFIX + r"(\d+)x\d+[a-z]+", ns)
        if m and not _pid_alive(int(m.group(1))):
            _run([IP, "netns", "del", ns], check=False)


_serial = [0]


def _new_names():
    _serial[0] += 1
    return f"{PREFIX}{os.getpid()}x{_serial[0]}"


def support_problem():
    """None when ShapedPath works here, else why not (cached)."""
    if _support:
        return _support[0]
    why = None
    if os.geteuid() != 0:
        why = "network namespaces need root"
    elif not (shutil.which("ip") and shutil.which("tc")):
        why = "ip or tc (iproute2) not installed"
    else:
        ns = _new_names() + "p"
        try:
            r = _run([IP, "netns", "add", ns], check=False)
            if r.returncode != 0:
                why = f"ip netns add: {r.stdout.strip()}"
            else:
                r = _run([IP, "-n", ns, "link", "add", "name", "kvxa", "type", "veth", "peer", "name", "kvxb"],
                         check=False)
                if r.returncode != 0:
                    why = f"veth: {r.stdout.strip()}"
                else:
                    r = _run([IP, "netns", "exec", ns, TC, "qdisc", "add", "dev", "kvxa", "root", "tbf",
                              "rate", "8mbit", "burst", "16kb", "latency", "1s"], check=False)
                    if r.returncode != 0:
                        why = f"tbf qdisc: {r.stdout.strip()}"
        finally:
            _run([IP, "netns", "del", ns], check=False)
    _support.append(why)
    return why


class ShapedPath:
    """See the module text. Use as a context manager; `server_address` is
    where the server namespace's services listen."""

    def __init__(self, rate="8mbit", latency="1s", burst="16kb", congestion="reno"):
        self.rate, self.latency, self.burst, self.congestion = rate, latency, burst, congestion
        base = _new_names()
        self.router, self.server = base + "r", base + "s"
        self.host_if, self.router_if = base + "h", base + "t"   # this side, router side toward it
        self.router_srv_if, self.server_if = base + "u", base + "v"
        self.procs = []
        self.server_address = None
        self._made = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _subnet(self):
        """A 198.18.X.0/29 that no interface here uses (under the lock)."""
        used = _run([IP, "-4", "-o", "addr", "show"]).stdout
        for x in range(256):
            if f" 198.18.{x}." not in used:
                return f"198.18.{x}"
        raise RuntimeError("no free 198.18.X.0/29")

    def start(self):
        remove_stale()
        os.makedirs(os.path.dirname(LOCK), exist_ok=True)
        with open(LOCK, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                self._build()
            except BaseException:
                self.stop()
                raise
        return self

    def _build(self):
        net = self._subnet()
        host, router_a, router_b, server = f"{net}.1", f"{net}.2", f"{net}.5", f"{net}.6"
        for ns in (self.router, self.server):
            _run([IP, "netns", "add", ns])
            self._made.append(ns)
            _run([IP, "-n", ns, "link", "set", "lo", "up"])
        _run([IP, "link", "add", self.host_if, "type", "veth", "peer", "name", self.router_if, "netns", self.router])
        _run([IP, "-n", self.router, "link", "add", self.router_srv_if, "type", "veth", "peer", "name",
              self.server_if, "netns", self.server])
        _run([IP, "addr", "add", f"{host}/30", "dev", self.host_if])
        _run([IP, "link", "set", self.host_if, "up"])
        for ns, ifname, addr in ((self.router, self.router_if, router_a), (self.router, self.router_srv_if, router_b),
                                 (self.server, self.server_if, server)):
            _run([IP, "-n", ns, "addr", "add", f"{addr}/30", "dev", ifname])
            _run([IP, "-n", ns, "link", "set", ifname, "up"])
        _run([IP, "route", "add", f"{net}.4/30", "via", router_a])
        _run([IP, "-n", self.server, "route", "add", "default", "via", router_b])
        self.exec_in(self.router, [SYSCTL, "-q", "-w", "net.ipv4.ip_forward=1"])
        self.exec_in(self.server, [SYSCTL, "-q", "-w", f"net.ipv4.tcp_congestion_control={self.congestion}"])
        self.exec_in(self.router, [TC, "qdisc", "add", "dev", self.router_if, "root", "tbf", "rate", self.rate,
                                   "burst", self.burst, "latency", self.latency])
        self.server_address = server
        self.host_address = host

    def exec_in(self, ns, args):
        return _run([IP, "netns", "exec", ns] + args)

    def start_nginx(self, dir, big=()):
        """The lab's nginx in the server namespace; returns its HTTP port."""
        dir = Path(dir)
        dir.mkdir(parents=True, exist_ok=True)
        cmd = [IP, "netns", "exec", self.server, PYTHON, str(STANDINS / "nginx_service.py"),
               "--dir", str(dir / "nginx"), "--address", self.server_address]
        for size in big:
            cmd += ["--big", str(size)]
        p, port = start_standin("shaped-nginx", cmd, dir, timeout=60)
        self.procs.append(p)
        # One connection from here, so that a test's first one does not
        # wait for the neighbour lookups along the path.
        socket.create_connection((self.server_address, port), timeout=10).close()
        return port

    def queue_stats(self):
        """The router queue's `tc -s qdisc` text (sent, dropped, backlog)."""
        return self.exec_in(self.router, [TC, "-s", "qdisc", "show", "dev", self.router_if]).stdout

    def backlog_bytes(self):
        """What waits in the router's queue now, in bytes (tc prints
        "backlog 1514b 1p", or "backlog 97Kb 66p" once it is larger)."""
        m = re.search(r"backlog (\d+)([KMG]?)b ", self.queue_stats())
        return int(m.group(1)) * {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}[m.group(2)]

    def stop(self):
        for p in self.procs:
            _kill_group(p, grace=2)
        self.procs = []
        # The pair at once (a namespace goes away only when the kernel gets
        # to it); its route goes with it.
        _run([IP, "link", "del", self.host_if], check=False)
        for ns in reversed(self._made):
            _run([IP, "netns", "del", ns], check=False)
        self._made = []
