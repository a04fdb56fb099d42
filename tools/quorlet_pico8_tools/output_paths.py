"""Every path a command will write, checked before the run starts, so a typo or an
unwritable place costs one line instead of a whole run. Nothing is created here, and no
writer creates a missing parent folder afterwards."""

from __future__ import annotations

import dataclasses
import os
import pathlib
import tempfile
from collections.abc import Iterable
from typing import Literal

from .errors import UsageError

# "run_dir": must not exist yet; "file": a file that may be replaced; "folder": a folder
# that may exist already.
Kind = Literal["run_dir", "file", "folder"]


@dataclasses.dataclass(frozen=True)
class OutputPath:
    option: str  # the option that named it, for the message: "-o", "--gif", ...
    path: pathlib.Path
    kind: Kind


def _writable_folder(folder: pathlib.Path) -> bool:
    """Whether a file can be made in `folder`: asked by making an unnamed one, since
    permission bits do not bind every user and say nothing of read-only file systems."""
    if not os.access(folder, os.W_OK | os.X_OK):
        return False
    try:
        with tempfile.TemporaryFile(dir=folder):
            return True
    except OSError:
        return False


def problem_with(output: OutputPath) -> str | None:
    """Why the command could not write `output`, or None when it can."""
    path = output.path
    parent = path.absolute().parent
    if output.kind == "run_dir" and (path.exists() or path.is_symlink()):
        return "already exists"
    if output.kind == "file" and path.is_dir():
        return "is a folder"
    if output.kind == "folder" and path.exists():
        if not path.is_dir():
            return "is not a folder"
        return None if _writable_folder(path) else "is not writable"
    if not parent.exists():
        return f"has no parent folder {parent}"
    if not parent.is_dir():
        return f"has a parent {parent} that is not a folder"
    if not _writable_folder(parent):
        return f"is in a folder that is not writable ({parent})"
    return None


def check_output_paths(outputs: Iterable[OutputPath]) -> None:
    """Raises a UsageError (exit status 2) naming the first path that cannot be written."""
    for output in outputs:
        problem = problem_with(output)
        if problem is not None:
            raise UsageError(f"{output.option} {output.path} {problem}")
