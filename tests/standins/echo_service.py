#!/usr/bin/python3
"""Stand-in for the public-address echo and the resolver echo.

GET /plain     answers the caller's address as text/plain, or the fixed
               answer set with --plain / {"plain": "..."} (for example an
               answer with a trailing line break).
GET /resolver  answers, on any Host under the resolver-echo domain, an HTML
               page that names the resolver address the way the real service
               does. Modes (--resolver / {"resolver": ...}):
                 v4     the IPv4 address (default 127.0.0.53)
                 v6     the IPv6 address alone on a line of its own
                 both   the IPv6 address first, then the IPv4 address
                 both4  the IPv4 address first, then the IPv6 address
                 none   a page without any address
               {"resolver_page": "..."} replaces the page outright.
{"status": N} makes both answers use status N (an error page is still an
answer to the tool). Every request is logged with its Host header, so
tests can see the fresh label the tool put in front of the domain.
"""

import sys

from standin_common import HttpService, Reply, base_arg_parser, die_with_parent, run_service

PAGE_HEAD = ("<!DOCTYPE html>\n<html>\n<head><title>Resolver echo</title></head>\n"
             "<body>\n<h1>Which resolver asked for this name</h1>\n")
PAGE_TAIL = "</body>\n</html>\n"


def resolver_page(mode, v4, v6):
    if mode == "v4":
        middle = f"<p>Your resolver is <b>{v4}</b></p>\n"
    elif mode == "v6":
        middle = f"<p>Your resolver is</p>\n<pre>\n{v6}\n</pre>\n"
    elif mode == "both":
        middle = f"<pre>\n{v6}\n</pre>\n<p>Your resolver is <b>{v4}</b></p>\n"
    elif mode == "both4":
        middle = f"<p>Your resolver is <b>{v4}</b></p>\n<pre>\n{v6}\n</pre>\n"
    elif mode == "none":
        middle = "<p>No resolver asked for this name yet</p>\n"
    else:
        raise ValueError(f"unknown resolver mode {mode!r}")
    return PAGE_HEAD + middle + PAGE_TAIL


class EchoService(HttpService):
    name = "echo"

    def handle(self, req):
        with self.lock:
            cfg = dict(self.config)
        status = int(cfg.get("status") or 200)
        host = (req.header("Host") or "")
        req.log_extra = {"host": host}
        if req.method != "GET":
            return Reply(405, b"method not allowed\n")
        if req.path == "/plain":
            text = cfg.get("plain")
            if text is None:
                text = req.client[0]
            return Reply(status, text.encode(), "text/plain; charset=utf-8")
        if req.path == "/resolver":
            domain = cfg.get("domain") or ""
            hostname = host.rsplit(":", 1)[0] if not host.startswith("[") else host
            if domain and not hostname.endswith("." + domain.split(":")[0]):
                return Reply(404, b"unknown host\n")
            page = cfg.get("resolver_page")
            if page is None:
                page = resolver_page(cfg.get("resolver", "v4"), cfg.get("resolver_v4", "127.0.0.53"),
                                     cfg.get("resolver_v6", "::1"))
            return Reply(status, page.encode(), "text/html; charset=utf-8")
        return Reply(404, b"not found\n")


def main():
    p = base_arg_parser(__doc__)
    p.add_argument("--plain", help="fixed answer of /plain (default: the caller's address)")
    p.add_argument("--resolver", default="v4", choices=["v4", "v6", "both", "both4", "none"])
    p.add_argument("--resolver-v4", default="127.0.0.53")
    p.add_argument("--resolver-v6", default="::1")
    p.add_argument("--domain", default="localhost",
                   help="resolver-echo domain; /resolver answers only under it")
    p.add_argument("--status", type=int, default=200)
    a = p.parse_args()
    if a.die_with_parent:
        die_with_parent()
    cfg = {"plain": a.plain, "resolver": a.resolver, "resolver_v4": a.resolver_v4,
           "resolver_v6": a.resolver_v6, "domain": a.domain, "status": a.status}
    run_service(EchoService(a.port, a.log, cfg), "echo")


if __name__ == "__main__":
    sys.exit(main())
