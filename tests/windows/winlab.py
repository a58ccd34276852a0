"""The lab of tests/e2e for the Windows program: korvanix.exe under Wine,
against the same stand-in services on loopback.

    from winlab import WinLab
    with WinLab() as lab:
        lab.command_script("tracert", fakecmd.render("tracert", args, "gbk"))
        r = lab.run_korvanix(["-download", "-s", lab.http_url()])

Differences from the Linux lab:
- korvanix.exe runs under Wine in the private prefix of the Windows build
  (WINEPREFIX), with Wine's own diagnostics off;
- paths that the program reads from the environment (KORVANIX_CONFIG,
  SSL_CERT_FILE) are given as Windows paths (Z: is the Linux root);
- Wine has a real ping but no tracert or nslookup: the lab puts copies of the
  stand-in command program (tests/windows/standin.cc) named tracert.exe and
  nslookup.exe in a folder of their own, first on the Windows PATH (WINEPATH).
  Each records its arguments (command_args) and prints what command_script
  gave it. stand_in("ping") does the same for ping, for tests that need no
  real answers (Wine's ping takes four seconds per target).
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from lab import Lab, KorvanixProcess, _popen  # noqa: E402
import fakecmd  # noqa: E402,F401  (tests render command output with it)

WINDOWS_BUILD = REPO / "build-windows"
EXE = Path(os.environ.get("KORVANIX_EXE") or WINDOWS_BUILD / "korvanix.exe")
STANDIN = Path(os.environ.get("KORVANIX_STANDIN") or WINDOWS_BUILD / "korvanix_standin.exe")
CERTSTORE = Path(os.environ.get("KORVANIX_CERTSTORE") or WINDOWS_BUILD / "korvanix_certstore.exe")
WINE = os.environ.get("KORVANIX_WINE") or shutil.which("wine") or "/usr/bin/wine"
WINEPREFIX = os.environ.get("WINEPREFIX") or str(WINDOWS_BUILD / "wine")
LINUX_BIN = Path(os.environ.get("KORVANIX_BIN") or REPO / "build" / "korvanix")
STANDIN_COMMANDS = ("tracert", "nslookup")


def winpath(p):
    """The Windows name of a Linux path under Wine's default Z: drive."""
    return "Z:" + str(Path(p).resolve()).replace("/", "\\")


def wine_env(extra=None):
    """The environment for running anything under Wine: the build's prefix,
    no Wine diagnostics, no Mono/Gecko installers, no proxies."""
    e = {k: v for k, v in os.environ.items()
         if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")
         and not k.startswith("WINE")}
    e.update({
        "WINEPREFIX": WINEPREFIX,
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "PATH": "/usr/bin:/bin",
        "LC_ALL": "C.UTF-8",
    })
    for k, v in (extra or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


def run_exe(exe, args, cwd, env=None, timeout=120):
    """Runs a Windows program under Wine to its end."""
    return subprocess.run([WINE, str(exe)] + list(args), cwd=str(cwd), env=wine_env(env),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def windows_root_store(verb, pem):
    """Adds ("add") or removes ("remove") a PEM certificate in the current
    user's ROOT certificate store of the Wine prefix."""
    r = run_exe(CERTSTORE, [verb, winpath(pem)], cwd=Path(pem).parent)
    assert r.returncode == 0, r


class WinLab(Lab):
    def start(self):
        super().start()
        self.win_bin = self.dir / "winbin"
        self.win_bin.mkdir()
        for name in STANDIN_COMMANDS:
            shutil.copyfile(STANDIN, self.win_bin / f"{name}.exe")
        return self

    # --- the stand-in commands --------------------------------------------------
    def command_script(self, name, output=b"", exit=0):
        """What stand-in `name` prints (bytes, standard output) and its exit code."""
        lines = []
        if output:
            lines.append("out " + bytes(output).hex())
        if exit:
            lines.append(f"exit {exit}")
        (self.win_bin / f"{name}.script").write_text("\n".join(lines) + "\n")

    def command_args(self, name):
        """The argument lists stand-in `name` was started with, oldest first."""
        p = self.win_bin / f"{name}.args"
        if not p.exists():
            return []
        return [json.loads(line) for line in p.read_text(encoding="utf-8").splitlines() if line]

    def stand_in(self, name, output=b"", exit=0):
        """Puts a stand-in `name` (e.g. "ping") before Wine's own command."""
        shutil.copyfile(STANDIN, self.win_bin / f"{name}.exe")
        self.command_script(name, output, exit)

    def running_commands(self, name):
        """PIDs of the stand-in `name` started by a run of this lab that are
        still alive (found by this lab's WINEPATH in their environment)."""
        mark = f"WINEPATH={winpath(self.win_bin)}".encode()
        pids = []
        for d in Path("/proc").iterdir():
            if not d.name.isdigit():
                continue
            try:
                cmd = (d / "cmdline").read_bytes().split(b"\0")[0]
                if not cmd.lower().endswith(name.encode()) and not cmd.lower().endswith(f"{name}.exe".encode()):
                    continue
                if mark in (d / "environ").read_bytes().split(b"\0") and b"Z" not in (d / "stat").read_bytes().split(b")")[-1][:3]:
                    pids.append(int(d.name))
            except OSError:
                continue
        return pids

    def remove_command(self, name):
        (self.win_bin / f"{name}.exe").unlink()

    # --- running korvanix.exe -----------------------------------------------------
    @property
    def korvanix_bin(self):
        return str(EXE)

    def korvanix_env(self, env=None):
        e = super().korvanix_env()
        e.pop("LC_ALL", None)
        e = wine_env({k: v for k, v in e.items() if k != "PATH"})
        e.update({
            "KORVANIX_CONFIG": winpath(self.conf_path),
            "SSL_CERT_FILE": winpath(self.ca_file),
            "WINEPATH": winpath(self.win_bin),
        })
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def spawn_korvanix(self, args, env=None, cwd=None, stdin=subprocess.DEVNULL, prefix=()):
        cwd = Path(cwd) if cwd else self.new_workdir()
        proc = _popen(list(prefix) + [WINE, self.korvanix_bin] + list(args), cwd=str(cwd), env=self.korvanix_env(env),
                      stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return KorvanixProcess(proc, list(args), cwd)
