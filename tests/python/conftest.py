import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SHARED = pathlib.Path(os.environ.get("QUORLET_SHARED_DIR", ROOT.parent / "shared"))


@pytest.fixture
def shared_carts():
    """The shared cartridge folder; tests that need it skip when it is absent."""
    carts = SHARED / "carts"
    if not carts.is_dir():
        pytest.skip("shared cartridges are not present")
    return carts
