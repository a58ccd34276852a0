"""Checks the JSON twin of a text report: it validates against
docs/report.schema.json, and every figure the text shows (bytes, status,
timings, upload outcome, command failures, what a ping, route trace or lookup
measured, every address and its location) is the JSON's too (latency figures included; an upload's failure status
appears only beside a failure), and the report's closing SUMMARY section
says the JSON's verdict line by line. It also holds the one reader of a
text report's sections that every test uses.

    check_twin(text, doc)   raises AssertionError naming the first mismatch
    sections(text)          [(title, body), ...] in report order
    section(text, title)    the body of the section of that title
    titles(text)            the section titles in report order
    banner(title)           the line a section starts with, as the tool writes it
"""

import json
import re
from pathlib import Path

import jsonschema

SCHEMA_PATH = Path(__file__).resolve().parents[2] / "docs" / "report.schema.json"
_validator = None

# A section's banner: its title centred between "[ >" and "< ]" after an
# empty line, with the line ends of either platform.
BANNER = re.compile(r"\r?\n\r?\n\[ > *(.*?) *< \]\r?\n")
IPV4 = re.compile(r"(?<![0-9.])(?:[0-9]{1,3}\.){3}[0-9]{1,3}(?![0-9])")


def validator():
    global _validator
    if _validator is None:
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        _validator = jsonschema.Draft202012Validator(schema)
    return _validator


def validate(doc):
    errors = sorted(validator().iter_errors(doc), key=lambda e: list(e.path))
    if errors:
        e = errors[0]
        raise AssertionError(f"JSON twin does not match the schema at {list(e.path)}: {e.message}")


def _strip_locations(text, doc):
    """The text without the location brackets that the JSON carries as fields."""
    for loc in doc["locations"]:
        if loc["location"]:
            # An address in brackets ("[::1]:80") has its location after them.
            text = text.replace(f'[{loc["address"]}][{loc["location"]}]', f'[{loc["address"]}]')
            text = text.replace(f'{loc["address"]}[{loc["location"]}]', loc["address"])
    return text


def banner(title):
    """The banner that starts the section `title` in a Linux report."""
    n = max((70 - len(title.encode())) // 2, 0)
    return "\n\n[ >" + " " * n + title + " " * n + "< ]\n"


def sections(text):
    """[(title, body), ...] in report order; a body runs from the end of its
    banner line to the next banner (or the end of the text)."""
    marks = list(BANNER.finditer(text))
    return [(m.group(1), text[m.end():marks[i + 1].start() if i + 1 < len(marks) else len(text)])
            for i, m in enumerate(marks)]


def titles(text):
    """The section titles in report order."""
    return [m.group(1) for m in BANNER.finditer(text)]


def section(text, title, nth=0):
    """The body of the `nth` section titled `title`."""
    found = [body for t, body in sections(text) if t == title]
    assert len(found) > nth, f"no section {title!r} #{nth} in {titles(text)}"
    return found[nth]


def _figure(body, label, unit):
    m = re.search(re.escape(label) + r": (-?[0-9]+) " + re.escape(unit), body)
    return int(m.group(1)) if m else None


def _check_fetch(body, f):
    def eq(label, unit, value):
        got = _figure(body, label, unit)
        assert got == value, f"{f['title']}: text {label} {got} != JSON {value}"

    if f["response"] is not None:
        assert f"\n> Status: {f['response']['status']}" in body, f"{f['title']}: status"
    if "> Bytes read from body:" in body:
        stats = f["statistics"]
        eq("> Bytes read from body", "bytes", f["body_bytes"])
        eq("> Time Elapsed", "ms", stats["time_elapsed_ms"])
        eq("> Name Lookup", "ms", stats["name_lookup_ms"])
        eq("> Connect", "ms", stats["connect_ms"])
        eq("> Transfer Time", "ms", stats["transfer_time_ms"])
        eq("> Average Speed", "KB/s", stats["average_speed_kib_per_s"])
        if f["https"]:
            eq("> TLS Handshake", "ms", stats["tls_handshake_ms"])
        m = re.search(r"> Remote Address: \[?([^\]\s]+?)\]?:([0-9]+)\r?\n", body)
        assert m, f"{f['title']}: no Remote Address line"
        assert (m.group(1), int(m.group(2))) == (f["peer"]["address"], f["peer"]["port"]), f["title"]
        # Latency under load: a line in the text exactly when a figure in the JSON.
        for label, key in (("> Latency Idle", "latency_idle_ms"), ("> Latency Loaded", "latency_loaded_ms")):
            eq(label, "ms", stats.get(key))
    else:
        assert "statistics" not in f, f"{f['title']}: statistics without the text's"
    if "Get Response error => " in body or "Read from body failed => " in body:
        assert f["error"] and f["error"] in body, f"{f['title']}: error"


def _check_upload(body, u):
    if "Upload OK: " in body:
        assert u["ok"] is True and f"Upload OK: {u['reply']}" in body, u["title"]
        assert _figure(body, "Upload Size", "bytes") == u["size_bytes"], u["title"]
        assert _figure(body, "Average Speed", "KB/s") == u["average_speed_kib_per_s"], u["title"]
    elif "Upload Error => " in body:
        assert u["ok"] is False and f"Upload Error => {u['error']}" in body, u["title"]
    else:
        assert not u["done"], u["title"]
    if u["done"]:
        assert _figure(body, "Time Elapesed", "ms") == u["elapsed_ms"], u["title"]
    # The status of a failure's reply belongs to a failed upload only.
    assert "status" not in u or u.get("ok") is False, f"{u['title']}: status of an upload that did not fail"


def _check_command(body, c):
    line = f"\nCommand => {c['program']} {' '.join(c['args'])}"
    assert body.startswith(line), f"{c['title']}: command line"
    failed = "\nCommand Failed => " in body[len(line):len(line) + 20]
    assert failed == bool(c["error"]), f"{c['title']}: failure"
    _check_measured(body, c)


def _check_measured(body, c):
    """What the command measured is what its text says (Linux forms and route hops)."""
    m, title = c["measured"], c["title"]
    if title == "PING":
        stats = re.search(r"([1-9][0-9]*) packets transmitted, ([0-9]+) received", body)
        assert (m is not None) >= bool(stats), f"{title}: statistics in the text, none measured"
        if stats:
            assert (m["sent"], m["received"]) == tuple(map(int, stats.groups())), f"{title}: sent/received"
            # Over the reply lines; from the rtt line only without them.
            times = [float(x) for x in re.findall(r" time=([0-9.]+) ms", body)]
            rtt = re.search(r"min/avg/max/mdev = ([0-9.]+)/([0-9.]+)/([0-9.]+)/", body)
            got = [m["rtt_ms"][k] for k in ("min", "avg", "max")]
            if times:
                assert got[0] == min(times) and got[2] == max(times), f"{title}: rtt {got} != replies {times}"
                assert abs(got[1] - sum(times) / len(times)) < 0.0015, f"{title}: mean rtt {got} != replies {times}"
            else:
                assert got == ([float(x) for x in rtt.groups()] if rtt else [None] * 3), f"{title}: rtt"
    elif title in ("TRACEROUTE", "TRACERT") and m is not None:
        lines = [ln for ln in body.split("\n") if re.match(r"\s*[0-9]+\s", ln)]
        assert [h["ttl"] for h in m["hops"]] == [int(ln.split()[0]) for ln in lines], f"{title}: hops"
        for h, ln in zip(m["hops"], lines):
            assert h["address"] is None or h["address"] in ln, f"{title}: hop {h['ttl']} address"
            assert sum(t is None for t in h["rtt_ms"]) == ln.split()[1:].count("*"), f"{title}: hop {h['ttl']} timeouts"
    elif title in ("DIG", "NSLOOKUP") and m is not None:
        for a in m["answers"]:
            assert a in body, f"{title}: answer {a} not in the text"
        if title == "DIG" and m["status"] not in (None, "no reply"):
            assert f"status: {m['status']}," in body, f"{title}: status"


def summary_lines(doc):
    """The SUMMARY section's lines as the JSON's verdict says them."""
    lines = []
    for v in doc["verdict"]:
        # The text says what a finding follows from after its evidence.
        evidence = "; ".join(p for p in (v["evidence"], v.get("because") and f"follows from {v['because']}") if p)
        lines.append(f"[{v['code']}] {v['sentence']}" + (f" ({evidence})" if evidence else ""))
    return lines


def split_summary(text):
    """(the report before its SUMMARY section, the section's lines)."""
    marks = list(BANNER.finditer(text))
    assert marks and marks[-1].group(1) == "SUMMARY", "the report ends with the SUMMARY section"
    return text[:marks[-1].start()], text[marks[-1].end():].split("\n")


def check_twin(text, doc):
    validate(doc)
    text = _strip_locations(text.replace("\r\n", "\n"), doc)
    text, summary = split_summary(text)
    assert summary == summary_lines(doc), "the SUMMARY lines are the JSON's verdict, in order"
    parts = sections(text)
    findings = [f for f in doc["findings"] if f["kind"] != "note"]
    if doc["base"] is not None:
        assert parts and parts[0][0] == "Base Info", "Base Info first"
        parts = parts[1:]
    assert [s[0] for s in parts] == [f["title"] for f in findings], "sections in the order of the findings"
    for (_, body), f in zip(parts, findings):
        {"fetch": _check_fetch, "upload": _check_upload, "command": _check_command}[f["kind"]](body, f)
    ending = (doc["ending"] or {}).get("kind")
    assert text.endswith("Oops..progress timeout!") == (ending == "time_limit"), "time-limit ending"
    assert text.endswith("Oops..progress interrupted!") == (ending == "interrupted"), "interrupt ending"
    # Every address in the text has its answer in the JSON.
    known = {loc["address"] for loc in doc["locations"]}
    for ip in set(IPV4.findall(text)):
        if all(0 <= int(p) <= 255 for p in ip.split(".")):
            assert ip in known, f"address {ip} of the text not in the JSON's locations"
