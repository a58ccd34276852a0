"""The diagnosis matrix: for each fault the tool names, the lab makes that
fault, one whole korvanix run meets it, and the run's verdict names it
first.

For every row: the run ends by itself with status 0; its JSON twin's
`verdict` is a non-empty list whose first finding has the row's code (and
names what the lab injected, where that is a value: an address, a status);
the report's SUMMARY section and the console after "Summary:" open with the
same line, "[code] sentence (evidence)". The clean lab says `none`.

One lab serves every row: its location table puts the client (127.0.0.1),
its resolver (127.0.0.53) and the download node (127.0.0.1, ::1) in one
place, so a clean run has nothing to say; rows that need another place use
addresses of their own (a second echo service answers them). Each run has
its own settings file and stand-in command state, and the rows run side by
side.

Rows that need what this machine may lack say why and are skipped: the
shaped link of the bufferbloat row (root, network namespaces, the tbf
qdisc) and the private name files of the private-answer row (a mount
namespace).

Set KORVANIX_DIAGNOSIS_TABLE=path to have the observed verdicts written
there as a Markdown table (docs/diagnosis-matrix.md is made that way).
"""

import json
import os
import re
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import namespaces
import report_twin
from lab import PYTHON, STANDINS, Lab, _kill_group, start_standin

CRASH_MARKS = ("Sanitizer", "runtime error:", "Segmentation fault", "core dumped", "terminate called")

# Where the lab's addresses are. The client, its resolver and the node
# share one place; the rows' own addresses are elsewhere.
HOME = {"country": "中国", "area": "华东", "region": "浙江省", "city": "杭州市", "county": "西湖区", "isp": "回环网"}
OFFNET_RESOLVER = "127.0.0.54"  # a resolver of another provider in another country
FAR_CLIENT = "127.0.0.9"        # a client of another provider in another region
FAR_RESOLVER = "127.0.0.10"     # that client's resolver, on its own provider
PRIVATE_ANSWER = "10.20.30.40"
TABLE = {
    "127.0.0.1": HOME,
    "::1": HOME,
    "127.0.0.53": HOME,
    "127.0.0.2": HOME,
    OFFNET_RESOLVER: {"country": "Labland", "area": "North", "region": "Resolver Hills", "city": "Stubtown",
                      "county": "", "isp": "Lab DNS"},
    FAR_CLIENT: {**HOME, "area": "华南", "region": "广东省", "city": "广州市", "county": "天河区", "isp": "远方网"},
    FAR_RESOLVER: {**HOME, "area": "华南", "region": "广东省", "city": "广州市", "county": "天河区", "isp": "远方网"},
}

PRIVATE_NAME = "files.korvanix-lab.test"  # .test never resolves on the Internet
GONE_NAME = "gone.korvanix-lab.test"      # in no name file; the lookup says NXDOMAIN
LOW_SPEED_FILE = 1100000                  # over the 1 MiB the speed rule needs, at 80 KiB/s
BLOAT_FILE = 4 << 20                      # 4 MiB through an 8 Mbit/s link


@dataclass
class Row:
    code: str                     # the verdict's expected first code
    injects: str                  # the fault, in words (for the table)
    how: str                      # how the lab makes it (for the table)
    url: object = None            # the -s URL or callable(stage); default a 600000-byte nginx file
    mode: str = "download"        # download | form | resumable
    args: tuple = ()
    settings: dict = field(default_factory=dict)   # setting -> value or callable(stage)
    commands: dict = field(default_factory=dict)   # modes.json of the stand-in commands
    env: object = None            # dict or callable(stage): environment changes
    names: object = None          # private /etc/hosts entries {name: address} (mount namespace); None: the machine's
    shows: tuple = ()             # values the first finding names (sentence or evidence)
    needs: object = None          # callable() -> None, or why the row cannot run here

    @property
    def id(self):
        return self.code


class Stage:
    """The lab and the extra servers the rows point the tool at."""

    def __init__(self, lab, tmp):
        self.lab = lab
        self.tmp = tmp
        self.procs = []
        self.ports = {}
        self.shaped = None
        self.shaped_port = None

    def start(self):
        lab, tmp = self.lab, self.tmp
        echo = [PYTHON, str(STANDINS / "echo_service.py")]
        faulty = [PYTHON, str(STANDINS / "faulty_http.py")]
        upload = [PYTHON, str(STANDINS / "upload_service.py"), "--key", f"{lab.access_key}:{lab.secret_key}"]
        for b in lab.buckets:
            upload += ["--bucket", b]
        servers = {
            "echo-offnet": echo + ["--resolver-v4", OFFNET_RESOLVER],
            "echo-far": echo + ["--plain", FAR_CLIENT, "--resolver-v4", FAR_RESOLVER],
            "slowhead": faulty + ["--mode", "slowhead", "--delay", "1.5"],
            "skewdate": faulty + ["--mode", "skewdate", "--skew", "600"],
            "synloss": faulty + ["--mode", "synloss"],
            "upload-corrupt": upload + ["--fault", json.dumps({"op": "bput", "nth": 2, "action": "bad_crc"})],
            "upload-unstable": upload + ["--fault", json.dumps({"op": "bput", "nth": 2, "action": "status",
                                                                "status": 503})],
        }
        for name, cmd in servers.items():
            if name.startswith("upload-"):
                store = tmp / name
                store.mkdir()
                cmd = cmd + ["--store", str(store), "--log", str(tmp / f"{name}.jsonl")]
            p, self.ports[name] = start_standin(name, cmd, tmp)
            self.procs.append(p)
        from lab_ca import make_stranger_ca
        self.stranger_ca = make_stranger_ca(str(tmp / "stranger-ca"))
        lab.big_file(LOW_SPEED_FILE)

        # The URL's host:port of the proxy row (127.0.0.2, where nothing
        # listens) leads through the proxy to nginx.
        lab.start_forward_proxy(routes={f"127.0.0.2:{lab.nginx_port()}": f"127.0.0.1:{lab.nginx_port()}"})

        if namespaces.support_problem() is None:
            self.shaped = namespaces.ShapedPath(rate="8mbit", latency="1s")
            self.shaped.start()
            self.shaped_port = self.shaped.start_nginx(tmp / "shaped", big=[BLOAT_FILE])
            lab.set_location_table({**TABLE, self.shaped.server_address: HOME})

    def url(self, name, path="/600000.bin"):
        return f"http://127.0.0.1:{self.ports[name]}{path}"

    def stop(self):
        for p in self.procs:
            _kill_group(p, grace=2)
        if self.shaped is not None:
            self.shaped.stop()


def nginx(path):
    return lambda s: s.lab.http_url(path)


ROWS = [
    Row("none", "nothing", "the lab as it is: client, resolver and node in one place",
        shows=("status 200",)),
    # --- names ---------------------------------------------------------------------
    Row("dns_failure", "the URL's name does not exist",
        f"stand-in dig answers NXDOMAIN for {GONE_NAME}; the fetch cannot resolve it either: the run's mount "
        "namespace has a hosts file without it and a resolv.conf that names only 127.0.0.1, where no DNS "
        "server listens",
        url=lambda s: f"http://{GONE_NAME}:{s.lab.nginx_port()}/600000.bin",
        commands={"*": {"hosts": {GONE_NAME: "nxdomain"}}}, names={},
        shows=(GONE_NAME, "NXDOMAIN"), needs=namespaces.private_names_problem),
    Row("dns_private_answer", "the local DNS answers the service's name with a private address",
        f"stand-in dig answers {PRIVATE_NAME} with {PRIVATE_ANSWER}; the fetch resolves the name from a private "
        "/etc/hosts (127.0.0.1) in a mount namespace whose resolv.conf names only 127.0.0.1",
        url=lambda s: f"http://{PRIVATE_NAME}:{s.lab.nginx_port()}/600000.bin",
        commands={"*": {"hosts": {PRIVATE_NAME: PRIVATE_ANSWER}}}, names={PRIVATE_NAME: "127.0.0.1"},
        shows=(PRIVATE_ANSWER,), needs=namespaces.private_names_problem),
    # --- places --------------------------------------------------------------------
    Row("resolver_off_network", "the resolver is another provider's, in another country",
        f"a second echo service names {OFFNET_RESOLVER} as the resolver; the location table puts it in Labland, "
        "Lab DNS", settings={"resolver_echo_domain": lambda s: f"localhost:{s.ports['echo-offnet']}"},
        shows=(OFFNET_RESOLVER,)),
    Row("far_node", "the node is on another provider than the client",
        f"a second echo service names {FAR_CLIENT} as the client's address; the location table puts it in "
        f"广东省 on another provider (远方网), with its resolver {FAR_RESOLVER}; the node 127.0.0.1 in 浙江省 on 回环网",
        settings={"public_ip_host": lambda s: f"127.0.0.1:{s.ports['echo-far']}",
                  "resolver_echo_domain": lambda s: f"localhost:{s.ports['echo-far']}"},
        shows=(FAR_CLIENT,)),
    # --- loss and delay ------------------------------------------------------------
    Row("local_loss", "packets lost on the client's own network",
        "stand-in ping loses 40 % toward the public host (localhost) and toward the URL's host",
        commands={"ping": {"loss": {"localhost": 40, "127.0.0.1": 40}}}, shows=("40",)),
    Row("path_loss", "packets lost on the way to the server",
        "stand-in ping loses 40 % toward the URL's host only",
        commands={"ping": {"loss": {"127.0.0.1": 40}}}, shows=("40",)),
    Row("connect_slow", "connection attempts lost (SYN loss)",
        "faulty_http.py --mode synloss: each connection's first SYN is dropped (the listener's accept queue is "
        "held full), so connecting takes the 1 s SYN retransmission; ping says 0.03 ms",
        url=lambda s: s.url("synloss")),
    # --- TLS -----------------------------------------------------------------------
    Row("tls_untrusted", "the certificate's issuer is not trusted",
        "nginx HTTPS with the lab certificate; SSL_CERT_FILE names another CA that signed nothing of the lab",
        url=lambda s: s.lab.https_url("600000.bin"), env=lambda s: {"SSL_CERT_FILE": s.stranger_ca}),
    Row("tls_expired", "the certificate has expired", "nginx HTTPS with a certificate that expired in 2020",
        url=lambda s: s.lab.expired_https_url("600000.bin")),
    Row("tls_name_mismatch", "the certificate is for another name",
        "nginx HTTPS with a certificate valid only for other.example",
        url=lambda s: s.lab.other_https_url("600000.bin")),
    # --- the response --------------------------------------------------------------
    Row("http_forbidden", "the server refuses the file", "nginx /forbidden/ (deny all: 403)",
        url=nginx("forbidden/600000.bin"), shows=("403",)),
    Row("http_not_found", "no file at the URL", "nginx, a file that does not exist (404)",
        url=nginx("no-such-file.bin"), shows=("404",)),
    Row("http_server_error", "the server fails", "nginx /upstream-down/ (proxy to a socket that does not exist: 502)",
        url=nginx("upstream-down/600000.bin"), shows=("502",)),
    Row("captive_portal", "a login page in the way",
        "nginx /captive/ answers 302 to http://portal.localhost:PORT/portal.html, an HTML login page",
        url=nginx("captive/600000.bin"), shows=("portal.localhost",)),
    Row("slow_first_byte", "the server waits before answering (cache miss)",
        "faulty_http.py --mode slowhead: the response head 1.5 s after the request, with X-Cache: MISS",
        url=lambda s: s.url("slowhead")),
    Row("clock_skew", "the clocks are 10 minutes apart",
        "faulty_http.py --mode skewdate: a Date header 600 s ahead of this machine's clock",
        url=lambda s: s.url("skewdate")),
    Row("low_throughput", "the download is slow",
        f"nginx /crawl/ (limit_rate 80k) over a {LOW_SPEED_FILE}-byte file",
        url=nginx(f"crawl/big-{LOW_SPEED_FILE}.bin")),
    Row("bufferbloat", "the link's queue delays everything while downloading",
        "a server namespace behind a router namespace whose link toward the client is "
        "tbf rate 8mbit latency 1s (Reno sender); korvanix fetches 4 MiB from it",
        url=lambda s: f"http://{s.shaped.server_address}:{s.shaped_port}/big-{BLOAT_FILE}.bin",
        needs=namespaces.support_problem),
    Row("proxy_required", "only the proxy gets through",
        "URL host 127.0.0.2 (nothing listens); http_proxy = the forward proxy stand-in, which routes that "
        "host:port to nginx; no_proxy=127.0.0.1,localhost for the lab's own services",
        url=lambda s: f"http://127.0.0.2:{s.lab.nginx_port()}/600000.bin",
        env=lambda s: {"http_proxy": s.lab.forward_proxy_url, "no_proxy": "127.0.0.1,localhost"}),
    # --- upload --------------------------------------------------------------------
    Row("upload_credentials", "the upload's credentials are refused", "a wrong secret key (the service answers 401)",
        mode="form", args=("-ak", "LabAccessKey", "-sk", "wrong", "-bucket", "lab-bucket"), shows=("401",)),
    Row("upload_corruption", "data altered on the way",
        'resumable upload; fault rule {"op": "bput", "nth": 2, "action": "bad_crc"}',
        mode="resumable", settings={"upload_host": lambda s: f"127.0.0.1:{s.ports['upload-corrupt']}"}),
    Row("upload_unstable", "the upload has to repeat a request",
        'resumable upload; fault rule {"op": "bput", "nth": 2, "action": "status", "status": 503} (once)',
        mode="resumable", settings={"upload_host": lambda s: f"127.0.0.1:{s.ports['upload-unstable']}"}),
]


@dataclass
class Outcome:
    row: Row
    result: object = None
    seconds: float = 0.0
    skipped: str = None


def run_row(stage, row, index):
    problem = row.needs() if row.needs else None
    if problem:
        return Outcome(row, skipped=problem)
    lab = stage.lab
    work = stage.tmp / f"row{index:02d}-{row.code}"
    work.mkdir()
    env = lab.row_env(work, {k: v(stage) if callable(v) else v for k, v in row.settings.items()}, row.commands)
    env.update((row.env(stage) if callable(row.env) else row.env) or {})
    prefix = namespaces.private_names(work, row.names) if row.names is not None else ()
    if row.mode == "download":
        url = row.url(stage) if callable(row.url) else (row.url or lab.http_url("600000.bin"))
        args = ["-download", "-s", url]
    else:
        args = ["-upload"] + (["-r"] if row.mode == "resumable" else [])
    args += list(row.args)
    run_dir = work / "run"
    run_dir.mkdir()
    start = time.time()
    result = lab.run_korvanix(args, timeout=180, env=env, cwd=run_dir, prefix=prefix)
    return Outcome(row, result, time.time() - start)


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    with Lab(location={"table": TABLE}) as lab:
        stage = Stage(lab, tmp_path_factory.mktemp("diagnosis"))
        try:
            stage.start()
            # The long rows first, so they overlap the short ones.
            order = sorted(range(len(ROWS)), key=lambda i: ROWS[i].code not in LONG_ROWS)
            with ThreadPoolExecutor(max_workers=8) as pool:
                futures = {i: pool.submit(run_row, stage, ROWS[i], i) for i in order}
                got = {ROWS[i].id: f.result() for i, f in futures.items()}
        finally:
            stage.stop()
    if os.environ.get("KORVANIX_DIAGNOSIS_TABLE"):
        write_table(Path(os.environ["KORVANIX_DIAGNOSIS_TABLE"]), got)
    return got


LONG_ROWS = {"low_throughput", "bufferbloat", "connect_slow", "upload_corruption", "upload_unstable",
             "slow_first_byte"}


def verdict_line(v):
    """A finding as the SUMMARY section and the console print it (before
    the addresses in it get their locations)."""
    return report_twin.summary_lines({"verdict": [v]})[0]


def console_summary(stdout):
    """The lines the console prints between "Summary:" and the mail."""
    m = re.search(r"(?m)^Summary:\n(.*?)^Send back report to zarvo", stdout, re.S)
    return m.group(1).splitlines() if m else []


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_diagnosis_row(outcomes, row):
    o = outcomes[row.id]
    if o.skipped:
        pytest.skip(o.skipped)
    r = o.result
    assert not r.timed_out, f"the run did not end: {r}"
    assert r.status == 0, r
    for mark in CRASH_MARKS:
        assert mark not in r.stderr, r.stderr
    verdict = r.report_json.get("verdict")
    assert verdict, f"no verdict in the JSON twin: {sorted(r.report_json)}"
    first = verdict[0]
    assert first["code"] == row.code, "first finding: " + verdict_line(first) + "\nall: " + \
        "; ".join(v["code"] for v in verdict)
    said = first["sentence"] + " " + first.get("evidence", "")
    for value in row.shows:
        assert value in said, (value, verdict_line(first))
    # The same finding opens the report's SUMMARY (there with the locations
    # of its addresses) and the console's summary, before the mail.
    text = r.report.replace("\r\n", "\n")
    shown = report_twin.split_summary(text)[1]
    bare = report_twin.split_summary(report_twin._strip_locations(text, r.report_json))[1]
    assert bare[:1] == [verdict_line(first)], text[-1500:]
    assert console_summary(r.stdout)[:1] == shown[:1], r.stdout[-1500:]


# --- the observed table -----------------------------------------------------------

def write_table(path, got):
    lines = ["| expected | fault | how the lab makes it | first code observed | all codes | run |",
             "|---|---|---|---|---|---|"]
    for row in ROWS:
        o = got[row.id]
        if o.skipped:
            first, codes, run = f"skipped: {o.skipped}", "", ""
        else:
            r = o.result
            verdict = r.report_json.get("verdict") if len(r.reports) == 1 else None
            if verdict:
                first = f"`{verdict[0]['code']}`" + ("" if verdict[0]["code"] == row.code else " (differs)")
                codes = ", ".join(v["code"] for v in verdict)
            else:
                first, codes = "no verdict", ""
            run = f"status {r.status}, {o.seconds:.0f} s"
        cell = lambda t: t.replace("|", "\\|")  # noqa: E731
        lines.append(f"| `{row.code}` | {cell(row.injects)} | {cell(row.how)} | {first} | {codes} | {run} |")
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
