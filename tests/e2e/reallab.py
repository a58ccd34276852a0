"""A small Internet of real software in network namespaces, for the
diagnosis matrix of real tools (tests/e2e/test_real_*.py).

    with RealNet(tmp) as net:
        client = net.client()            # a namespace of its own, linked to the router
        client.router("-A", "FORWARD", "-i", client.link, "-p", "icmp", "-j", "DROP")
        r = net.run(client, ["-download", "-s", "http://www.lab.test/600000.bin"])

The namespaces, none of them linked to this machine's own network:

    client 1 --veth--+
    client 2 --veth--+-- router --veth-- server (every server address below)
    ...              |
                     +--veth-- public host (the run's public ping host)

Each row of the matrix has its own client namespace (192.0.2.4N+2/30, the
router 192.0.2.4N+1, and fd00:c:N::2/64), so what a row does to its link on
the router (netfilter loss, a DNAT, a tbf queue) touches no other row; its
/etc/hosts and /etc/resolv.conf are files of its own (`ip netns exec`
mounts /etc/netns/NS/* over /etc). The server namespace holds every server
address (198.51.100.0/24, 203.0.113.0/24 and the private 10.20.30.0/24,
routed by the router), with:

- dnsmasq (DNS, 203.0.113.53): the zone lab.test (its names, NXDOMAIN for
  the others, echo.lab.test and every name under it for the resolver echo,
  private.lab.test -> 10.20.30.40), REFUSED for any other zone (it has no
  upstream); a second dnsmasq (203.0.113.55) answers every name with
  10.20.30.41, as a portal that hijacks DNS does;
- unbound (203.0.113.54): forwards lab.test to dnsmasq and broken.test to
  it as well, which refuses that zone: SERVFAIL;
- 203.0.113.99, where DNS packets are dropped (a resolver that does not
  answer);
- nginx on 80/443 of the server addresses (files, 403, 404, 503, a redirect
  loop, a body cut short by its upstream, a slow upstream, a response that
  never comes, TLS expired / self-signed / for another name, two captive
  portals), port 81 closed (refused), 8081 dropped (filtered), 8080 losing
  every connection's first SYN; a second nginx under `faketime` 20 minutes
  behind;
- tinyproxy (proxy.lab.test:8888), a forward proxy;
- korvanix's own services (echo, location, upload, SMTP: the Python
  stand-ins of tests/standins, a lab.Lab started in this namespace) behind
  port 80 (25 for mail) of addresses of their own.

The runs use the real `ping`, `traceroute` and `dig` of this machine (PATH
has no stand-in commands). Needs root, iproute2, iptables, dnsmasq,
unbound, tinyproxy, faketime and nginx's echo module: problem() says what
is missing. Namespaces left by a killed run are deleted by the next one.
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import namespaces
from lab import PYTHON, STANDINS, Lab, LabError, _kill_group, _popen, start_standin
from namespaces import IP, SYSCTL, TC, _run

sys.path.insert(0, str(STANDINS))
import lab_ca  # noqa: E402
from nginx_service import make_site  # noqa: E402

IPTABLES = shutil.which("iptables") or "/usr/sbin/iptables"
IP6TABLES = shutil.which("ip6tables") or "/usr/sbin/ip6tables"
DNSMASQ = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
UNBOUND = shutil.which("unbound") or "/usr/sbin/unbound"
TINYPROXY = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
FAKETIME = shutil.which("faketime") or "/usr/bin/faketime"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"
REAL_COMMANDS = ("ping", "traceroute", "dig")
# The run's PATH: the system's directories, where the real commands are.
REAL_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NETNS_ETC = Path("/etc/netns")

ZONE = "lab.test"
PUBLIC = "198.18.0.2"                 # the public ping host, beyond the router on a link of its own
ROUTER_PUBLIC = "198.18.0.1"
ROUTER_SERVER, SERVER_LINK = "198.18.1.1", "198.18.1.2"
SERVER_NETS = ("198.51.100.0/24", "203.0.113.0/24", "10.20.30.0/24")

# The server namespace's addresses; each NAME.lab.test is in the zone.
ADDR = {
    "www": "198.51.100.10",        # files, status pages, ports 81 (closed), 8080 (first SYN lost), 8081 (filtered)
    "expired": "198.51.100.11",    # HTTPS, certificate expired in 2020
    "selfsigned": "198.51.100.12",  # HTTPS, certificate that signs itself
    "wrong": "198.51.100.13",      # HTTPS, certificate for other.example only
    "skew": "198.51.100.14",       # nginx under faketime, 20 minutes behind
    "origin": "198.51.100.15",     # the storage service's origin host
    "noping": "198.51.100.16",     # a node that drops echo requests
    "far": "198.51.100.17",        # a node of another provider
    "near": "198.51.100.18",       # a node of the same provider, one province away
    "quiet-origin": "198.51.100.19",  # an origin that drops echo requests
    "portal": "198.51.100.40",     # captive portal: 302 to login.lab.test
    "login": "198.51.100.41",      # the portal's login page
    "portal200": "198.51.100.42",  # captive portal: 200 and a login form for every request
    "proxy": "198.51.100.60",      # tinyproxy on 8888
    "echo": "198.51.100.200",      # public-address echo and resolver echo (port 80)
    "location": "198.51.100.201",  # location service (port 80)
    "upload": "198.51.100.202",    # upload service (port 80)
    "mail": "198.51.100.203",      # SMTP (port 25)
    "private": "10.20.30.40",      # a node on a private address (private.lab.test)
    "hijacked": "10.20.30.41",     # the hijacking portal's server
    "dns": "203.0.113.53",         # dnsmasq
    "unbound": "203.0.113.54",     # unbound
    "portal-dns": "203.0.113.55",  # dnsmasq answering every name with 10.20.30.41
    "dead-dns": "203.0.113.99",    # DNS dropped
    "dual": "198.51.100.30",       # files over IPv4 and IPv6 (DUAL_V6): dual.lab.test has both
}
# The IPv6 side of the server namespace: its link to the router and the
# unique-local address of dual.lab.test beside its IPv4 one.
ROUTER_SERVER6, SERVER_LINK6 = "fd00:5:1::1", "fd00:5:1::2"
SERVER_NET6 = "fd00:5::/64"
DUAL_V6 = "fd00:5::30"
SKEW = "-20m"
TRUNCATED_LENGTH = 1000000
SLOW_FIRST_BYTE_S = 1.5
PROXY_PORT = 8888
LAB_SERVICES = ("echo", "location", "upload", "mail")

HOME = {"country": "中国", "area": "华东", "region": "浙江省", "city": "杭州市", "county": "西湖区", "isp": "电信"}
NEAR = {"country": "中国", "area": "华东", "region": "江苏省", "city": "南京市", "county": "玄武区", "isp": "电信"}
OTHER_ISP = {"country": "中国", "area": "华北", "region": "北京市", "city": "北京市", "county": "海淀区", "isp": "联通"}
MAX_CLIENTS = 63


def problem():
    """None when RealNet can run here, else why not."""
    why = namespaces.support_problem()
    if why:
        return why
    for path, package in ((IPTABLES, "iptables"), (IP6TABLES, "iptables"), (DNSMASQ, "dnsmasq-base"), (UNBOUND, "unbound"),
                          (TINYPROXY, "tinyproxy"), (FAKETIME, "faketime"), (NGINX, "nginx"),
                          (ECHO_MODULE, "libnginx-mod-http-echo")):
        if not os.path.exists(path):
            return f"{path} missing (package {package}; scripts/setup installs it)"
    for cmd in REAL_COMMANDS:
        if not shutil.which(cmd, path=REAL_PATH):
            return f"the real {cmd} is not installed"
    return None


def location_table():
    """Places for every address of the network: the clients, the public
    host, the resolvers and the nodes in one place and one provider; the far
    node on another provider, the near one a province away."""
    table = {f"192.0.2.{4 * n + 2}": HOME for n in range(1, MAX_CLIENTS + 1)}
    table.update({addr: HOME for addr in ADDR.values() if not addr.startswith("10.")})
    table[PUBLIC] = HOME
    table[ADDR["far"]] = OTHER_ISP
    table[ADDR["near"]] = NEAR
    return table


class Client:
    """One row's namespace: `ns`, `address`, `gateway`, `link` (the
    router's interface toward it)."""

    def __init__(self, net, n):
        self.net = net
        self.n = n
        self.ns = namespaces._new_names() + "c"
        self.link = f"c{n}"
        self.gateway = f"192.0.2.{4 * n + 1}"
        self.gateway6 = f"fd00:c:{n}::1"
        self.address = f"192.0.2.{4 * n + 2}"
        self.subnet = f"192.0.2.{4 * n}/30"
        self.etc = NETNS_ETC / self.ns

    def build(self, hosts, resolver):
        net = self.net
        _run([IP, "netns", "add", self.ns])
        net.made.append(self.ns)
        _run([IP, "-n", net.router, "link", "add", self.link, "type", "veth", "peer", "name", "eth0",
              "netns", self.ns])
        _run([IP, "-n", net.router, "addr", "add", f"{self.gateway}/30", "dev", self.link])
        _run([IP, "-n", net.router, "addr", "add", f"fd00:c:{self.n}::1/64", "dev", self.link, "nodad"])
        _run([IP, "-n", net.router, "link", "set", self.link, "up"])
        _run([IP, "-n", self.ns, "link", "set", "lo", "up"])
        _run([IP, "-n", self.ns, "addr", "add", f"{self.address}/30", "dev", "eth0"])
        _run([IP, "-n", self.ns, "addr", "add", f"fd00:c:{self.n}::2/64", "dev", "eth0", "nodad"])
        _run([IP, "-n", self.ns, "link", "set", "eth0", "up"])
        _run([IP, "-n", self.ns, "route", "add", "default", "via", self.gateway])
        _run([IP, "-n", self.ns, "-6", "route", "add", "default", "via", self.gateway6])
        self.etc.mkdir(parents=True, exist_ok=True)
        lines = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
        # A name may have several addresses (an A and an AAAA entry).
        lines += [f"{addr}\t{name}" for name, addrs in hosts.items()
                  for addr in ((addrs,) if isinstance(addrs, str) else addrs)]
        (self.etc / "hosts").write_text("\n".join(lines) + "\n")
        (self.etc / "resolv.conf").write_text(f"nameserver {resolver}\noptions timeout:2 attempts:2\n")

    def router(self, *rule, table="filter"):
        """An iptables rule in the router (use `self.link` to keep to this row)."""
        self.net.iptables(self.net.router, list(rule), table)

    def router6(self, *rule):
        """An ip6tables rule in the router's filter table."""
        self.net.exec_in(self.net.router, [IP6TABLES, "-w"] + list(rule))

    def shape(self, rate, latency, burst="32kb"):
        """A tbf queue on the router's interface toward this client."""
        self.net.exec_in(self.net.router, [TC, "qdisc", "replace", "dev", self.link, "root", "tbf", "rate", rate,
                                           "burst", burst, "latency", latency])

    def congestion(self, algorithm):
        """The server's TCP toward this client uses `algorithm`."""
        _run([IP, "-n", self.net.server, "route", "replace", self.subnet, "via", ROUTER_SERVER, "congctl",
              algorithm])

    def prefix(self):
        return [IP, "netns", "exec", self.ns]


class RealNet:
    """See the module text. Use as a context manager."""

    def __init__(self, tmp, big_files=()):
        self.tmp = Path(tmp)
        self.big_files = list(big_files)
        base = namespaces._new_names()
        self.router, self.server, self.public = base + "r", base + "s", base + "p"
        self.made = []
        self.procs = []
        self.clients = []
        self.lab = None
        self.ports = {}

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # --- plumbing ---------------------------------------------------------------
    def exec_in(self, ns, args, check=True):
        return _run([IP, "netns", "exec", ns] + list(args), check=check)

    def iptables(self, ns, rule, table="filter"):
        self.exec_in(ns, [IPTABLES, "-w", "-t", table] + rule)

    def spawn(self, name, ns, cmd):
        """A server process in namespace ns, its output in tmp/NAME.log."""
        with open(self.tmp / f"{name}.log", "wb") as out:
            p = _popen([IP, "netns", "exec", ns] + list(cmd), stdout=out, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def wait_tcp(self, address, port, proc, what, timeout=20):
        """Waits until address:port accepts (tried from the router)."""
        deadline = time.time() + timeout
        probe = f"import socket; socket.create_connection(({address!r}, {port}), timeout=1).close()"
        while True:
            if self.exec_in(self.router, [PYTHON, "-c", probe], check=False).returncode == 0:
                return
            if proc is not None and proc.poll() is not None:
                raise LabError(f"{what} ended at start: {(self.tmp / (what + '.log')).read_text()[-2000:]}")
            if time.time() > deadline:
                raise LabError(f"{what} does not accept on {address}:{port}")
            time.sleep(0.1)

    def wait_dns(self, server, name, proc, what, timeout=20):
        deadline = time.time() + timeout
        while True:
            r = self.exec_in(self.router, ["dig", "+time=1", "+tries=1", f"@{server}", name], check=False)
            if "status: " in r.stdout:
                return
            if proc.poll() is not None or time.time() > deadline:
                raise LabError(f"{what} does not answer: {(self.tmp / (what + '.log')).read_text()[-2000:]}")

    # --- life cycle -------------------------------------------------------------
    def start(self):
        why = problem()
        if why:
            raise LabError(why)
        namespaces.remove_stale()
        remove_stale_etc()
        try:
            self._links()
            self._certificates()
            self._dns()
            self._web()
            self._proxy()
            self._lab()
        except BaseException:
            self.stop()
            raise
        return self

    def _links(self):
        for ns in (self.router, self.server, self.public):
            _run([IP, "netns", "add", ns])
            self.made.append(ns)
            _run([IP, "-n", ns, "link", "set", "lo", "up"])
        # Names looked up in the server namespace (the proxy's) go to dnsmasq.
        etc = NETNS_ETC / self.server
        etc.mkdir(parents=True, exist_ok=True)
        (etc / "resolv.conf").write_text(f"nameserver {ADDR['dns']}\n")
        (etc / "hosts").write_text("127.0.0.1\tlocalhost\n")
        r = self.router
        _run([IP, "-n", r, "link", "add", "s0", "type", "veth", "peer", "name", "eth0", "netns", self.server])
        _run([IP, "-n", r, "link", "add", "p0", "type", "veth", "peer", "name", "eth0", "netns", self.public])
        for ns, ifname, addr in ((r, "s0", f"{ROUTER_SERVER}/30"), (r, "p0", f"{ROUTER_PUBLIC}/30"),
                                 (self.server, "eth0", f"{SERVER_LINK}/30"), (self.public, "eth0", f"{PUBLIC}/30")):
            _run([IP, "-n", ns, "addr", "add", addr, "dev", ifname])
            _run([IP, "-n", ns, "link", "set", ifname, "up"])
        for addr in ADDR.values():
            _run([IP, "-n", self.server, "addr", "add", f"{addr}/32", "dev", "lo"])
        for net in SERVER_NETS:
            _run([IP, "-n", r, "route", "add", net, "via", SERVER_LINK])
        _run([IP, "-n", r, "addr", "add", f"{ROUTER_SERVER6}/64", "dev", "s0", "nodad"])
        _run([IP, "-n", self.server, "addr", "add", f"{SERVER_LINK6}/64", "dev", "eth0", "nodad"])
        _run([IP, "-n", self.server, "addr", "add", f"{DUAL_V6}/128", "dev", "lo"])
        _run([IP, "-n", r, "-6", "route", "add", SERVER_NET6, "via", SERVER_LINK6])
        _run([IP, "-n", self.server, "-6", "route", "add", "default", "via", ROUTER_SERVER6])
        _run([IP, "-n", self.server, "route", "add", "default", "via", ROUTER_SERVER])
        _run([IP, "-n", self.public, "route", "add", "default", "via", ROUTER_PUBLIC])
        self.exec_in(r, [SYSCTL, "-q", "-w", "net.ipv4.ip_forward=1"])
        self.exec_in(r, [SYSCTL, "-q", "-w", "net.ipv6.conf.all.forwarding=1"])
        # korvanix's services listen on the server namespace's loopback;
        # port 80 (25) of their addresses leads there.
        for key in ("all", "eth0"):
            self.exec_in(self.server, [SYSCTL, "-q", "-w", f"net.ipv4.conf.{key}.route_localnet=1"])
        s = self.server
        w = ADDR["www"]
        self.iptables(s, ["-A", "INPUT", "-d", w, "-p", "tcp", "--dport", "8081", "-j", "DROP"])
        self.iptables(s, ["-A", "INPUT", "-d", w, "-p", "tcp", "--syn", "--dport", "8080", "-m", "recent",
                          "--name", "first", "--remove", "-j", "ACCEPT"])
        self.iptables(s, ["-A", "INPUT", "-d", w, "-p", "tcp", "--syn", "--dport", "8080", "-m", "recent",
                          "--name", "first", "--set", "-j", "DROP"])
        for quiet in ("noping", "quiet-origin"):
            self.iptables(s, ["-A", "INPUT", "-d", ADDR[quiet], "-p", "icmp", "--icmp-type", "echo-request",
                              "-j", "DROP"])
        for proto in ("udp", "tcp"):
            self.iptables(s, ["-A", "INPUT", "-d", ADDR["dead-dns"], "-p", proto, "--dport", "53", "-j", "DROP"])

    def _certificates(self):
        d = self.tmp / "certs"
        lab_ca.make_ca(str(d))
        self.ca_dir = d
        names = lambda *keys: [f"DNS:{k}.{ZONE}" for k in keys]  # noqa: E731
        self.certs = {
            "good": lab_ca.issue(str(d), "good", names("www", "origin", "noping", "far", "near", "quiet-origin",
                                                        "private") + [f"IP:{ADDR['www']}"]),
            "expired": lab_ca.issue(str(d), "expired-www", names("expired"), expired=True),
            "selfsigned": lab_ca.self_signed(str(d), "selfsigned", names("selfsigned")),
            "wrong": lab_ca.issue(str(d), "wrong", ["DNS:other.example"]),
            "mail": lab_ca.issue(str(d), "mail", names("mail")),
        }

    def _dns(self):
        d = self.tmp / "dns"
        d.mkdir()
        records = "".join(f"host-record={name}.{ZONE},{addr}\n" for name, addr in ADDR.items()
                          if name not in ("echo",))
        main = (f"no-resolv\nno-hosts\nkeep-in-foreground\nbind-interfaces\nlisten-address={ADDR['dns']}\n"
                f"user=root\nlocal=/{ZONE}/\n{records}"
                f"address=/echo.{ZONE}/{ADDR['echo']}\n"
                f"host-record=dual.{ZONE},{DUAL_V6}\n")
        (d / "dnsmasq.conf").write_text(main)
        hijack = (f"no-resolv\nno-hosts\nkeep-in-foreground\nbind-interfaces\nlisten-address={ADDR['portal-dns']}\n"
                  f"user=root\naddress=/#/{ADDR['hijacked']}\n")
        (d / "portal-dnsmasq.conf").write_text(hijack)
        procs = {}
        for name, conf in (("dnsmasq", "dnsmasq.conf"), ("portal-dnsmasq", "portal-dnsmasq.conf")):
            procs[name] = self.spawn(name, self.server, [DNSMASQ, "-C", str(d / conf), "--pid-file=",
                                                         f"--log-facility={self.tmp / (name + '.log')}"])
        unbound = (
            "server:\n"
            f"  interface: {ADDR['unbound']}\n  port: 53\n  do-ip6: no\n"
            "  access-control: 0.0.0.0/0 allow\n"
            f'  chroot: ""\n  username: ""\n  directory: "{d}"\n  pidfile: "{d}/unbound.pid"\n'
            f'  use-syslog: no\n  logfile: ""\n  verbosity: 1\n'
            '  module-config: "iterator"\n  qname-minimisation: no\n'
            "  do-not-query-localhost: no\n"
            # .test is one of unbound's built-in empty zones: let it through.
            '  local-zone: "test." nodefault\n'
            "forward-zone:\n"
            f'  name: "{ZONE}"\n  forward-addr: {ADDR["dns"]}\n'
            "forward-zone:\n"
            '  name: "broken.test"\n'
            f'  forward-addr: {ADDR["dns"]}\n')
        (d / "unbound.conf").write_text(unbound)
        procs["unbound"] = self.spawn("unbound", self.server, [UNBOUND, "-d", "-c", str(d / "unbound.conf")])
        self.wait_dns(ADDR["dns"], f"www.{ZONE}", procs["dnsmasq"], "dnsmasq")
        self.wait_dns(ADDR["portal-dns"], f"www.{ZONE}", procs["portal-dnsmasq"], "portal-dnsmasq")
        self.wait_dns(ADDR["unbound"], f"www.{ZONE}", procs["unbound"], "unbound")

    def _web(self):
        d = self.tmp / "web"
        www = d / "www"
        make_site(str(www), big=self.big_files)
        (www / "login.html").write_text(LOGIN_PAGE)
        tmp = d / "tmp"
        tmp.mkdir()
        # A body cut short: its upstream announces 1000000 bytes, sends 100
        # and closes; nginx passes the announcement on and then closes too.
        p, self.ports["truncated"] = start_standin(
            "truncated", [IP, "netns", "exec", self.server, PYTHON, str(STANDINS / "faulty_http.py"),
                          "--mode", "truncated", "--length", str(TRUNCATED_LENGTH)], self.tmp)
        self.procs.append(p)
        c = self.certs
        a = ADDR
        files = (f"        root {www};\n"
                 "        location / { }\n"
                 "        location /forbidden/ { deny all; }\n"
                 "        location /unavailable/ { return 503; }\n"
                 "        location /loop/ { return 302 /loop/again/; }\n"
                 "        location /loop/again/ { return 302 /loop/; }\n"
                 "        location /hang/ { echo_sleep 600; echo never; }\n"
                 f"        location /cut/ {{ proxy_pass http://127.0.0.1:{self.ports['truncated']}; "
                 "proxy_buffering off; }\n"
                 # A cache that fetches from its slow origin before it answers.
                 "        location /cold/ { proxy_pass http://127.0.0.1:8099/; add_header X-Cache MISS; }\n")

        def server(listen, extra="", cert=None, name="_"):
            tls = ""
            if cert:
                tls = f"        ssl_certificate {cert[0]};\n        ssl_certificate_key {cert[1]};\n"
            listens = "".join(f"        listen {x};\n" for x in listen)
            return f"    server {{\n{listens}        server_name {name};\n{tls}{extra}    }}\n"

        nodes = ("www", "origin", "noping", "far", "near", "quiet-origin", "private")
        servers = ""
        for key in nodes:
            ports = ["80", "443 ssl"] + (["8080", "8081"] if key == "www" else [])
            servers += server([f"{a[key]}:{p}" for p in ports], files, c["good"])
        servers += server([f"{a['dual']}:80", f"[{DUAL_V6}]:80"], files)
        for key in ("expired", "selfsigned", "wrong"):
            servers += server([f"{a[key]}:443 ssl"], files, c[key])
        servers += server(["127.0.0.1:8099"], f"        root {www};\n"
                          f"        location / {{ echo_sleep {SLOW_FIRST_BYTE_S}; echo_exec /files$uri; }}\n"
                          f"        location /files/ {{ internal; alias {www}/; }}\n")
        # The portals: every plain-HTTP request of their clients comes here
        # (DNAT on the router, or the hijacking DNS).
        login_url = f"http://login.{ZONE}/login.html"
        for addr in (a["portal"], a["hijacked"]):
            servers += server([f"{addr}:80 default_server"], f"        location / {{ return 302 {login_url}; }}\n")
            servers += server([f"{addr}:80"], f"        root {www};\n        location / {{ }}\n",
                              name=f"login.{ZONE}")
        servers += server([f"{a['login']}:80"], f"        root {www};\n        location / {{ }}\n")
        servers += server([f"{a['portal200']}:80"],
                          f"        root {www};\n        location / {{ try_files /login.html =404; }}\n")
        conf = self._nginx_conf(d, "nginx", servers)
        p = self.spawn("nginx", self.server, [NGINX, "-c", str(conf), "-e", str(d / "nginx-error.log")])
        self.wait_tcp(a["www"], 80, p, "nginx")
        skew = self._nginx_conf(d, "skew-nginx", server([f"{a['skew']}:80"], files))
        p = self.spawn("skew-nginx", self.server, [FAKETIME, "-f", SKEW, NGINX, "-c", str(skew),
                                                   "-e", str(d / "skew-nginx-error.log")])
        self.wait_tcp(a["skew"], 80, p, "skew-nginx")

    def _nginx_conf(self, d, name, servers):
        tmp = d / f"{name}-tmp"
        tmp.mkdir()
        # FAKETIME stays in the workers' environment (nginx clears the rest):
        # libfaketime reads it again from time to time.
        conf = (f"load_module {ECHO_MODULE};\nenv FAKETIME;\nuser root;\ndaemon off;\nmaster_process on;\nworker_processes 1;\n"
                f"pid {d}/{name}.pid;\nerror_log {d}/{name}-error.log info;\n"
                "events { worker_connections 512; }\n"
                "http {\n"
                "    types { text/html html; text/plain txt; application/octet-stream bin; }\n"
                "    default_type application/octet-stream;\n"
                f"    access_log {d}/{name}-access.log;\n"
                f"    client_body_temp_path {tmp}/body;\n    proxy_temp_path {tmp}/proxy;\n"
                f"    fastcgi_temp_path {tmp}/fastcgi;\n    uwsgi_temp_path {tmp}/uwsgi;\n"
                f"    scgi_temp_path {tmp}/scgi;\n"
                "    sendfile on;\n    keepalive_timeout 65;\n"
                f"{servers}}}\n")
        path = d / f"{name}.conf"
        path.write_text(conf)
        return path

    def _proxy(self):
        d = self.tmp / "proxy"
        d.mkdir()
        (d / "tinyproxy.conf").write_text(
            f"Port {PROXY_PORT}\nListen {ADDR['proxy']}\nTimeout 30\nMaxClients 50\n"
            f"LogFile \"{d}/tinyproxy.log\"\nLogLevel Info\nPidFile \"{d}/tinyproxy.pid\"\n"
            "Allow 192.0.2.0/24\nConnectPort 443\nViaProxyName \"lab-proxy\"\n")
        p = self.spawn("tinyproxy", self.server, [TINYPROXY, "-d", "-c", str(d / "tinyproxy.conf")])
        self.wait_tcp(ADDR["proxy"], PROXY_PORT, p, "tinyproxy")

    def _lab(self):
        self.lab = Lab(service_prefix=[IP, "netns", "exec", self.server], down=("nginx", "silent", "silent_tls"),
                       echo={"resolver_v4": ADDR["dns"], "domain": f"echo.{ZONE}"}, location={"table": location_table()},
                       smtp_server=f"mail.{ZONE}")
        self.lab.start()
        # The mail server's certificate names mail.lab.test (same CA as the rest).
        for suffix in ("crt", "key"):
            shutil.copy(self.certs["mail"][0 if suffix == "crt" else 1], self.lab.ca_dir / f"mail.{suffix}")
        self.lab.start_service("smtp", cert="mail")
        services = self.lab.services
        for key, name, port in (("echo", "echo", 80), ("location", "location", 80), ("upload", "upload", 80),
                                ("mail", "smtp", 25)):
            self.iptables(self.server, ["-A", "PREROUTING", "-d", ADDR[key], "-p", "tcp", "--dport", str(port),
                                        "-j", "DNAT", "--to-destination", f"127.0.0.1:{services[name].port}"],
                          table="nat")
        for key, port in (("echo", 80), ("location", 80), ("upload", 80), ("mail", 25)):
            self.wait_tcp(ADDR[key], port, None, key)

    def stop(self):
        if self.lab is not None:
            self.lab.stop()
            self.lab = None
        for p in self.procs:
            _kill_group(p, grace=2)
        self.procs = []
        for ns in reversed(self.made):
            _run([IP, "netns", "del", ns], check=False)
            shutil.rmtree(NETNS_ETC / ns, ignore_errors=True)
        self.made = []

    # --- rows -------------------------------------------------------------------
    def client(self, hosts=None, resolver=None):
        """A new client namespace with its own link to the router; `hosts`
        {name: address or (address, ...)} in its /etc/hosts, `resolver`
        (default dnsmasq) in its /etc/resolv.conf."""
        n = len(self.clients) + 1
        if n > MAX_CLIENTS:
            raise LabError("too many clients")
        c = Client(self, n)
        self.clients.append(c)
        c.build(hosts or {}, resolver or ADDR["dns"])
        return c

    def settings(self, **overrides):
        """The settings of a run: korvanix's services at their addresses."""
        values = {
            "public_ip_host": ADDR["echo"],
            "resolver_echo_domain": f"echo.{ZONE}",
            "ip_location_host": ADDR["location"],
            "origin_download_host": f"origin.{ZONE}",
            "public_ping_host": PUBLIC,
            "upload_host": ADDR["upload"],
            "smtp_server": f"mail.{ZONE}",
            "smtp_port": "25",
        }
        values.update(overrides)
        return values

    def run(self, client, args, work, settings=None, env=None, timeout=240):
        """Runs korvanix in the client's namespace with the real commands on
        PATH and a settings file of its own in `work`; returns a RunResult."""
        work = Path(work)
        work.mkdir(parents=True, exist_ok=True)
        e = self.lab.row_env(work, self.settings(**(settings or {})))
        e.pop("KORVANIX_STANDIN_CMD_DIR", None)
        e.update({"PATH": REAL_PATH, "SSL_CERT_FILE": str(self.ca_dir / "ca.crt")})
        e.update(env or {})
        run_dir = work / "run"
        run_dir.mkdir()
        return self.lab.run_korvanix(args, timeout=timeout, env=e, cwd=run_dir, prefix=client.prefix())


def remove_stale_etc():
    """Deletes /etc/netns entries of namespaces that are gone."""
    if not NETNS_ETC.is_dir():
        return
    for d in NETNS_ETC.iterdir():
        if d.name.startswith(namespaces.PREFIX) and not (namespaces.NETNS_DIR / d.name).exists():
            shutil.rmtree(d, ignore_errors=True)


LOGIN_PAGE = ("<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi &amp; Login</title></head><body>\n"
              f"<form method=\"post\" action=\"http://login.{ZONE}/login\">\n"
              "<p>Accept the terms to use this network.</p>\n"
              "<input type=\"password\" name=\"code\"><input type=\"submit\" value=\"Log in\"></form>\n"
              "</body></html>\n")
