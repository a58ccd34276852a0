"""Support's pages in a real browser: korvanix-view draws the JSON twins of
lab runs (a clean download, a failed one, an upload that met a damaged
chunk, a run the time limit ended), each page and the folder page are
loaded in headless Chromium, and what a reader sees is checked: the
verdict in the twin's order with every finding, no script error and no
policy violation, a working sort, a screenshot that is not blank. A hostile
twin (markup, quotes and handlers in every text the schema leaves free)
must show its text and run nothing.

Chromium runs several loads side by side; each load is bounded."""

import concurrent.futures
import copy
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import report_twin
from browser import Dom, evaluate, load, png_colours
from lab import REPO
from test_finishing import download_args
from test_upload import BAD_CRC, run_upload

VIEW_TIMEOUT = 60
BROWSERS = 3  # loads side by side


@pytest.fixture(scope="module")
def view_bin():
    """korvanix-view: $KORVANIX_VIEW, or beside $KORVANIX_BIN."""
    korvanix = Path(os.environ.get("KORVANIX_BIN") or REPO / "build" / "korvanix")
    path = Path(os.environ.get("KORVANIX_VIEW") or korvanix.parent / "korvanix-view")
    if not path.exists():
        pytest.fail(f"korvanix-view is not built: {path} (build first, or set KORVANIX_VIEW)")
    return path


def view(view_bin, target):
    """Runs korvanix-view on `target`; returns the path it printed."""
    r = subprocess.run([str(view_bin), str(target)], capture_output=True, timeout=VIEW_TIMEOUT,
                       stdin=subprocess.DEVNULL)
    out = r.stdout.decode("utf-8")
    assert r.returncode == 0, (target, r.returncode, out, r.stderr)
    assert out.endswith("\n") and out.count("\n") == 1, out
    return Path(out[:-1])


def side_by_side(jobs):
    """Runs the callables in `jobs` ({key: fn}) on BROWSERS threads; {key: result}."""
    with concurrent.futures.ThreadPoolExecutor(BROWSERS) as pool:
        futures = {k: pool.submit(fn) for k, fn in jobs.items()}
        return {k: f.result() for k, f in futures.items()}


def browse(pages, work):
    """Each page loaded twice, side by side: its DOM after the script ran,
    and a screenshot under `work`. {page: (dom load, screenshot load)}."""
    jobs = {}
    for p in pages:
        jobs[(p, "dom")] = lambda p=p: load(p, work)
        jobs[(p, "shot")] = lambda p=p: load(p, work, screenshot=work / f"{p.stem}.png")
    done = side_by_side(jobs)
    return {p: (done[(p, "dom")], done[(p, "shot")]) for p in pages}


def assert_quiet(shot):
    """The page said nothing on the console: no script error, no policy
    refusal, no output of a script that should not have run."""
    assert shot.problems() == [], f"{shot.page.name}: {shot.problems()}"
    assert shot.console == [], f"{shot.page.name}: {shot.console}"


def assert_screenshot(shot):
    path = Path(shot.screenshot)
    assert path.is_file(), f"no screenshot of {shot.page.name}"
    assert png_colours(path) > 1, f"the screenshot of {shot.page.name} is blank"


# --- what the page holds ------------------------------------------------------------

def verdict_tree(verdict):
    """[(index, depth)] of the verdict entries in the order a reader meets
    them: each entry under the entry it follows from (the first other entry
    whose code its "because" names), the others at the top, siblings in the
    verdict's order. An entry whose cause is missing or leads round in a
    circle stays at the top."""
    def cause(i):
        because = verdict[i].get("because")
        return next((j for j, v in enumerate(verdict) if j != i and because and v["code"] == because), -1)

    parent = []
    for i in range(len(verdict)):
        seen, q = {i}, cause(i)
        while q != -1 and q not in seen:  # a circle puts the entry at the top
            seen.add(q)
            q = cause(q)
        parent.append(cause(i) if q == -1 else -1)
    out = []

    def visit(node, depth):
        for i in range(len(verdict)):
            if parent[i] == node:
                out.append((i, depth))
                visit(i, depth + 1)
    visit(-1, 0)
    return out


def depth_in(node, cls):
    d, n = 0, node.parent
    while n is not None:
        if cls in n.classes:
            d += 1
        n = n.parent
    return d


def assert_verdict(dom, doc, name):
    """One line per verdict entry, in the twin's order (each under its
    cause), with its code, severity, sentence and evidence."""
    lines = dom.find(cls="verdict-line")
    codes = [(line.find(cls="code") or [line])[0].text().strip() for line in lines]
    want = verdict_tree(doc["verdict"])
    assert codes == [doc["verdict"][i]["code"] for i, _ in want], f"{name}: verdict {codes}"
    for line, (i, depth) in zip(lines, want):
        v = doc["verdict"][i]
        text = line.text()
        assert f"sev-{v['severity']}" in line.classes, (name, v["code"], line.classes)
        assert v["sentence"] in text and v["evidence"] in text, (name, v, text)
        assert depth_in(line, "verdict-line") == depth, (name, v["code"], "nested wrongly")


def assert_findings(dom, doc, name):
    """Each finding's own record, in the twin's order, in a block that
    opens on a click (<details>) and names it; every command, fetch and
    upload a bar of the timeline."""
    blocks = dom.find("details", cls="finding")
    assert len(blocks) == len(doc["findings"]), f"{name}: {[b.text()[:60] for b in blocks]}"
    for b, f in zip(blocks, doc["findings"]):
        if f["kind"] == "note":
            assert f["text"] in b.text(), (name, f)
        else:
            assert f["title"] in b.find("summary")[0].text(), (name, f["title"], b.find("summary")[0].text())
    bars = sorted(int(g.attrs["data-finding"]) for g in dom.find("g", cls="bar"))
    assert bars == [i for i, f in enumerate(doc["findings"]) if f["kind"] != "note" and f.get("started")], name


def page_of(twin):
    return twin.with_name(twin.name[:-len(".json")] + ".html")


# --- the lab's runs ------------------------------------------------------------------

@pytest.fixture(scope="module")
def twins(shared_lab, tmp_path_factory):
    """The twins of four lab runs, copied into a folder of their own:
    {name: twin path}."""
    lab = shared_lab
    runs = {}
    runs["clean download"] = lab.run_korvanix(download_args(lab), timeout=180)
    runs["failed download"] = lab.run_korvanix(["-download", "-s", lab.http_url("no-such-file.bin")], timeout=180)
    lab.set_upload_faults([BAD_CRC])
    try:
        runs["upload"] = run_upload(lab, ["-upload", "-r"])
    finally:
        lab.set_upload_faults([])
    runs["time limit"] = lab.run_korvanix(download_args(lab) + ["-timeout", "-1"], timeout=180)
    assert runs["time limit"].status == 255, runs["time limit"]
    folder = tmp_path_factory.mktemp("twins")
    out = {}
    for name, r in runs.items():
        if name != "time limit":
            assert r.status == 0, (name, r)
        twin = r.report_path.with_suffix(".json")
        out[name] = Path(shutil.copy(twin, folder / twin.name))
    docs = {name: json.loads(p.read_text(encoding="utf-8")) for name, p in out.items()}
    # The runs are what their names say.
    assert docs["failed download"]["verdict"][0]["code"] == "http_not_found", docs["failed download"]["verdict"]
    assert "upload_corruption" in [v["code"] for v in docs["upload"]["verdict"]], docs["upload"]["verdict"]
    assert docs["time limit"]["ending"]["kind"] == "time_limit", docs["time limit"]["ending"]
    return out


@pytest.fixture(scope="module")
def pages(twins, view_bin):
    """korvanix-view on each twin, then on their folder: {name: page},
    "folder" naming the folder page."""
    out = {}
    for name, twin in twins.items():
        out[name] = view(view_bin, twin)
        assert out[name] == page_of(twin)
    folder = next(iter(twins.values())).parent
    out["folder"] = view(view_bin, folder)
    assert out["folder"] == folder / "index.html"
    return out


@pytest.fixture(scope="module")
def browser_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("browser")


@pytest.fixture(scope="module")
def browsed(pages, browser_dir):
    return browse(list(pages.values()), browser_dir)


def test_each_report_page_shows_the_verdict_and_every_finding(twins, pages, browsed):
    for name, twin in twins.items():
        doc = json.loads(twin.read_text(encoding="utf-8"))
        dom_load, shot = browsed[pages[name]]
        dom = Dom(dom_load.dom)
        assert_verdict(dom, doc, name)
        assert_findings(dom, doc, name)
        assert doc["id"] in dom.text(), name
        for loaded in (dom_load, shot):
            assert_quiet(loaded)
        assert_screenshot(shot)


def client_of(doc):
    """(address, provider, region) of the report's client; None when the
    report holds none."""
    addr = ((doc["base"] or {}).get("local_addr") or {}).get("address")
    if not addr:
        return None
    loc = next((x for x in doc["locations"] if x["address"] == addr), {})
    return addr, loc.get("isp"), loc.get("region")


def test_folder_page_lists_every_report_counts_first_codes_and_sorts(twins, pages, browsed, browser_dir):
    dom_load, shot = browsed[pages["folder"]]
    assert_quiet(dom_load)
    assert_quiet(shot)
    assert_screenshot(shot)
    dom = Dom(dom_load.dom)
    docs = {}
    for t in twins.values():
        doc = json.loads(t.read_text(encoding="utf-8"))
        docs[doc["id"]] = doc

    # A row per report: its link, its first code, its client.
    (table,) = dom.find("table", id="reports")
    rows = table.find("tbody")[0].find("tr")
    assert sorted(r.attrs.get("data-id") for r in rows) == sorted(docs), [r.text() for r in rows]
    for row in rows:
        doc = docs[row.attrs["data-id"]]
        assert [a.attrs["href"] for a in row.find("a")] == [f"korvanix.result.{doc['id']}.html"]
        text = row.text()
        assert doc["verdict"][0]["code"] in text, text
        client = client_of(doc)
        if client:
            assert client[0] in text and (client[1] or "") in text, (client, text)

    # Above them, the first codes counted by the client's provider and
    # region: every report once, each known group with its own codes.
    for table_id, part in (("by-provider", 1), ("by-region", 2)):
        (counts,) = dom.find("table", id=table_id)
        cells = {(tr.attrs["data-group"], td.attrs["data-code"]): int(td.text())
                 for tr in counts.find("tbody")[0].find("tr") for td in tr.find("td", data_code=True)}
        assert sum(cells.values()) == len(docs), (table_id, cells)
        want = {}
        for doc in docs.values():
            client = client_of(doc)
            if client and client[part]:
                key = (client[part], doc["verdict"][0]["code"])
                want[key] = want.get(key, 0) + 1
        assert want and all(cells.get(k) == n for k, n in want.items()), (table_id, want, cells)

    # Clicking a sortable heading orders its table by that column, a second
    # click the other way; rows move whole (each keeps its link and code).
    sorted_by, driven = evaluate(pages["folder"], browser_dir, SORT_EVERY_COLUMN, name="folder-sort")
    assert_quiet(driven)
    assert {c["table"] for c in sorted_by} == {"reports", "by-provider", "by-region"}, sorted_by
    for col in sorted_by:
        assert (col["dirA"], col["dirD"], col["ascOrdered"], col["descOrdered"]) == ("asc", "desc", True, True), col
        assert sorted(col["asc"]) == sorted(col["before"]), col
        if col["table"] == "reports":
            for row in col["rows"]:
                assert row["href"] == f"korvanix.result.{row['id']}.html", row
                assert docs[row["id"]]["verdict"][0]["code"] in row["text"], row


# Clicks each sortable heading of the page twice, reading the column's keys
# (data-key, or the text) top to bottom before and after each click, and
# whether they are in order (numbers as numbers, text as the browser
# collates it); after the second click each row's link and text.
SORT_EVERY_COLUMN = r"""
(() => {
  const out = [];
  for (const th of document.querySelectorAll('th[data-sort]')) {
    const table = th.closest('table');
    const col = Array.prototype.indexOf.call(th.parentNode.children, th);
    const num = th.getAttribute('data-sort') === 'num';
    const keys = () => Array.from(table.tBodies[0].rows, r => {
      const c = r.cells[col];
      return c ? (c.hasAttribute('data-key') ? c.getAttribute('data-key') : c.textContent) : '';
    });
    const n = v => { const x = parseFloat(v); return isNaN(x) ? -Infinity : x; };
    const cmp = (a, b) => num ? (n(a) < n(b) ? -1 : n(a) > n(b) ? 1 : 0) : a.localeCompare(b);
    const ordered = (k, dir) => k.every((v, i) => i === 0 || dir * cmp(k[i - 1], v) <= 0);
    const before = keys();
    th.click();
    const asc = keys(), dirA = th.getAttribute('data-dir');
    th.click();
    const desc = keys(), dirD = th.getAttribute('data-dir');
    const rows = Array.from(table.tBodies[0].rows, r => {
      const a = r.querySelector('a[href]');
      return {href: a ? a.getAttribute('href') : '', id: r.getAttribute('data-id'), text: r.textContent};
    });
    out.push({table: table.id, head: th.textContent, before, asc, desc, dirA, dirD, rows,
              ascOrdered: ordered(asc, 1), descOrdered: ordered(desc, -1)});
  }
  return out;
})()
"""


def test_records_open_and_close_all_on_a_click(pages, browser_dir):
    opened, driven = evaluate(pages["clean download"], browser_dir, r"""
(() => {
  const open = () => Array.from(document.querySelectorAll('details.finding'), d => d.open);
  const button = document.querySelector('[data-open-all]');
  const before = open();
  button.click();
  const all = open();
  button.click();
  return {before, all, none: open()};
})()
""", name="records-open")
    assert_quiet(driven)
    n = len(opened["before"])
    assert n > 0 and opened == {"before": [False] * n, "all": [True] * n, "none": [False] * n}, opened


# --- a hostile twin ---------------------------------------------------------------------

# What a server could write into any text of a report: markup that would run
# a script, close the style sheet or a text area, end an attribute, a
# javascript: URL and handlers. Were any of it to run, it would change the
# page's title or write to the console, which the checks look at.
PWNED = "console.log('pwned');document.title='pwned'"
HOSTILE = (f"javascript:{PWNED}// <script>alert(1)</script><script>{PWNED}</script>"
           f"\"><img src=x onerror=\"{PWNED}\"><img src=x onerror={PWNED}>' '\" "
           f"</style><style>body{{display:none}}</style></textarea></title></pre></svg>"
           f"<a href=\"javascript:{PWNED}\" onclick=\"{PWNED}\" onmouseover=\"{PWNED}\">x</a>"
           f"<svg onload=\"{PWNED}\"><details open ontoggle=\"{PWNED}\">` ${{{PWNED}}}")


def hostile(doc):
    """`doc` with HOSTILE added to every string the schema lets hold any
    text (codes, identifiers, times and kinds stay as they are); returns
    (new doc, [(path, new value)])."""
    doc = copy.deepcopy(doc)
    valid = report_twin.validator().is_valid
    changed = []

    def leaves(node, path):
        items = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else ()
        for k, v in list(items):
            if isinstance(v, str):
                yield node, k, path + (k,)
            else:
                yield from leaves(v, path + (k,))

    for node, key, path in list(leaves(doc, ())):
        before = node[key]
        node[key] = HOSTILE + before + HOSTILE
        if valid(doc):
            changed.append((path, node[key]))
        else:
            node[key] = before
    assert valid(doc)
    return doc, changed


def assert_inert(dom_load, shot, name):
    """Nothing of the twin ran or became markup."""
    assert_quiet(dom_load)
    assert_quiet(shot)
    dom = Dom(dom_load.dom)
    assert dom.find("title")[0].text() != "pwned", name
    assert len(dom.find("script")) == 1, f"{name}: {len(dom.find('script'))} scripts"
    for node in dom.find():
        handlers = [a for a in node.attrs if a.lower().startswith("on")]
        assert handlers == [], f"{name}: {node} has {handlers}"
        for a in ("href", "src", "action", "formaction", "xlink:href"):
            assert not (node.attrs.get(a) or "").strip().lower().startswith("javascript:"), f"{name}: {node}"
        assert not (node.tag == "img" and node.attrs.get("src") == "x"), f"{name}: {node}"
    styles = dom.find("style")
    assert len(styles) <= 1 and all("display:none" not in s.text() for s in styles), f"{name}: style injected"
    return dom


def test_hostile_twin_shows_its_text_and_runs_nothing(twins, view_bin, tmp_path):
    # The folder's name is shown too: markup in it stays text.
    folder = tmp_path / f"hostile \"><img src=x onerror=\"{PWNED}\"> '"
    folder.mkdir()
    made = {}
    for name in ("clean download", "upload"):
        doc, changed = hostile(json.loads(twins[name].read_text(encoding="utf-8")))
        assert len(changed) > 20, changed  # every free text, from the base to the verdict
        twin = folder / twins[name].name
        twin.write_text(json.dumps(doc, ensure_ascii=False), encoding="utf-8")
        made[name] = (twin, doc, changed)
    # A twin that does not decode, under a file name of markup: listed as
    # broken on the folder page, its name shown as text.
    broken = folder / f"korvanix.result.\"><img src=x onerror=\"{PWNED}\">'.json"
    broken.write_text(HOSTILE, encoding="utf-8")

    pages = {name: view(view_bin, twin) for name, (twin, _, _) in made.items()}
    pages["folder"] = view(view_bin, folder)
    work = tmp_path / "browser"
    work.mkdir()
    browsed = browse(list(pages.values()), work)

    for name, (twin, doc, changed) in made.items():
        dom_load, shot = browsed[pages[name]]
        dom = assert_inert(dom_load, shot, name)
        assert_screenshot(shot)
        assert_verdict(dom, doc, name)
        assert_findings(dom, doc, name)
        text = dom.text()
        # The texts a reader is shown first come out literally.
        for path, value in changed:
            if path[0] == "verdict" or path[-1] == "title" or path == ("base", "test_url"):
                assert value in text, (name, path)

    dom_load, shot = browsed[pages["folder"]]
    dom = assert_inert(dom_load, shot, "folder")
    assert_screenshot(shot)
    text = dom.text()
    assert broken.name in text, "the broken twin's name is not shown as text"
    assert folder.name in text, "the folder's name is not shown as text"
    for name, (twin, doc, changed) in made.items():
        assert doc["id"] in text, name
        address, provider, region = client_of(doc)  # the twin's own texts, as text
        assert HOSTILE in address and HOSTILE in provider and HOSTILE in region, (address, provider, region)
        assert address in text and provider in text and region in text, name
