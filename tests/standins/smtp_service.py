#!/usr/bin/python3
"""Stand-in for the support mailbox's SMTP server, on aiosmtpd.

Offers STARTTLS with the lab's certificate (--cert/--key; the lab's server
certificate names localhost and mail.localhost) and AUTH PLAIN (and LOGIN)
against one account (--user/--password). As on a real submission server,
authentication is refused before TLS and mail is refused without
authentication. Every accepted mail is stored in --maildir as NNNN.eml (the
raw message as received) and NNNN.json (envelope, EHLO name, login, whether
TLS was on); every AUTH attempt is appended to --maildir/auth.jsonl; and
--maildir/sessions.json counts the connections opened and closed, so that a
test can wait until every session has ended before it counts the mails.

Modes:
    normal    as above (default)
    refuse    every AUTH attempt is refused (535)
    notls     no STARTTLS is offered; AUTH PLAIN is then accepted in the
              clear (a local relay that trusts its loopback clients)
    silent    accept TCP connections and never say anything
"""

import asyncio
import json
import os
import signal
import ssl
import sys
import time

from standin_common import base_arg_parser, die_with_parent, ready_line


def _next_seq(maildir):
    n = 0
    for name in os.listdir(maildir):
        if name.endswith(".eml"):
            try:
                n = max(n, int(name[:-4]))
            except ValueError:
                pass
    return n + 1


def _write_atomic(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class SessionCounter:
    """Counts connections opened and closed into sessions.json. A session
    that upgrades with STARTTLS is seen twice by the protocol (the plain and
    the TLS transport), so sessions are told apart by their protocol
    object, each counted once."""

    def __init__(self, maildir):
        self.path = os.path.join(maildir, "sessions.json")
        self.opened = set()
        self.closed = set()
        self._write()

    def _write(self):
        _write_atomic(self.path, json.dumps({"opened": len(self.opened), "closed": len(self.closed)}).encode())

    def open(self, key):
        if key not in self.opened:
            self.opened.add(key)
            self._write()

    def close(self, key):
        if key in self.opened and key not in self.closed:
            self.closed.add(key)
            self._write()


class MailStore:
    def __init__(self, maildir, mode):
        self.maildir = maildir
        self.mode = mode

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        session.ehlo_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        session.ehlo_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_DATA(self, server, session, envelope):
        seq = _next_seq(self.maildir)
        base = os.path.join(self.maildir, f"{seq:04d}")
        login = getattr(session.auth_data, "login", None)
        if isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        meta = {
            "time": time.time(),
            "peer": session.peer[0] if session.peer else None,
            "ehlo": getattr(session, "ehlo_name", None),
            "tls": session.ssl is not None,
            "login": login,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
        }
        # The message first, then its envelope: a reader that sees the .json
        # file finds the whole message beside it.
        _write_atomic(base + ".eml", envelope.original_content or envelope.content)
        _write_atomic(base + ".json", json.dumps(meta, ensure_ascii=False).encode())
        return "250 2.0.0 Message accepted for delivery"


class Authenticator:
    def __init__(self, maildir, user, password, mode):
        self.path = os.path.join(maildir, "auth.jsonl")
        self.user = user
        self.password = password
        self.mode = mode

    def __call__(self, server, session, envelope, mechanism, auth_data):
        from aiosmtpd.smtp import AuthResult, LoginPassword
        login = password = None
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
        ok = (self.mode != "refuse" and login == self.user and password == self.password)
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"time": time.time(), "mechanism": mechanism, "login": login,
                                "password_ok": password == self.password,
                                "tls": session.ssl is not None, "accepted": ok}) + "\n")
        if ok:
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False: the server itself answers 535 for a refusal.
        return AuthResult(success=False, handled=False)


async def _silent(port):
    writers = []

    async def hold(reader, writer):
        writers.append(writer)
        try:
            while await reader.read(65536):
                pass
        except ConnectionError:
            pass
    return await asyncio.start_server(hold, "127.0.0.1", port), writers


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--maildir", required=True)
    p.add_argument("--mode", choices=["normal", "refuse", "notls", "silent"], default="normal")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="korvanix@localhost")
    p.add_argument("--password", default="")
    p.add_argument("--hostname", default="mail.localhost", help="name in the greeting")
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    os.makedirs(a.maildir, exist_ok=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)

    if a.mode == "silent":
        server, _ = loop.run_until_complete(_silent(a.port))
    else:
        from aiosmtpd.smtp import SMTP
        tls = None
        if a.mode != "notls":
            if not (a.cert and a.key):
                p.error("STARTTLS needs --cert and --key (or --mode notls)")
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(a.cert, a.key)
        handler = MailStore(a.maildir, a.mode)
        auth = Authenticator(a.maildir, a.user, a.password, a.mode)
        sessions = SessionCounter(a.maildir)

        class CountedSMTP(SMTP):
            def connection_made(self, transport):
                sessions.open(id(self))
                super().connection_made(transport)

            def connection_lost(self, exc):
                super().connection_lost(exc)
                sessions.close(id(self))

        def factory():
            return CountedSMTP(handler, hostname=a.hostname, ident="Korvanix lab SMTP",
                        tls_context=tls, require_starttls=False,
                        auth_required=True, auth_require_tls=(tls is not None),
                        authenticator=auth, decode_data=False)
        server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=a.port))
    port = server.sockets[0].getsockname()[1]
    ready_line("smtp", port)
    loop.run_until_complete(stop.wait())
    server.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
