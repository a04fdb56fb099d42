"""Preparing and executing one run through the extension module."""

from __future__ import annotations

from types import ModuleType
from typing import TYPE_CHECKING, Any, cast

from .results import Json

if TYPE_CHECKING:
    from quorlet_pico8 import PreparedBundleRun

import os
import pathlib
import shutil

from . import requests
from .errors import CommandError, UsageError, first_line


def module() -> ModuleType:
    try:
        import quorlet_pico8
    except ImportError as error:
        raise CommandError(f"the quorlet_pico8 module is not installed: {error}") from None
    return quorlet_pico8


def read_cartridge(path: str | pathlib.Path) -> bytes:
    path = pathlib.Path(path)
    try:
        return path.read_bytes()
    except IsADirectoryError:
        raise UsageError(f"cartridge {path} is a directory") from None
    except OSError as error:
        raise UsageError(f"cannot read cartridge {path}: {error.strerror}") from None


def prepare(cartridge: bytes, run_id: str, configuration: Json, schedule: Json | None, controls: Json,
            observation: Json) -> PreparedBundleRun:
    """prepare_run over plain values; its ValueError becomes a one-line CommandError."""
    q = module()
    try:
        return cast("PreparedBundleRun", q.prepare_run(cartridge, run_id, requests.dumps(configuration),
                                                      requests.dumps(schedule), requests.dumps(controls),
                                                      requests.dumps(observation)))
    except ValueError as error:
        raise CommandError(first_line(error)) from None


def execute(prepared: PreparedBundleRun, sinks: list[Any], output: pathlib.Path | None) -> Json:
    q = module()
    try:
        return cast(Json, q.execute_prepared(prepared, sinks, None if output is None else str(output)))
    except ValueError as error:
        raise CommandError(first_line(error)) from None


def remove_own_staging(output: pathlib.Path | None) -> None:
    """Removes the staging directories this process left beside `output` (named
    run-{pid}-...) and the staging folder when that leaves it empty."""
    if output is None:
        return
    staging = pathlib.Path(output).absolute().parent / ".staging"
    if not staging.is_dir():
        return
    for entry in staging.glob(f"run-{os.getpid()}-*"):
        shutil.rmtree(entry, ignore_errors=True)
    try:
        staging.rmdir()
    except OSError:
        pass
