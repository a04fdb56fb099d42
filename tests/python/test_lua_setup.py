"""The set-up's Lua sources: archives are checked against fixed digests before
anything is unpacked, and a second run with everything in place says nothing."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FETCH = ROOT / "scripts" / "fetch_lua.sh"
VERSION_DIR = "lua5.4-5.4.4-3+deb12u1"
UPSTREAM = "lua5.4_5.4.4.orig.tar.gz"
DEBIAN = "lua5.4_5.4.4-3+deb12u1.debian.tar.xz"
STAMP = ROOT / "third_party" / "lua" / "src" / ".stamp"


def fetch(cache_dir=None):
    env = dict(os.environ)
    if cache_dir is not None:
        env["QUORLET_CACHE_DIR"] = str(cache_dir)
    return subprocess.run(["bash", str(FETCH)], env=env, capture_output=True, text=True, timeout=600)


def test_refuses_archives_whose_digest_differs(tmp_path):
    stamp_before = STAMP.read_bytes() if STAMP.exists() else None
    cache = tmp_path / VERSION_DIR
    cache.mkdir()
    for name, content in [(UPSTREAM, b"not the Lua sources"), (DEBIAN, b"not Debian's changes either")]:
        (cache / name).write_bytes(content)

    result = fetch(tmp_path)

    assert result.returncode != 0
    assert UPSTREAM in result.stderr
    assert "expected 164c7849653b80ae67bec4b7473b884bf5cc8d2dca05653475ec2ed27b9ebf61" in result.stderr
    assert "refusing it" in result.stderr
    assert (STAMP.read_bytes() if STAMP.exists() else None) == stamp_before


def test_refuses_a_changed_debian_archive_beside_a_good_upstream_one(tmp_path):
    default_cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "quorlet-pico8"
    real_cache = pathlib.Path(os.environ.get("QUORLET_CACHE_DIR") or default_cache) / VERSION_DIR
    if not (real_cache / UPSTREAM).is_file():
        pytest.skip("no cached Lua archive to copy")
    cache = tmp_path / VERSION_DIR
    cache.mkdir()
    (cache / UPSTREAM).write_bytes((real_cache / UPSTREAM).read_bytes())
    (cache / DEBIAN).write_bytes((real_cache / DEBIAN).read_bytes() + b"\0")

    result = fetch(tmp_path)

    assert result.returncode != 0
    assert DEBIAN in result.stderr and "refusing it" in result.stderr


def test_a_second_run_with_everything_in_place_is_quiet():
    first = fetch()
    assert first.returncode == 0, first.stderr
    second = fetch()
    assert (second.returncode, second.stdout, second.stderr) == (0, "", "")
