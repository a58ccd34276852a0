"""korvanix-view.exe under Wine as support meets it on Windows: a twin's page
and a folder's page written beside the twins, their paths printed as
Windows paths in the form given (a folder whose name is not ASCII
included), and a missing twin refused with exit status 2."""

import json
import os
import shutil
from pathlib import Path

import pytest

from winlab import EXE, REPO, run_exe, winpath

VIEW_EXE = Path(os.environ.get("KORVANIX_VIEW_EXE") or EXE.parent / "korvanix-view.exe")
GOLDEN = REPO / "src" / "tool" / "report" / "testdata" / "golden_report.json"


@pytest.fixture(scope="module", autouse=True)
def built_view():
    if not VIEW_EXE.exists():
        pytest.fail(f"korvanix-view.exe is not built: {VIEW_EXE} (run scripts/build-windows, or set KORVANIX_VIEW_EXE)")


@pytest.fixture
def twin(tmp_path):
    """A report's twin in a folder whose name is not ASCII."""
    folder = tmp_path / "报告 twins"
    folder.mkdir()
    doc = json.loads(GOLDEN.read_text(encoding="utf-8"))
    path = folder / f"korvanix.result.{doc['id']}.json"
    shutil.copyfile(GOLDEN, path)
    return path, doc["id"]


def printed(r):
    """The one line the program printed, without its line end."""
    out = r.stdout.decode("utf-8")
    assert out.endswith("\n") and out.rstrip("\r\n").count("\n") == 0, out
    return out.rstrip("\r\n")


def test_page_of_a_twin_by_its_windows_path(twin, tmp_path):
    path, rid = twin
    r = run_exe(VIEW_EXE, [winpath(path)], tmp_path)
    assert r.returncode == 0, r
    page = path.with_name(f"korvanix.result.{rid}.html")
    assert printed(r) == winpath(page)
    assert r.stderr == b""
    assert rid in page.read_text(encoding="utf-8")


def test_page_of_a_twin_by_a_relative_path(twin):
    path, rid = twin
    r = run_exe(VIEW_EXE, [path.name], path.parent)
    assert r.returncode == 0, r
    assert printed(r) == f"korvanix.result.{rid}.html"
    assert rid in path.with_suffix(".html").read_text(encoding="utf-8")


def test_folder_page_by_its_windows_path(twin, tmp_path):
    path, rid = twin
    (path.parent / "notes.txt").write_text("not a twin\n")
    r = run_exe(VIEW_EXE, [winpath(path.parent)], tmp_path)
    assert r.returncode == 0, r
    index = path.parent / "index.html"
    assert printed(r) == winpath(index)
    text = index.read_text(encoding="utf-8")
    assert rid in text and f"korvanix.result.{rid}.html" in text
    assert rid in path.with_suffix(".html").read_text(encoding="utf-8")
    assert sorted(p.name for p in path.parent.iterdir()) == sorted(
        ["index.html", "notes.txt", path.name, path.with_suffix(".html").name])


def test_missing_twin_exits_2_naming_it_and_writes_nothing(tmp_path):
    missing = tmp_path / "korvanix.result.AAAAAAAAAAAAAAAA.json"
    r = run_exe(VIEW_EXE, [winpath(missing)], tmp_path)
    assert r.returncode == 2, r
    assert r.stdout == b""
    assert winpath(missing) in r.stderr.decode("utf-8", "replace"), r.stderr
    assert list(tmp_path.iterdir()) == []
