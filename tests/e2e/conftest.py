"""pytest fixtures over the lab (see README.md)."""

import os
from pathlib import Path

import pytest

from lab import Lab, REPO


@pytest.fixture
def lab():
    """A fresh lab for one test: every service running, nothing logged."""
    with Lab() as lb:
        yield lb


@pytest.fixture(scope="module")
def shared_lab():
    """One lab for all tests of a module. Tests that stop services or set
    modes must put them back; lab.clear_logs() empties the logs."""
    with Lab() as lb:
        yield lb


@pytest.fixture
def korvanix_bin():
    """Path of the tool under test; a test that needs it fails when it is not built."""
    path = Path(os.environ.get("KORVANIX_BIN") or REPO / "build" / "korvanix")
    if not path.exists():
        pytest.fail(f"korvanix is not built: {path} (build first, or set KORVANIX_BIN)")
    return path
