"""The lab: every outside service of korvanix, stood in for on loopback.

    from lab import Lab
    with Lab() as lab:
        r = lab.run_korvanix(["-download", "-s", lab.http_url("600000.bin")])
        assert r.status == 0
        assert lab.mails()[0].body.strip() == r.report.strip()

See README.md beside this file for the whole interface. Run alone,
`lab.py serve --dir DIR` starts a lab in DIR and keeps it until SIGTERM
(scripts/lab uses that).
"""

import atexit
import ctypes
import errno
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import weakref
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
STANDINS = REPO / "tests" / "standins"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
COMMANDS = ("ping", "traceroute", "dig", "tracert", "nslookup")
SERVICES = ("echo", "location", "upload", "smtp", "nginx", "silent", "silent_tls")
MARKER = ".korvanix-lab"

sys.path.insert(0, str(STANDINS))
import fakecmd  # noqa: E402
import mail_reader  # noqa: E402
import upload_service  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import report_twin  # noqa: E402

_live_labs = weakref.WeakSet()
_live_procs = set()
_live_lock = threading.Lock()


def _cleanup_all():
    for lab in list(_live_labs):
        try:
            lab.stop()
        except Exception:
            pass
    with _live_lock:
        procs = list(_live_procs)
    for p in procs:
        _kill_group(p)


atexit.register(_cleanup_all)

_libc = None
try:
    _libc = ctypes.CDLL("libc.so.6", use_errno=True)
except OSError:
    pass


def _child_setup():
    # A new session, so the whole group can be killed; and death with the
    # lab's process, so even a killed test run leaves nothing behind.
    os.setsid()
    if _libc is not None:
        _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _kill_group(proc, grace=5.0):
    """Ends proc and everything in its process group."""
    try:
        pgid = proc.pid
        if proc.poll() is None:
            os.killpg(pgid, signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    except ProcessLookupError:
        try:
            proc.wait(1)
        except subprocess.TimeoutExpired:
            pass
    finally:
        with _live_lock:
            _live_procs.discard(proc)


def _popen(args, **kw):
    p = subprocess.Popen(args, preexec_fn=_child_setup, **kw)
    with _live_lock:
        _live_procs.add(p)
    return p


TLS_SERVICES = ("smtp", "nginx", "silent_tls")
_ca_cache = []


def _copy_test_ca(dest):
    """Copies the test CA, made once per process, into dest."""
    if not _ca_cache:
        from lab_ca import make_ca
        d = Path(tempfile.mkdtemp(prefix="korvanix-lab-ca-"))
        make_ca(str(d / "ca"))
        atexit.register(shutil.rmtree, str(d), True)
        _ca_cache.append(d / "ca")
    shutil.copytree(_ca_cache[0], dest)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class LabError(RuntimeError):
    pass


def wait_ready_line(name, proc, out, err, timeout=30.0):
    """The words of the READY line that stand-in `name` (process `proc`)
    prints into the file `out`, once it is there; LabError naming the end of
    the file `err` when the process ends first, or when `timeout` seconds
    pass without it."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for line in Path(out).read_text(errors="replace").splitlines():
            if line.startswith("READY "):
                return line.split()
        if proc.poll() is not None:
            text = Path(err).read_text(errors="replace")
            raise LabError(f"{name} ended at start (status {proc.returncode}):\n{text[-3000:]}")
        time.sleep(0.02)
    raise LabError(f"{name} did not get ready within {timeout} s")


def start_standin(name, cmd, dir, timeout=30.0):
    """Starts one more stand-in (`cmd`, to which "--port 0 --die-with-parent"
    is added) with its output in dir/NAME.out and .err; returns (process,
    port) once it printed its READY line. End it with _kill_group."""
    dir = Path(dir)
    out, err = dir / f"{name}.out", dir / f"{name}.err"
    with open(out, "wb") as o, open(err, "wb") as e:
        p = _popen(list(cmd) + ["--port", "0", "--die-with-parent"], stdout=o, stderr=e)
    try:
        return p, int(wait_ready_line(name, p, out, err, timeout)[3])
    except LabError:
        _kill_group(p)
        raise


class Service:
    """One stand-in process. `port` stays the same across stop/start."""

    def __init__(self, lab, name, port=0):
        self.lab = lab
        self.name = name
        self.port = port
        self.extra = {}
        self.proc = None
        self.options = {}

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def hostport(self):
        return f"127.0.0.1:{self.port}"

    def launch(self):
        if self.running:
            raise LabError(f"{self.name} is already running")
        logs = self.lab.dir / "logs"
        out_path = logs / f"{self.name}.out"
        out = open(out_path, "wb")
        err = open(logs / f"{self.name}.err", "ab")
        cmd = list(self.lab.service_prefix) + self.lab._command(self)
        self.proc = _popen(cmd, stdout=out, stderr=err, cwd=str(self.lab.dir))
        out.close()
        err.close()
        self._out_path = out_path

    def wait_ready(self, timeout=30.0):
        parts = wait_ready_line(self.name, self.proc, self._out_path,
                                self.lab.dir / "logs" / f"{self.name}.err", timeout)
        self.port = int(parts[3])
        self.extra = dict(p.split("=", 1) for p in parts[4:] if "=" in p)

    def start(self, **options):
        self.options.update(options)
        self.launch()
        self.wait_ready()

    def stop(self):
        if self.proc is not None:
            _kill_group(self.proc)
            self.proc = None


class RunResult:
    """What one korvanix run did."""

    def __init__(self, args, status, stdout, stderr, cwd, timed_out):
        self.args = args
        self.status = status
        self.stdout_bytes = stdout
        self.stderr_bytes = stderr
        self.stdout = stdout.decode("utf-8", "replace")
        self.stderr = stderr.decode("utf-8", "replace")
        self.cwd = Path(cwd)
        self.timed_out = timed_out
        self.report_files = sorted(self.cwd.glob("korvanix.result.*.txt"))
        self.reports = {p.name: p.read_bytes().decode("utf-8", "replace") for p in self.report_files}
        # Every text report has its JSON twin beside it, valid and telling
        # the same figures; every run of every test checks it.
        self.json_reports = {}
        for p in self.report_files:
            twin = p.with_suffix(".json")
            if timed_out and not twin.exists():
                continue  # killed by the test between the two files
            if not twin.exists():
                raise AssertionError(f"no JSON twin beside {p.name}: {sorted(x.name for x in self.cwd.iterdir())}")
            doc = json.loads(twin.read_bytes().decode("utf-8"))
            assert doc["id"] == p.name[len("korvanix.result."):-len(".txt")], twin.name
            report_twin.check_twin(self.reports[p.name], doc)
            self.json_reports[p.name] = doc
            # The console says the same verdict, before the mail goes out.
            if not timed_out and "Send back report to zarvo..." in self.stdout:
                _, lines = report_twin.split_summary(self.reports[p.name].replace("\r\n", "\n"))
                block = "Summary:\n" + "".join(line + "\n" for line in lines) + "Send back report to zarvo..."
                assert block in self.stdout, f"console summary differs from the report's: {self.stdout[-2000:]!r}"

    @property
    def report_id(self):
        m = re.search(r"Report ID:\s*(\S+)", self.stdout)
        return m.group(1) if m else None

    @property
    def report_path(self):
        if len(self.report_files) != 1:
            raise AssertionError(f"expected one report file, found {[p.name for p in self.report_files]}")
        return self.report_files[0]

    @property
    def report_bytes(self):
        return self.report_path.read_bytes()

    @property
    def report(self):
        return self.report_bytes.decode("utf-8", "replace")

    @property
    def findings_text(self):
        """The one report up to its closing SUMMARY section: what the
        probes found, as they wrote it."""
        return report_twin.split_summary(self.report)[0]

    @property
    def summary(self):
        """The lines of the report's SUMMARY section, best-ranked first."""
        return report_twin.split_summary(self.report.replace("\r\n", "\n"))[1]

    @property
    def report_json(self):
        """The JSON twin of the one report, parsed."""
        return self.json_reports[self.report_path.name]

    def __repr__(self):
        return (f"RunResult(status={self.status}, timed_out={self.timed_out}, reports={list(self.reports)},\n"
                f"stdout={self.stdout[-2000:]!r},\nstderr={self.stderr[-2000:]!r})")


class KorvanixProcess:
    """A korvanix run in progress (from Lab.spawn_korvanix)."""

    def __init__(self, proc, args, cwd):
        self.proc = proc
        self.args = args
        self.cwd = cwd
        self.pid = proc.pid
        self._out = []
        self._err = []
        self._threads = [threading.Thread(target=self._pump, args=(proc.stdout, self._out), daemon=True),
                         threading.Thread(target=self._pump, args=(proc.stderr, self._err), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _pump(stream, sink):
        for chunk in iter(lambda: stream.read1(65536), b""):
            sink.append(chunk)
        stream.close()

    def stdout_so_far(self):
        return b"".join(self._out).decode("utf-8", "replace")

    def send_signal(self, sig, group=False):
        """Signals the tool; group=True signals its whole process group, as
        Ctrl-C in a terminal does (the command it runs gets it too)."""
        if group:
            os.killpg(self.proc.pid, sig)
        else:
            self.proc.send_signal(sig)

    def wait(self, timeout=120):
        timed_out = False
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
        if timed_out:
            _kill_group(self.proc, grace=2)
        else:
            # Children the tool left behind (a hung command) go with its group.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            with _live_lock:
                _live_procs.discard(self.proc)
        for t in self._threads:
            t.join(5)
        return RunResult(self.args, None if timed_out else self.proc.returncode,
                         b"".join(self._out), b"".join(self._err), self.cwd, timed_out)


class Lab:
    """Starts the stand-ins on free loopback ports and writes the settings
    file that points korvanix at them. Use as a context manager."""

    def __init__(self, dir=None, down=(), keep=None, access_key="LabAccessKey",
                 secret_key="LabSecretKey", buckets=("garbage", "lab-bucket"),
                 smtp_user="korvanix@localhost", smtp_password="lab-mail-password",
                 mail_to="support@localhost", smtp_server="localhost", smtp_mode="normal",
                 smtp_cert="server", upload_faults=(), echo=None, location=None,
                 big_files=(), service_prefix=()):
        # A command that runs each service (its command line follows), such
        # as `ip netns exec NS` for services inside a network namespace; the
        # admin calls (set_echo, set_location_mode, ...) reach only services
        # of this namespace.
        self.service_prefix = list(service_prefix)
        self._given_dir = Path(dir).resolve() if dir else None
        self.keep = keep if keep is not None else bool(os.environ.get("KORVANIX_LAB_KEEP"))
        self.down = set(down)
        self.access_key = access_key
        self.secret_key = secret_key
        self.buckets = list(buckets)
        self.smtp_user = smtp_user
        self.smtp_password = smtp_password
        self.mail_to = mail_to
        self.smtp_server = smtp_server
        self.big_files = list(big_files)
        self.services = {n: Service(self, n) for n in SERVICES}
        self.services["smtp"].options = {"mode": smtp_mode, "cert": smtp_cert}
        self.services["upload"].options = {"faults": list(upload_faults)}
        self.services["echo"].options = dict(echo or {})
        self.services["location"].options = dict(location or {})
        self.dir = None
        self.upload_store = None
        self.conf_path = None
        self.settings_overrides = {}
        self._runs = 0
        self._started = False

    # --- life cycle -------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if self._given_dir:
            self.dir = self._given_dir
            if self.dir.exists() and any(self.dir.iterdir()) and not (self.dir / MARKER).exists():
                raise LabError(f"{self.dir} is not empty and not a lab directory")
            if self.dir.exists():
                shutil.rmtree(self.dir)
            self.dir.mkdir(parents=True)
        else:
            self.dir = Path(tempfile.mkdtemp(prefix="korvanix-lab-"))
        (self.dir / MARKER).write_text("korvanix lab\n")
        _live_labs.add(self)
        self._started = True
        try:
            for sub in ("logs", "mail", "upload", "runs", "cmd", "bin"):
                (self.dir / sub).mkdir()
            self.ca_dir = self.dir / "ca"
            self.ca_file = self.ca_dir / "ca.crt"
            self.bin_dir = self.dir / "bin"
            for c in COMMANDS:
                os.symlink(STANDINS / "fakecmd.py", self.bin_dir / c)
            (self.dir / "cmd" / "modes.json").write_text("{}")
            self.maildir = self.dir / "mail"
            self.upload_store = self.dir / "upload"
            if self._given_dir is None and os.access("/dev/shm", os.W_OK):
                # Memory-backed: uploads of benchmarks are not slowed by the disk.
                self.upload_store = Path(tempfile.mkdtemp(prefix="korvanix-lab-upload-", dir="/dev/shm"))
            starting = []
            # The services without TLS start while the certificates are made.
            for tls in (False, True):
                if tls and self._given_dir is None:
                    _copy_test_ca(self.ca_dir)
                elif tls:
                    # A lasting lab makes its own CA: no cache to outlive it.
                    from lab_ca import make_ca
                    make_ca(str(self.ca_dir))
                for name, svc in self.services.items():
                    if (name in TLS_SERVICES) != tls:
                        continue
                    if name in self.down:
                        svc.port = free_port()
                        if name == "nginx":
                            svc.extra = {k: str(free_port()) for k in ("https", "other", "expired", "vhost")}
                        continue
                    svc.launch()
                    starting.append(svc)
            for svc in starting:
                svc.wait_ready()
            self.write_settings()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        if not self._started:
            return
        self._started = False
        # Ask every service to end at once, then collect them one by one.
        for svc in self.services.values():
            if svc.running:
                try:
                    os.killpg(svc.proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for svc in self.services.values():
            svc.stop()
        _live_labs.discard(self)
        if self.dir is not None and not self.keep and self._given_dir is None:
            shutil.rmtree(self.dir, ignore_errors=True)
            if self.upload_store is not None and not str(self.upload_store).startswith(str(self.dir)):
                shutil.rmtree(self.upload_store, ignore_errors=True)

    def start_service(self, name, **options):
        """Starts (or restarts with new options) one service on its port."""
        svc = self.services[name]
        if svc.running:
            svc.stop()
        svc.start(**options)
        return svc

    def stop_service(self, name):
        """Stops one service; its port then refuses connections."""
        self.services[name].stop()

    def service(self, name):
        return self.services[name]

    def pids(self):
        return {n: s.proc.pid for n, s in self.services.items() if s.running}

    # --- service command lines ------------------------------------------------
    def _command(self, svc):
        s = str(STANDINS)
        o = svc.options
        logs = self.dir / "logs"
        common = ["--port", str(svc.port), "--die-with-parent"]
        if svc.name == "echo":
            cmd = [PYTHON, f"{s}/echo_service.py", "--log", str(logs / "echo.jsonl")] + common
            for k in ("plain", "resolver", "resolver_v4", "resolver_v6", "status", "domain"):
                if o.get(k) is not None:
                    cmd += [f"--{k.replace('_', '-')}", str(o[k])]
            return cmd
        if svc.name == "location":
            cmd = [PYTHON, f"{s}/location_service.py", "--log", str(logs / "location.jsonl")] + common
            if o.get("mode"):
                cmd += ["--mode", o["mode"]]
            for ip, m in (o.get("modes") or {}).items():
                cmd += ["--mode-for", f"{ip}={m}"]
            if o.get("table"):
                table = logs / "location-table.json"
                table.write_text(json.dumps(o["table"], ensure_ascii=False), encoding="utf-8")
                cmd += ["--table", str(table)]
            return cmd
        if svc.name == "upload":
            cmd = [PYTHON, f"{s}/upload_service.py", "--store", str(self.upload_store),
                   "--log", str(logs / "upload.jsonl"), "--key", f"{self.access_key}:{self.secret_key}"] + common
            for b in self.buckets:
                cmd += ["--bucket", b]
            for f in o.get("faults") or []:
                cmd += ["--fault", json.dumps(f)]
            if o.get("host"):
                cmd += ["--host", o["host"]]
            return cmd
        if svc.name == "smtp":
            cert = o.get("cert", "server")
            cmd = [PYTHON, f"{s}/smtp_service.py", "--maildir", str(self.dir / "mail"),
                   "--mode", o.get("mode", "normal"), "--user", self.smtp_user,
                   "--password", self.smtp_password,
                   "--cert", str(self.ca_dir / f"{cert}.crt"),
                   "--key", str(self.ca_dir / f"{cert}.key")] + common
            return cmd
        if svc.name == "nginx":
            cmd = [PYTHON, f"{s}/nginx_service.py", "--dir", str(self.dir / "nginx"),
                   "--ca-dir", str(self.ca_dir), "--port", str(svc.port), "--die-with-parent"]
            for k in ("https", "other", "expired", "vhost"):
                if svc.extra.get(k):
                    cmd += [f"--{k}-port", svc.extra[k]]
            for size in self.big_files:
                cmd += ["--big", str(size)]
            return cmd
        if svc.name == "silent":
            return [PYTHON, f"{s}/silent_server.py", "--log", str(logs / "silent.jsonl")] + common
        if svc.name == "forward_proxy":
            cmd = [PYTHON, f"{s}/forward_proxy.py", "--log", str(logs / "forward_proxy.jsonl")] + common
            for target, dest in (o.get("routes") or {}).items():
                cmd += ["--route", f"{target}={dest}"]
            return cmd
        if svc.name == "silent_tls":
            return [PYTHON, f"{s}/silent_server.py", "--mode", "tls",
                    "--cert", str(self.ca_dir / "server.crt"), "--key", str(self.ca_dir / "server.key"),
                    "--log", str(logs / "silent_tls.jsonl")] + common
        raise LabError(f"unknown service {svc.name}")

    # --- settings file ----------------------------------------------------
    def settings(self):
        """The settings the lab writes, as a dict (overrides applied)."""
        s = self.services
        values = {
            "public_ip_host": s["echo"].hostport,
            "resolver_echo_domain": f"localhost:{s['echo'].port}",
            "ip_location_host": s["location"].hostport,
            "origin_download_host": f"origin.localhost:{s['nginx'].port}",
            "public_ping_host": "localhost",
            "upload_host": s["upload"].hostport,
            "default_access_key": self.access_key,
            "default_secret_key": self.secret_key,
            "smtp_server": self.smtp_server,
            "smtp_port": str(s["smtp"].port),
            "smtp_user": self.smtp_user,
            "smtp_password": self.smtp_password,
            "mail_to": self.mail_to,
        }
        values.update(self.settings_overrides)
        return values

    def row_env(self, work, settings=None, command_modes=None):
        """The environment of one run that keeps to itself beside others
        (a matrix row): its own settings file in `work` (the lab's settings
        with `settings` replacing values) and its own stand-in command state
        (`command_modes`: what fakecmd reads from modes.json, and its call
        log). Returns the variables for run_korvanix's `env`."""
        values = self.settings()
        values.update(settings or {})
        conf = Path(work) / "korvanix.conf"
        conf.write_text("".join(f"{k} = {v}\n" for k, v in values.items()), encoding="utf-8")
        cmd_dir = Path(work) / "cmd"
        cmd_dir.mkdir()
        (cmd_dir / "modes.json").write_text(json.dumps(command_modes or {}))
        return {"KORVANIX_CONFIG": str(conf), "KORVANIX_STANDIN_CMD_DIR": str(cmd_dir)}

    def write_settings(self, **overrides):
        """(Re)writes korvanix.conf; keyword arguments replace values for
        this and later writes (None removes an override)."""
        for k, v in overrides.items():
            if v is None:
                self.settings_overrides.pop(k, None)
            else:
                self.settings_overrides[k] = str(v)
        self.conf_path = self.dir / "korvanix.conf"
        lines = ["# Settings for korvanix against the local lab (written by tests/e2e/lab.py)"]
        lines += [f"{k} = {v}" for k, v in self.settings().items()]
        self.conf_path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        return self.conf_path

    # --- running korvanix -------------------------------------------------------
    @property
    def korvanix_bin(self):
        return os.environ.get("KORVANIX_BIN") or str(REPO / "build" / "korvanix")

    def korvanix_env(self, env=None):
        """The environment of a korvanix run: the settings file, the lab CA,
        the stand-in commands alone on PATH, no proxy variables."""
        e = {k: v for k, v in os.environ.items()
             if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")}
        e.update({
            "KORVANIX_CONFIG": str(self.conf_path),
            "SSL_CERT_FILE": str(self.ca_file),
            "PATH": str(self.bin_dir),
            "LC_ALL": "C.UTF-8",
        })
        e.pop("KORVANIX_STANDIN_CMD_DIR", None)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        return e

    def new_workdir(self):
        self._runs += 1
        d = self.dir / "runs" / f"{self._runs:03d}"
        d.mkdir(parents=True)
        return d

    def spawn_korvanix(self, args, env=None, cwd=None, stdin=subprocess.DEVNULL, prefix=()):
        """Starts korvanix and returns a KorvanixProcess (send_signal, wait).
        `prefix`: a command that runs korvanix (its arguments follow), which
        must exec it in the same process (namespaces.private_names)."""
        cwd = Path(cwd) if cwd else self.new_workdir()
        proc = _popen(list(prefix) + [self.korvanix_bin] + list(args), cwd=str(cwd), env=self.korvanix_env(env),
                      stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return KorvanixProcess(proc, list(args), cwd)

    def run_korvanix(self, args, timeout=120, env=None, cwd=None, prefix=()):
        """Runs korvanix to its end (killed after `timeout` seconds, then
        timed_out is True and status None) and returns a RunResult."""
        return self.spawn_korvanix(args, env=env, cwd=cwd, prefix=prefix).wait(timeout)

    def clear_logs(self):
        """Empties the request logs, the command call log and the services'
        counters (the upload service's fault counters included)."""
        for p in (self.dir / "logs").glob("*.jsonl"):
            p.write_text("")
        (self.dir / "cmd" / "calls.jsonl").write_text("")
        nginx_log = self.dir / "nginx" / "logs" / "nginx-access.log"
        if nginx_log.exists():
            nginx_log.write_text("")
        for name in ("echo", "location", "upload"):
            if self.services[name].running:
                self._admin(name, "/_admin/reset", {})

    # --- nginx ------------------------------------------------------------------
    @property
    def www(self):
        return self.dir / "nginx" / "www"

    def file_path(self, name):
        return self.www / name

    def file_bytes(self, name):
        return (self.www / name).read_bytes()

    def http_url(self, name="600000.bin", host="127.0.0.1"):
        return f"http://{host}:{self.services['nginx'].port}/{name}"

    def https_url(self, name="600000.bin", host="localhost"):
        return f"https://{host}:{self.services['nginx'].extra['https']}/{name}"

    def other_https_url(self, name="600000.bin", host="localhost"):
        """HTTPS whose certificate names only other.example."""
        return f"https://{host}:{self.services['nginx'].extra['other']}/{name}"

    def expired_https_url(self, name="600000.bin", host="localhost"):
        return f"https://{host}:{self.services['nginx'].extra['expired']}/{name}"

    def nginx_port(self, which="http"):
        n = self.services["nginx"]
        return n.port if which == "http" else int(n.extra[which])

    def big_file(self, size):
        """Makes (once) a file of `size` bytes that nginx serves; returns its name."""
        sys.path.insert(0, str(STANDINS))
        from nginx_service import make_file
        name = f"big-{size}.bin"
        make_file(str(self.www / name), size, size)
        return name

    def nginx_log(self):
        return _read_jsonl(self.dir / "nginx" / "logs" / "nginx-access.log")

    # --- silent servers ---------------------------------------------------------
    @property
    def silent_hostport(self):
        return self.services["silent"].hostport

    def silent_url(self, path="/", scheme="http"):
        return f"{scheme}://127.0.0.1:{self.services['silent'].port}{path}"

    def silent_tls_url(self, path="/"):
        """HTTPS that completes the handshake and then never answers."""
        return f"https://localhost:{self.services['silent_tls'].port}{path}"

    # --- forward proxy ----------------------------------------------------------
    def start_forward_proxy(self, routes=None):
        """Starts (or restarts) the HTTP forward proxy (tests/standins/
        forward_proxy.py); routes {"HOST:PORT": "HOST2:PORT2"} send requests
        for a target elsewhere. Its URL for http_proxy: `forward_proxy_url`."""
        if "forward_proxy" not in self.services:
            self.services["forward_proxy"] = Service(self, "forward_proxy")
        return self.start_service("forward_proxy", routes=dict(routes or {}))

    @property
    def forward_proxy_url(self):
        return self.services["forward_proxy"].url

    def forward_proxy_log(self):
        """[{time, client, method, target, host, upstream, status}] per request."""
        return _read_jsonl(self.dir / "logs" / "forward_proxy.jsonl")

    # --- admin of the HTTP stand-ins --------------------------------------------
    def _admin(self, name, path, body=None):
        url = self.services[name].url + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method="POST" if data is not None else "GET")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    # --- echo -------------------------------------------------------------------
    def set_echo(self, **config):
        """plain=TEXT|None, resolver=v4|v6|both|both4|none, resolver_v4=,
        resolver_v6=, resolver_page=TEXT|None, status=N, stall=bool."""
        return self._admin("echo", "/_admin/config", config)

    def echo_log(self):
        return _read_jsonl(self.dir / "logs" / "echo.jsonl")

    # --- location ---------------------------------------------------------------
    def set_location_mode(self, mode, ip=None):
        """Global mode, or the mode of one address value."""
        if ip is None:
            return self._admin("location", "/_admin/config", {"mode": mode})
        modes = self._admin("location", "/_admin/config")["modes"]
        modes[ip] = mode
        return self._admin("location", "/_admin/config", {"modes": modes})

    def location_counts(self):
        """{address value as queried: number of lookups} since start/reset."""
        counts = {}
        for e in self.location_log():
            if e.get("path") == "/service/getIpInfo.php" and "ip" in e:
                counts[e["ip"]] = counts.get(e["ip"], 0) + 1
        return counts

    def location_log(self):
        return _read_jsonl(self.dir / "logs" / "location.jsonl")

    def set_location_table(self, table):
        """Entries {ADDR: {country, area, region, city, county, isp}} that
        replace or add to the built-in table (replacing the entries set
        before); kept across a restart of the service."""
        table = {ip: dict(rec) for ip, rec in table.items()}
        self.services["location"].options["table"] = table
        if self.services["location"].running:
            self._admin("location", "/_admin/config", {"table": table})

    def location_table(self):
        """The table the service answers from: built-in entries and those
        of set_location_table / Lab(location={"table": ...})."""
        import location_service
        table = dict(location_service.TABLE)
        table.update(self.services["location"].options.get("table") or {})
        return table

    # --- upload -----------------------------------------------------------------
    @property
    def upload_url(self):
        return self.services["upload"].url

    def upload_log(self):
        """Every request the upload service answered (or stalled on), oldest first."""
        return _read_jsonl(self.dir / "logs" / "upload.jsonl")

    def set_upload_faults(self, rules):
        """Replaces the fault rules (see upload_service.py) and their counters."""
        return self._admin("upload", "/_admin/faults", list(rules))

    def upload_faults(self):
        return self._admin("upload", "/_admin/faults")

    def reset_upload_counters(self):
        return self._admin("upload", "/_admin/reset", {})

    def upload_objects(self):
        """[{key, size, hash, mime, bucket, method, params, path}, ...]"""
        return upload_service.list_objects(str(self.upload_store / "objects"))

    def upload_object(self, key):
        """The stored bytes of `key`, or None."""
        p = self.upload_store / "objects" / (upload_service.object_name(key) + ".data")
        return p.read_bytes() if p.exists() else None

    def clear_upload_objects(self):
        d = self.upload_store / "objects"
        for p in d.iterdir():
            p.unlink()

    def make_token(self, scope=None, deadline=None, access_key=None, secret_key=None, **extra):
        return upload_service.make_token(access_key or self.access_key, secret_key or self.secret_key,
                                         scope or self.buckets[0],
                                         int(time.time()) + 3600 if deadline is None else deadline,
                                         **extra)

    content_hash = staticmethod(upload_service.content_hash)

    # --- mail -------------------------------------------------------------------
    def mails(self):
        """Mails the SMTP stand-in accepted, decoded (mail_reader.Mail)."""
        return mail_reader.read_mails(str(self.maildir))

    def wait_for_mails(self, n=1, timeout=10.0):
        deadline = time.time() + timeout
        while True:
            m = self.mails()
            if len(m) >= n or time.time() >= deadline:
                return m
            time.sleep(0.05)

    def wait_for_mail_sessions_to_end(self, timeout=30.0):
        """Waits until every connection the SMTP stand-in took has closed:
        after that, and after the korvanix runs have ended, no mail is still
        on its way, so mails() is final. Fails when one stays open."""
        path = self.maildir / "sessions.json"
        deadline = time.monotonic() + timeout
        while True:
            try:
                counts = json.loads(path.read_text())
            except (OSError, ValueError):
                counts = None
            if counts is not None and counts["opened"] == counts["closed"]:
                return counts
            if time.monotonic() >= deadline:
                raise AssertionError(f"SMTP sessions still open after {timeout} s: {counts}")
            time.sleep(0.02)

    def smtp_auth_attempts(self):
        return mail_reader.read_auth_attempts(str(self.maildir))

    # --- diagnostic commands ----------------------------------------------------
    def set_command_mode(self, cmd, mode="normal", **kw):
        """mode: normal | gbk | fail | hang | missing; kw: exit=N, sleep=S,
        output=bytes (printed exactly), gate=True (each call waits for
        release_command), hosts={NAME: ADDR | "nxdomain"}, loss={HOST: %},
        rtt={HOST: ms} (see fakecmd.py). cmd "*" sets every command."""
        names = COMMANDS if cmd == "*" else (cmd,)
        for c in names:
            link = self.bin_dir / c
            if mode == "missing":
                if link.is_symlink():
                    link.unlink()
            elif not link.is_symlink():
                os.symlink(STANDINS / "fakecmd.py", link)
        path = self.dir / "cmd" / "modes.json"
        modes = json.loads(path.read_text())
        entry = {"mode": mode}
        if "exit" in kw:
            entry["exit"] = kw["exit"]
        if "sleep" in kw:
            entry["sleep"] = kw["sleep"]
        if "output" in kw:
            entry["output_hex"] = bytes(kw["output"]).hex()
        if kw.get("gate"):
            entry["gate"] = True
        for k in ("hosts", "loss", "rtt"):
            if kw.get(k):
                entry[k] = dict(kw[k])
        if mode == "missing" or (mode == "normal" and len(entry) == 1):
            modes.pop(cmd, None)
        else:
            modes[cmd] = entry
        path.write_text(json.dumps(modes))

    def command_calls(self):
        """[{"cmd", "args", "cwd", "time"}, ...] of every stand-in command run."""
        return _read_jsonl(self.dir / "cmd" / "calls.jsonl")

    def wait_for_command_calls(self, n, timeout=60.0):
        """The calls once at least n stand-in commands have started."""
        deadline = time.time() + timeout
        while len(calls := self.command_calls()) < n:
            assert time.time() < deadline, f"{len(calls)} of {n} commands started: {calls}"
            time.sleep(0.02)
        return calls

    def release_command(self, call, timeout=60.0):
        """Lets a gated call (set_command_mode(..., gate=True)) print and end,
        and returns once it has printed everything."""
        fifo = self.dir / "cmd" / "gate" / call["gate"]
        deadline = time.time() + timeout
        while True:
            try:  # no reader yet (ENXIO) until the call has opened its FIFO
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                break
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
            assert time.time() < deadline, f"call never waited on its gate: {call}"
            time.sleep(0.02)
        done = fifo.with_name(fifo.name + ".done")
        while not done.exists():
            assert time.time() < deadline, f"released call did not finish: {call}"
            time.sleep(0.02)

    @staticmethod
    def command_output(cmd, args, mode="normal", **cfg):
        """The exact bytes a stand-in command prints for these arguments
        (cfg: hosts=, loss=, rtt= as for set_command_mode)."""
        return fakecmd.render(cmd, list(args), mode, cfg)


def _read_jsonl(path):
    path = Path(path)
    if not path.exists():
        return []
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass  # a line being written right now
    return out


def _serve(argv):
    import argparse
    ap = argparse.ArgumentParser(prog="lab.py serve")
    ap.add_argument("--dir", required=True)
    ap.add_argument("--big", type=int, action="append", default=[])
    a = ap.parse_args(argv)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    lab = Lab(dir=a.dir, big_files=a.big)
    lab.start()
    try:
        state = {
            "pid": os.getpid(),
            "dir": str(lab.dir),
            "settings": str(lab.conf_path),
            "ca_file": str(lab.ca_file),
            "bin_dir": str(lab.bin_dir),
            "maildir": str(lab.maildir),
            "objects": str(lab.upload_store / "objects"),
            "services": {n: {"port": s.port, **s.extra, "pid": s.proc.pid if s.running else None}
                         for n, s in lab.services.items()},
            "urls": {"http": lab.http_url("600000.bin"), "https": lab.https_url("600000.bin"),
                     "other_https": lab.other_https_url("600000.bin")},
        }
        tmp = lab.dir / "state.json.part"
        tmp.write_text(json.dumps(state, indent=2))
        os.replace(tmp, lab.dir / "state.json")
        print(f"READY lab {lab.conf_path}", flush=True)
        while not stop.is_set():
            stop.wait(1)
            # A service that died is reported; the lab goes on without it.
    finally:
        lab.stop()
        try:
            (lab.dir / "state.json").unlink()
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "serve":
        sys.exit(_serve(sys.argv[2:]))
    print("usage: lab.py serve --dir DIR [--big SIZE]", file=sys.stderr)
    sys.exit(2)
