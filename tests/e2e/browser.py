"""Headless Chromium for the support pages (see ../shared/lab-notes.md):
load a page as a user's browser would, read back the DOM after its script
ran, what the page said on the console (script errors, policy violations,
console output), and a screenshot.

    from browser import load, Dom, png_colours
    shot = load(page, work, screenshot=work / "page.png")
    dom = Dom(shot.dom)            # the DOM as a tree: find(), text()
    assert shot.console == []      # nothing logged, nothing refused, no error
    assert png_colours(work / "page.png") > 1

Each load has a fresh profile and is bounded by a timeout; loads of
different pages may run side by side.
"""

import html.parser
import json
import os
import re
import select
import shutil
import struct
import subprocess
import time
import zlib
from pathlib import Path

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
LOAD_TIMEOUT = 120  # one load takes a few seconds; a loaded machine, more

# "[pid:tid:date:INFO:CONSOLE:12] "message", source: file:///... (12)"; older
# builds write "CONSOLE(12)". Every message of a page: console output,
# uncaught errors, Content-Security-Policy refusals.
_CONSOLE = re.compile(r':CONSOLE(?::\d+|\(\d+\))\]\s*"(.*)", source: (.*)$')


class Load:
    def __init__(self, page, dom, stderr, screenshot):
        self.page = page
        self.dom = dom
        self.stderr = stderr
        self.screenshot = screenshot
        self.console = [m.group(1) for m in map(_CONSOLE.search, stderr.splitlines()) if m]

    def problems(self):
        """Console lines that say a script failed or the policy refused
        something ("Uncaught ...", "Refused to ...", "... violates the
        following Content Security Policy directive ...")."""
        return [c for c in self.console
                if "Uncaught" in c or "Refused to" in c or "Content Security Policy" in c]


def load(page, work, screenshot=None, name=None, timeout=LOAD_TIMEOUT):
    """Loads `page` (a path) in headless Chromium with a fresh profile under
    `work`; returns a Load. With `screenshot` (a .png path) it takes a
    1280x900 screenshot instead of dumping the DOM (dom is then "")."""
    page = Path(page).resolve()
    work = Path(work)
    name = name or page.stem + ("-shot" if screenshot else "-dom")
    profile = work / f"profile-{name}"
    profile.mkdir(parents=True)
    args = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0"]
    if screenshot:
        args += [f"--screenshot={Path(screenshot).resolve()}", "--window-size=1280,900"]
    else:
        args += ["--dump-dom"]
    args.append(page.as_uri())
    r = subprocess.run(args, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    stderr = r.stderr.decode("utf-8", "replace")
    assert r.returncode == 0, f"chromium on {page} ended with {r.returncode}:\n{stderr[-3000:]}"
    return Load(page, r.stdout.decode("utf-8"), stderr, screenshot)


def evaluate(page, work, expression, name=None, timeout=LOAD_TIMEOUT):
    """Loads `page` in headless Chromium driven over its DevTools pipe, waits
    for the load event, evaluates `expression` in the page (as a user's
    clicks would act: the page's own script reacts, under the page's
    policy) and returns (its value, Load of the browser's log). A promise is
    waited for."""
    page = Path(page).resolve()
    work = Path(work)
    name = name or page.stem + "-driven"
    profile = work / f"profile-{name}"
    profile.mkdir(parents=True)
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()

    def pipes_at_3_and_4():  # the browser reads commands on 3, answers on 4
        a, b = os.dup(to_browser_r), os.dup(from_browser_w)
        os.dup2(a, 3)
        os.dup2(b, 4)

    args = [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0", "--remote-debugging-pipe",
            "about:blank"]
    err_path = work / f"{name}.stderr"
    with open(err_path, "wb") as err:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                pass_fds=(3, 4), preexec_fn=pipes_at_3_and_4)
    os.close(to_browser_r)
    os.close(from_browser_w)
    deadline = time.monotonic() + timeout
    buf = bytearray()
    next_id = [0]

    def send(method, params=None, session=None):
        next_id[0] += 1
        msg = {"id": next_id[0], "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(to_browser_w, json.dumps(msg).encode() + b"\0")
        return next_id[0]

    def receive(until):
        """Messages until one for which until(msg) holds; returns it."""
        while True:
            while b"\0" in buf:
                raw, _, rest = bytes(buf).partition(b"\0")
                buf[:] = rest
                msg = json.loads(raw)
                if until(msg):
                    return msg
            left = deadline - time.monotonic()
            assert left > 0, f"chromium did not answer in {timeout} s: {err_path.read_text(errors='replace')[-2000:]}"
            ready, _, _ = select.select([from_browser_r], [], [], left)
            if ready:
                chunk = os.read(from_browser_r, 65536)
                assert chunk, f"chromium ended: {err_path.read_text(errors='replace')[-2000:]}"
                buf.extend(chunk)

    def call(method, params=None, session=None):
        i = send(method, params, session)
        msg = receive(lambda m: m.get("id") == i)
        assert "error" not in msg, (method, msg)
        return msg["result"]

    try:
        target = call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        call("Page.enable", session=session)
        call("Page.navigate", {"url": page.as_uri()}, session=session)
        receive(lambda m: m.get("method") == "Page.loadEventFired" and m.get("sessionId") == session)
        result = call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                      session=session)
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        value = result["result"].get("value")
        send("Browser.close")
        proc.wait(max(deadline - time.monotonic(), 1))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(to_browser_w)
        os.close(from_browser_r)
    return value, Load(page, "", err_path.read_text(errors="replace"), None)


# --- the DOM as a tree --------------------------------------------------------

_VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.children = []  # Nodes and strings, in document order

    @property
    def classes(self):
        return (self.attrs.get("class") or "").split()

    def text(self):
        """Every text under this node that a reader sees (not that of
        scripts and style sheets), entities decoded, as one string."""
        return "".join(c if isinstance(c, str) else "" if c.tag in ("script", "style") else c.text()
                       for c in self.children)

    def walk(self):
        yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.walk()

    def find(self, tag=None, cls=None, **attrs):
        """Every node below (and including) this one, in document order,
        with this tag, class and attribute values (True: present)."""
        out = []
        for n in self.walk():
            if tag and n.tag != tag:
                continue
            if cls and cls not in n.classes:
                continue
            if any(n.attrs.get(k.replace("_", "-")) != v if v is not True else k.replace("_", "-") not in n.attrs
                   for k, v in attrs.items()):
                continue
            out.append(n)
        return out

    def __repr__(self):
        return f"<{self.tag} {self.attrs}>"


class Dom(html.parser.HTMLParser):
    """The DOM Chromium dumped (already well formed) as a tree of Nodes."""

    def __init__(self, markup):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {}, None)
        self._at = self.root
        self.feed(markup)
        self.close()

    def handle_starttag(self, tag, attrs):
        n = Node(tag, attrs, self._at)
        self._at.children.append(n)
        if tag not in _VOID:
            self._at = n

    def handle_startendtag(self, tag, attrs):
        self._at.children.append(Node(tag, attrs, self._at))

    def handle_endtag(self, tag):
        n = self._at
        while n is not self.root and n.tag != tag:
            n = n.parent
        if n is not self.root:
            self._at = n.parent

    def handle_data(self, data):
        self._at.children.append(data)

    def find(self, *a, **kw):
        return self.root.find(*a, **kw)

    def text(self):
        return self.root.text()


# --- screenshots ------------------------------------------------------------------

def png_colours(path, enough=64):
    """How many distinct colours the PNG at `path` holds, counted up to
    `enough` (8-bit RGB or RGBA, not interlaced: what Chromium writes)."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    pos, idat, ihdr = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = ihdr
    assert depth == 8 and colour_type in (2, 6) and interlace == 0, ihdr
    bpp = 3 if colour_type == 2 else 4
    stride = width * bpp
    raw = zlib.decompress(b"".join(idat))
    prev = bytearray(stride)
    colours = set()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        else:
            assert kind == 0, f"{path}: filter {kind} in row {y}"
        colours.update(bytes(line[i:i + bpp]) for i in range(0, stride, bpp))
        if len(colours) >= enough:
            return len(colours)
        prev = line
    return len(colours)
