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
    gate      true: wait before printing until the test releases this call
              (a FIFO STATE/gate/CMD-PID that the call reads from; the call's
              record carries "gate": "CMD-PID"), and create
              STATE/gate/CMD-PID.done once everything is printed. Lets a test
              decide the order in which calls end, by events, not by time.
A missing command is made by removing its link from bin/ (the lab does it).
render(cmd, args, mode) gives the bytes a call prints, for tests.
"""

import ipaddress
import json
import os
import re
import sys
import time

WIN = {"tracert", "nslookup"}


HOSTNAME = re.compile(r"^[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?(\.[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?)*\.?$")


class Unresolvable(Exception):
    """The name cannot be looked up (as "host:port" or "a b" cannot)."""


def _resolve(host):
    try:
        ip = ipaddress.ip_address(host.split("%")[0])
        return str(ip), ip.version
    except ValueError:
        pass
    if not HOSTNAME.match(host) or len(host) > 253:
        raise Unresolvable(host)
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


def ping_linux(args, fail):
    host = _last_word(args, "ping")
    addr, ver = _resolve(host)
    count = _opt(args, "-c", 4)
    out = []
    if ver == 6:
        out.append(f"PING {host}({addr}) 56 data bytes")
    else:
        out.append(f"PING {host} ({addr}) 56(84) bytes of data.")
    who = addr if host == addr else f"{host} ({addr})"
    if not fail:
        for i in range(1, count + 1):
            out.append(f"64 bytes from {who}: icmp_seq={i} ttl=64 time=0.0{30 + i} ms")
    tail = ["", f"--- {host} ping statistics ---"]
    if fail:
        tail.append(f"{count} packets transmitted, 0 received, 100% packet loss, time {1000 * (count - 1) + 21}ms")
    else:
        tail.append(f"{count} packets transmitted, {count} received, 0% packet loss, time {1000 * (count - 1) + 21}ms")
        tail.append("rtt min/avg/max/mdev = 0.031/0.033/0.035/0.002 ms")
    err = "ping: sendmsg: Network is unreachable" if fail else None
    return "\n".join(out) + "\n", err, "\n".join(tail) + "\n"


def ping_windows(args, fail, chinese):
    host = _last_word(args, "ping")
    addr, ver = _resolve(host)
    count = _opt(args, "-n", _opt(args, "-c", 4))
    shown = f"{host} [{addr}]" if host != addr else addr
    lines = [""]
    if chinese:
        lines.append(f"正在 Ping {shown} 具有 32 字节的数据:")
        for _ in range(count):
            lines.append("请求超时。" if fail else f"来自 {addr} 的回复: 字节=32 时间<1ms TTL=128")
        lost = count if fail else 0
        lines += ["", f"{addr} 的 Ping 统计信息:",
                  f"    数据包: 已发送 = {count}，已接收 = {count - lost}，丢失 = {lost} ({100 * lost // count if count else 0}% 丢失)，"]
        if not fail:
            lines += ["往返行程的估计时间(以毫秒为单位):", "    最短 = 0ms，最长 = 0ms，平均 = 0ms"]
    else:
        lines.append(f"Pinging {shown} with 32 bytes of data:")
        for _ in range(count):
            lines.append("Request timed out." if fail else f"Reply from {addr}: bytes=32 time<1ms TTL=128")
        lost = count if fail else 0
        lines += ["", f"Ping statistics for {addr}:",
                  f"    Packets: Sent = {count}, Received = {count - lost}, Lost = {lost} ({100 * lost // count if count else 0}% loss),"]
        if not fail:
            lines += ["Approximate round trip times in milli-seconds:",
                      "    Minimum = 0ms, Maximum = 0ms, Average = 0ms"]
    return "\r\n".join(lines) + "\r\n", None, ""


def _hops(addr):
    return ["127.0.0.1"] if addr in ("127.0.0.1", "::1") else ["127.0.0.1", addr]


def traceroute(args, fail):
    host = _last_word(args, "traceroute")
    addr, ver = _resolve(host)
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


def tracert(args, fail, chinese):
    host = _last_word(args, "tracert")
    addr, ver = _resolve(host)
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


def dig(args, fail):
    host = _last_word(args, "dig")
    addr, ver = _resolve(host)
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


def nslookup(args, fail, chinese):
    host = _last_word(args, "nslookup")
    addr, ver = _resolve(host)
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


def render_parts(cmd, args, mode="normal"):
    """(stdout head, stderr text or None, stdout tail, exit status or None
    for the mode's) as bytes for a call."""
    fail = mode == "fail"
    chinese = mode == "gbk"
    enc = "gbk" if chinese else "utf-8"
    try:
        parts = _render(cmd, args, fail, chinese) + (None,)
    except Unresolvable as e:
        parts = unresolvable(cmd, args, str(e), chinese)
    head, err, tail, code = parts
    return head.encode(enc), (err + "\n").encode(enc) if err else None, tail.encode(enc), code


def _render(cmd, args, fail, chinese):
    if cmd == "ping":
        windows = "-n" in args and "-c" not in args
        parts = ping_windows(args, fail, chinese) if (windows or chinese) else ping_linux(args, fail)
    elif cmd == "traceroute":
        parts = tracert(args, fail, True) if chinese else traceroute(args, fail)
    elif cmd == "tracert":
        parts = tracert(args, fail, chinese)
    elif cmd == "dig":
        parts = nslookup(args, fail, True) if chinese else dig(args, fail)
    elif cmd == "nslookup":
        parts = nslookup(args, fail, chinese)
    else:
        parts = (f"{cmd}: stand-in\n", None, "")
    return parts


def render(cmd, args, mode="normal"):
    """All bytes a call prints (standard output and error in write order)."""
    head, err, tail, _ = render_parts(cmd, args, mode)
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
    head, err, tail, own_code = render_parts(cmd, args, mode)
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
