#!/usr/bin/python3
"""Checks the layering of src/ from its #include lines.

src/lib/ holds the storage client library and what it sits on, src/tool/ the
tool above it; src/testing/ the unit tests' helpers. Each folder of the two
halves sits in one layer (a folder of src/lib/ in the library's layers, one
of src/tool/ in the tool's); a file may include headers of its own
folder and of folders in lower layers only, so no folder cycle can form. The
storage client library (the lower half) never includes the tool (the upper
half). Test files (*_test.cc, *_test_util.h) and the test helpers in src/testing/ may include
anything, except that library tests stay within the library and testing/.

The report renders the record and never reaches into the probes that fill
it: report/ and probes/ are peers. diagnosis/ is pure judgement of what a
run recorded, so it measures nothing: none of its files is a platform file
(*_posix.cc, *_win32.cc), and none of them (tests aside) includes the
operating system's seams (platform/), the network (net/transport.h,
libcurl) or the system headers of sockets, processes and threads; what
measures belongs to the probes.

    scripts/check_layers.py          exits 1 and lists each offending line
"""

import re
import sys
from pathlib import Path

SRC = Path(__file__).resolve().parents[1] / "src"

# Lowest first. Folders in one tuple are peers and may not include each other.
LAYERS = [
    # the storage client library
    ("base",),
    ("platform",),  # the operating system behind seams; the library may use it
    ("net", "logext"),
    ("bytes",),
    ("rpc",),
    ("api",),
    # the tool
    ("settings", "cli", "record"),
    ("iptaobao", "diagnosis"),
    ("probes", "report"),
    ("download", "upload"),
    ("run", "view"),  # the two programs: the customer's korvanix, support's korvanix-view
]
LIBRARY_TOP = LAYERS.index(("api",))
TESTING = "testing"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]')

# What only code that measures includes: the folder that must not.
PURE = "diagnosis"
MEASURING = re.compile(
    r"^(platform/.*|net/transport\.h|net/curl_.*|curl/.*"
    r"|sys/.*|netdb\.h|netinet/.*|arpa/.*|poll\.h|unistd\.h|fcntl\.h|signal\.h|spawn\.h"
    r"|winsock2\.h|ws2tcpip\.h|windows\.h|mswsock\.h"
    r"|thread|future)$"
)


def layer_of(folder):
    for i, peers in enumerate(LAYERS):
        if folder in peers:
            return i
    return None


def main():
    problems = []
    for half, in_library in ((SRC / "lib", True), (SRC / "tool", False)):
        for p in sorted(half.iterdir()):
            if not p.is_dir():
                continue
            layer = layer_of(p.name)
            if layer is None:
                problems.append(f"src/{half.name}/{p.name}: folder has no layer in scripts/check_layers.py")
            elif (layer <= LIBRARY_TOP) != in_library:
                problems.append(f"src/{half.name}/{p.name}: a {'tool' if in_library else 'library'} layer "
                                f"in the {'library' if in_library else 'tool'}'s half")
    for p in sorted(SRC.iterdir()):
        if p.is_dir() and p.name not in ("lib", "tool", TESTING):
            problems.append(f"src/{p.name}: neither src/lib, src/tool nor src/{TESTING}")
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(SRC)
        folder = rel.parts[0] if rel.parts[0] == TESTING else rel.parts[1]
        is_test = path.stem.endswith(("_test", "_test_util")) or folder == TESTING
        own = layer_of(folder)
        if own is None and not is_test:
            continue  # reported above
        pure = folder == PURE and rel.parts[0] == "tool"
        if pure and path.stem.endswith(("_posix", "_win32", "_posix_test", "_win32_test")):
            problems.append(f"src/{rel}: a platform file in {PURE}/, which measures nothing (the probes do)")
        for n, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            if pure and not is_test:
                a = ANY_INCLUDE.match(line)
                if a and MEASURING.match(a.group(1)):
                    problems.append(f"src/{rel}:{n}: {line.strip()}: {PURE} measures nothing (the probes do)")
                    continue
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target == folder:
                continue
            where = f"src/{rel}:{n}: {line.strip()}"
            if target == TESTING:
                if not is_test:
                    problems.append(f"{where}: only tests include test helpers")
                continue
            t = layer_of(target)
            if t is None:
                continue  # not a folder of src/ (a system header with a slash)
            if is_test:
                if own is not None and own <= LIBRARY_TOP and t > LIBRARY_TOP:
                    problems.append(f"{where}: a library test includes the tool")
                continue
            if t >= own:
                kind = "a peer" if t == own else "a higher layer"
                problems.append(f"{where}: {folder} includes {kind} ({target})")
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    print("check_layers: every include goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
