"""pytest fixtures for the Windows program under Wine (see winlab.py)."""

import pytest

from winlab import EXE, WinLab


@pytest.fixture(scope="session", autouse=True)
def built_exe():
    if not EXE.exists():
        pytest.fail(f"korvanix.exe is not built: {EXE} (run scripts/build-windows, or set KORVANIX_EXE)")
    return EXE


@pytest.fixture
def lab():
    with WinLab() as lb:
        yield lb


@pytest.fixture(scope="module")
def shared_lab():
    with WinLab() as lb:
        yield lb
