#!/usr/bin/python3
"""Stand-in diagnostic commands: ping, traceroute, dig, tracert, nslookup.

The files in bin/ are links to this script; it acts as the command named by
the link. It appends each call to STATE/calls.jsonl ({"cmd", "args", "cwd",
"time"}) and prints realistic, deterministic output in which every address
is a loopback one: "localhost" and names under ".localhost" are 127.0.0.1,
an address stays itself, every other host name is 127.0.0.2. What is not a
host name ("127.0.0.1:8080", "[::1]", "a b") fails as the real commands
fail to look it up: ping and traceroute exit 2 with "Name or service not
known" on standard error, dig and nslookup answer NXDOMAIN.

STATE is $KORVANIX_STANDIN_CMD_DIR, or else the directory "cmd" beside the
bin directory that holds the link (the lab's layout); without one, calls are
not recorded and every command runs in its normal mode.

STATE/modes.json sets a mode per command name (key "*" for all):
    {"ping": {"mode": "gbk"}, "dig": {"mode": "fail", "exit": 9}}
    mode      normal (default) | gbk (the Chinese Windows console output,
              in GBK bytes) | fail (failure output, part of it on standard
              error, and exit 1 or "exit") | hang (sleep until killed)
    output_hex  print exactly these bytes instead (any mode but hang)
    exit      exit status (default 0, or 1 in fail mode)
    sleep     seconds to wait before printing
    hosts     {"NAME": "ADDR" | "nxdomain"}: how the commands resolve NAME
              (exact match, no trailing dot): ADDR in place of the loopback
              address, or a name that does not exist (ping and traceroute
              "Name or service not known", dig status NXDOMAIN, nslookup
              "Non-existent domain"). Usually set under "*", so every
              command agrees.
    loss      {"HOST": PERCENT}: ping loses this share of its echo requests
              toward HOST as the command line names it ("*": every host);
              the lost ones are spread over the sequence, the statistics
              say so as iputils and Windows ping do.
    rtt       {"HOST": MS}: ping's round-trip time toward HOST ("*": every
              host), the replies up to a tenth above it.
    gate      true: wait before printing until the test releases this call
              (a FIFO STATE/gate/CMD-PID that the call reads from; the call's
              record carries "gate": "CMD-PID"), and create
              STATE/gate/CMD-PID.done once everything is printed. Lets a test
              decide the order in which calls end, by events, not by time.
A missing command is made by removing its link from bin/ (the lab does it).
render(cmd, args, mode, cfg) gives the bytes a call prints, for tests.
"""

import ipaddress
import json
import math
import os
import re
import sys
import time

WIN = {"tracert", "nslookup"}


HOSTNAME = re.compile(r"^[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?(\.[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?)*\.?$")


class Unresolvable(Exception):
    """The name cannot be looked up (as "host:port" or "a b" cannot, or a
    name the call's `hosts` says does not exist)."""


class Net:
    """What a call's configuration says about the network: the `hosts`,
    `loss` and `rtt` entries of modes.json."""

    def __init__(self, cfg=None):
        cfg = cfg or {}
        self.hosts = dict(cfg.get("hosts") or {})
        self.loss = dict(cfg.get("loss") or {})
        self.rtt = dict(cfg.get("rtt") or {})

    def _per_host(self, table, host):
        if host in table:
            return float(table[host])
        if "*" in table:
            return float(table["*"])
        return None

    def loss_for(self, host):
        return self._per_host(self.loss, host)

    def rtt_for(self, host):
        return self._per_host(self.rtt, host)

    def resolve(self, host):
        """(address, IP version) of `host`; raises Unresolvable."""
        try:
            ip = ipaddress.ip_address(host.split("%")[0])
            return str(ip), ip.version
        except ValueError:
            pass
        if not HOSTNAME.match(host) or len(host) > 253:
            raise Unresolvable(host)
        given = self.hosts.get(host.rstrip("."))
        if given is not None:
            if str(given).lower() == "nxdomain":
                raise Unresolvable(host)
            return str(given), ipaddress.ip_address(given).version
        if host.rstrip(".") == "localhost" or host.rstrip(".").endswith(".localhost"):
            return "127.0.0.1", 4
        return "127.0.0.2", 4


VALUE_OPTIONS = {"ping": {"-c", "-n", "-w", "-W", "-i", "-s", "-l", "-t"},
                 "traceroute": {"-w", "-m", "-q", "-f", "-p", "-z"},
                 "tracert": {"-w", "-h", "-j"}, "dig": set(), "nslookup": set()}


def _last_word(args, cmd):
    """The host argument: the last word that is neither an option nor an
    option's value."""
    takes = VALUE_OPTIONS.get(cmd, set())
    skip = {i + 1 for i, a in enumerate(args) if a in takes}
    words = [a for i, a in enumerate(args)
             if i not in skip and not (a.startswith("-") and len(a) > 1) and not a.startswith("+")]
    return words[-1] if words else "localhost"


def _opt(args, name, default):
    for i, a in enumerate(args):
        if a == name and i + 1 < len(args):
            try:
                return int(args[i + 1])
            except ValueError:
                return default
    return default


def _ping_plan(count, loss, rtt):
    """[(seq, round-trip time in microseconds or None for a lost request)]:
    the lost requests spread evenly over the sequence, the times a little
    apart. Without loss and rtt, the lab's usual loopback times."""
    lost = 0 if not loss else max(0, min(count, int(round(count * loss / 100.0))))
    plan = []
    for i in range(1, count + 1):
        if lost and (i * lost) // count > ((i - 1) * lost) // count:
            plan.append((i, None))
        elif rtt is None:
            plan.append((i, 30 + i))
        else:
            base = int(round(rtt * 1000))
            plan.append((i, base + base * ((i * 3) % 5) // 40))
    return plan


def _iputils_time(us):
    """A reply's time as iputils prints it: fewer decimals as it grows."""
    if us >= 100000 - 50:
        return f"{(us + 500) // 1000} ms"
    if us >= 10000 - 5:
        return f"{(us + 50) // 1000}.{((us + 50) % 1000) // 100} ms"
    if us >= 1000:
        return f"{(us + 5) // 1000}.{((us + 5) % 1000) // 10:02d} ms"
    return f"{us // 1000}.{us % 1000:03d} ms"


def _ms3(us):
    return f"{int(us) // 1000}.{int(us) % 1000:03d}"


def ping_linux(args, fail, net):
    host = _last_word(args, "ping")
    addr, ver = net.resolve(host)
    count = _opt(args, "-c", 4)
    loss, rtt = net.loss_for(host), net.rtt_for(host)
    out = []
    if ver == 6:
        out.append(f"PING {host}({addr}) 56 data bytes")
    else:
        out.append(f"PING {host} ({addr}) 56(84) bytes of data.")
    who = addr if host == addr else f"{host} ({addr})"
    tail = ["", f"--- {host} ping statistics ---"]
    elapsed = 1000 * (count - 1) + 21
    if fail:
        tail.append(f"{count} packets transmitted, 0 received, 100% packet loss, time {elapsed}ms")
        return "\n".join(out) + "\n", "ping: sendmsg: Network is unreachable", "\n".join(tail) + "\n"
    plan = _ping_plan(count, loss, rtt)
    times = [t for _, t in plan if t is not None]
    for seq, t in plan:
        if t is not None:
            out.append(f"64 bytes from {who}: icmp_seq={seq} ttl=64 time={_iputils_time(t)}")
    if loss is None and rtt is None:
        tail.append(f"{count} packets transmitted, {count} received, 0% packet loss, time {elapsed}ms")
        tail.append("rtt min/avg/max/mdev = 0.031/0.033/0.035/0.002 ms")
        return "\n".join(out) + "\n", None, "\n".join(tail) + "\n"
    received = len(times)
    lost_share = (count - received) * 100.0 / count if count else 0.0
    tail.append(f"{count} packets transmitted, {received} received, {lost_share:g}% packet loss, time {elapsed}ms")
    if times:
        avg = sum(times) / len(times)
        mdev = math.sqrt(max(0.0, sum(t * t for t in times) / len(times) - avg * avg))
        tail.append(f"rtt min/avg/max/mdev = {_ms3(min(times))}/{_ms3(avg)}/{_ms3(max(times))}/{_ms3(mdev)} ms")
    # iputils ends with 1 when no reply came at all.
    return "\n".join(out) + "\n", None, "\n".join(tail) + "\n", (1 if not times else None)


def ping_windows(args, fail, chinese, net):
    host = _last_word(args, "ping")
    addr, ver = net.resolve(host)
    count = _opt(args, "-n", _opt(args, "-c", 4))
    shown = f"{host} [{addr}]" if host != addr else addr
    plan = [(i, None) for i in range(1, count + 1)] if fail else \
        _ping_plan(count, net.loss_for(host), net.rtt_for(host))
    ms = [None if t is None else int(round(t / 1000.0)) for _, t in plan]

    def shown_time(m, sep):
        return "<1ms" if m < 1 else f"{sep}{m}ms"

    lines = [""]
    if chinese:
        lines.append(f"正在 Ping {shown} 具有 32 字节的数据:")
        for m in ms:
            lines.append("请求超时。" if m is None else f"来自 {addr} 的回复: 字节=32 时间{shown_time(m, '=')} TTL=128")
    else:
        lines.append(f"Pinging {shown} with 32 bytes of data:")
        for m in ms:
            lines.append("Request timed out." if m is None else f"Reply from {addr}: bytes=32 time{shown_time(m, '=')} TTL=128")
    got = [m for m in ms if m is not None]
    lost = count - len(got)
    share = 100 * lost // count if count else 0
    lo, hi = (min(got), max(got)) if got else (0, 0)
    avg = int(round(sum(got) / len(got))) if got else 0
    if chinese:
        lines += ["", f"{addr} 的 Ping 统计信息:",
                  f"    数据包: 已发送 = {count}，已接收 = {count - lost}，丢失 = {lost} ({share}% 丢失)，"]
        if got:
            lines += ["往返行程的估计时间(以毫秒为单位):", f"    最短 = {lo}ms，最长 = {hi}ms，平均 = {avg}ms"]
    else:
        lines += ["", f"Ping statistics for {addr}:",
                  f"    Packets: Sent = {count}, Received = {count - lost}, Lost = {lost} ({share}% loss),"]
        if got:
            lines += ["Approximate round trip times in milli-seconds:",
                      f"    Minimum = {lo}ms, Maximum = {hi}ms, Average = {avg}ms"]
    return "\r\n".join(lines) + "\r\n", None, ""


def _hops(addr):
    return ["127.0.0.1"] if addr in ("127.0.0.1", "::1") else ["127.0.0.1", addr]


def traceroute(args, fail, net):
    host = _last_word(args, "traceroute")
    addr, ver = net.resolve(host)
    maxhops = _opt(args, "-m", 30)
    probes = _opt(args, "-q", 3)
    head = f"traceroute to {host} ({addr}), {maxhops} hops max, {80 if ver == 6 else 60} byte packets\n"
    hops = [addr] if ver == 6 else _hops(addr)
    body = []
    for i, h in enumerate(hops, 1):
        if fail:
            body.append(f"{i:2d}  " + "  ".join(["*"] * probes))
        else:
            times = "  ".join(f"0.{40 + 7 * k:03d} ms" for k in range(probes))
            body.append(f"{i:2d}  {h}  {times}")
    err = "traceroute: send failed: Network is unreachable" if fail else None
    return head, err, "\n".join(body) + "\n"


def tracert(args, fail, chinese, net):
    host = _last_word(args, "tracert")
    addr, ver = net.resolve(host)
    maxhops = _opt(args, "-h", 30)
    shown = f"{host} [{addr}]" if host != addr else addr
    lines = [""]
    if chinese:
        lines += [f"通过最多 {maxhops} 个跃点跟踪", f"到 {shown} 的路由:", ""]
    else:
        lines += [f"Tracing route to {shown}", f"over a maximum of {maxhops} hops:", ""]
    for i, h in enumerate(_hops(addr), 1):
        if fail:
            lines.append(f"{i:3d}     *        *        *     " + ("请求超时。" if chinese else "Request timed out."))
        else:
            unit = "毫秒" if chinese else "ms"
            lines.append(f"{i:3d}    <1 {unit}    <1 {unit}    <1 {unit}  {h}")
    lines += ["", "跟踪完成。" if chinese else "Trace complete."]
    return "\r\n".join(lines) + "\r\n", None, ""


def dig(args, fail, net):
    host = _last_word(args, "dig")
    addr, ver = net.resolve(host)
    name = host.rstrip(".") + "."
    head = (f"\n; <<>> DiG 9.18.28-1~deb12u2-Debian <<>> {' '.join(args)}\n"
            ";; global options: +cmd\n")
    if fail:
        return head, f";; communications error to 127.0.0.53#53: timed out", \
            ";; no servers could be reached\n\n"
    rtype = "AAAA" if ver == 6 else "A"
    body = (";; Got answer:\n"
            ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 41235\n"
            ";; flags: qr aa rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1\n\n"
            ";; OPT PSEUDOSECTION:\n; EDNS: version: 0, flags:; udp: 65494\n"
            f";; QUESTION SECTION:\n;{name}\t\t\tIN\t{rtype}\n\n"
            f";; ANSWER SECTION:\n{name}\t\t0\tIN\t{rtype}\t{addr}\n\n"
            ";; Query time: 0 msec\n"
            ";; SERVER: 127.0.0.53#53(127.0.0.53) (UDP)\n"
            ";; WHEN: Mon Dec 15 04:14:00 UTC 2026\n"
            ";; MSG SIZE  rcvd: 54\n\n")
    return head, None, body


def nslookup(args, fail, chinese, net):
    host = _last_word(args, "nslookup")
    addr, ver = net.resolve(host)
    if chinese:
        lines = ["服务器:  UnKnown", "Address:  127.0.0.53", ""]
        if fail:
            lines.append(f"*** UnKnown 找不到 {host}: Non-existent domain")
        else:
            lines += ["非权威应答:", f"名称:    {host}", f"Address:  {addr}", ""]
    else:
        lines = ["Server:  UnKnown", "Address:  127.0.0.53", ""]
        if fail:
            lines.append(f"*** UnKnown can't find {host}: Non-existent domain")
        else:
            lines += ["Non-authoritative answer:", f"Name:    {host}", f"Address:  {addr}", ""]
    return "\r\n".join(lines) + "\r\n", None, ""


def unresolvable(cmd, args, host, chinese):
    """What the commands print for a name they cannot look up, and their
    exit status."""
    if cmd == "ping" and ("-n" in args and "-c" not in args or chinese):
        text = (f"Ping 请求找不到主机 {host}。请检查该名称，然后重试。\r\n" if chinese else
                f"Ping request could not find host {host}. Please check the name and try again.\r\n")
        return text, None, "", 1
    if cmd == "ping":
        return "", f"ping: {host}: Name or service not known", "", 2
    if cmd == "traceroute" and not chinese:
        return "", (f"{host}: Name or service not known\n"
                    f"Cannot handle \"host\" cmdline arg `{host}' on position 1 (argc {len(args)})"), "", 2
    if cmd in ("tracert", "traceroute"):
        return ((f"无法解析目标系统名称 {host}。\r\n" if chinese else
                 f"Unable to resolve target system name {host}.\r\n"), None, "", 1)
    if cmd == "dig":
        name = host.rstrip(".") + "."
        return ((f"\n; <<>> DiG 9.18.28-1~deb12u2-Debian <<>> {' '.join(args)}\n;; global options: +cmd\n"
                 ";; Got answer:\n;; ->>HEADER<<- opcode: QUERY, status: NXDOMAIN, id: 5512\n"
                 ";; flags: qr rd ra; QUERY: 1, ANSWER: 0, AUTHORITY: 0, ADDITIONAL: 1\n\n"
                 f";; QUESTION SECTION:\n;{name}\t\t\tIN\tA\n\n"
                 ";; Query time: 0 msec\n;; SERVER: 127.0.0.53#53(127.0.0.53) (UDP)\n"
                 ";; WHEN: Mon Dec 15 04:14:00 UTC 2026\n;; MSG SIZE  rcvd: 40\n\n"), None, "", 0)
    return ((f"服务器:  UnKnown\r\nAddress:  127.0.0.53\r\n\r\n*** UnKnown 找不到 {host}: Non-existent domain\r\n"
             if chinese else
             f"Server:  UnKnown\r\nAddress:  127.0.0.53\r\n\r\n*** UnKnown can't find {host}: Non-existent domain\r\n"),
            None, "", 0)


def render_parts(cmd, args, mode="normal", cfg=None):
    """(stdout head, stderr text or None, stdout tail, exit status or None
    for the mode's) as bytes for a call; `cfg` is the call's entry of
    modes.json (its hosts, loss and rtt)."""
    fail = mode == "fail"
    chinese = mode == "gbk"
    enc = "gbk" if chinese else "utf-8"
    try:
        parts = _render(cmd, args, fail, chinese, Net(cfg))
        parts = parts + (None,) * (4 - len(parts))
    except Unresolvable as e:
        parts = unresolvable(cmd, args, str(e), chinese)
    head, err, tail, code = parts
    return head.encode(enc), (err + "\n").encode(enc) if err else None, tail.encode(enc), code


def _render(cmd, args, fail, chinese, net):
    if cmd == "ping":
        windows = "-n" in args and "-c" not in args
        parts = ping_windows(args, fail, chinese, net) if (windows or chinese) else ping_linux(args, fail, net)
    elif cmd == "traceroute":
        parts = tracert(args, fail, True, net) if chinese else traceroute(args, fail, net)
    elif cmd == "tracert":
        parts = tracert(args, fail, chinese, net)
    elif cmd == "dig":
        parts = nslookup(args, fail, True, net) if chinese else dig(args, fail, net)
    elif cmd == "nslookup":
        parts = nslookup(args, fail, chinese, net)
    else:
        parts = (f"{cmd}: stand-in\n", None, "")
    return parts


def render(cmd, args, mode="normal", cfg=None):
    """All bytes a call prints (standard output and error in write order)."""
    head, err, tail, _ = render_parts(cmd, args, mode, cfg)
    return head + (err or b"") + tail


def state_dir():
    d = os.environ.get("KORVANIX_STANDIN_CMD_DIR")
    if d:
        return d
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    d = os.path.join(os.path.dirname(here), "cmd")
    return d if os.path.isdir(d) else None


def main():
    cmd = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    state = state_dir()
    cfg = {}
    gate = None
    if state:
        try:
            with open(os.path.join(state, "modes.json"), encoding="utf-8") as f:
                modes = json.load(f)
            cfg = dict(modes.get("*", {}))
            cfg.update(modes.get(cmd, {}))
        except (OSError, ValueError):
            pass
        record = {"cmd": cmd, "args": args, "cwd": os.getcwd(), "time": time.time()}
        if cfg.get("gate"):
            gate = os.path.join(state, "gate", f"{cmd}-{os.getpid()}")
            os.makedirs(os.path.dirname(gate), exist_ok=True)
            os.mkfifo(gate)  # before the record, so a released call always has its FIFO
            record["gate"] = os.path.basename(gate)
        with open(os.path.join(state, "calls.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        if gate:
            with open(gate, "rb") as f:  # blocks until the test opens it to release the call
                f.read()
    mode = cfg.get("mode", "normal")
    if cfg.get("sleep"):
        time.sleep(float(cfg["sleep"]))
    if mode == "hang":
        while True:
            time.sleep(3600)
    code = int(cfg.get("exit", 1 if mode == "fail" else 0))
    out = sys.stdout.buffer
    if "output_hex" in cfg:
        out.write(bytes.fromhex(cfg["output_hex"]))
        out.flush()
        if gate:
            open(gate + ".done", "w").close()
        return code
    head, err, tail, own_code = render_parts(cmd, args, mode, cfg)
    if own_code is not None and "exit" not in cfg:
        code = own_code
    out.write(head)
    out.flush()
    if err:
        sys.stderr.buffer.write(err)
        sys.stderr.buffer.flush()
    out.write(tail)
    out.flush()
    if gate:
        open(gate + ".done", "w").close()
    return code


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        # The reader went away (e.g. `| head`); end quietly like the real commands.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(141)
