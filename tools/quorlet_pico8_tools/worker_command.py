"""`quorlet-pico8 worker SCHEDULER`: Dask worker processes for `batch --scheduler`, started
with this command's own Python, so they import the same quorlet_pico8 and
quorlet_pico8_tools the client does (workers started by another Python's `dask worker`
cannot run a job). Runs until the scheduler closes or Ctrl-C."""

from __future__ import annotations

import argparse
import os
import sys

from .errors import UsageError


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("scheduler", metavar="SCHEDULER", help="the scheduler's address, e.g. tcp://host:8786")
    parser.add_argument("--nworkers", type=int, default=1, help="worker processes (default 1)")
    parser.add_argument("--host", help="the address the workers listen on (default: chosen by Dask)")


def worker_command(args: argparse.Namespace) -> list[str]:
    """The dask worker command line, run by this interpreter; one thread per worker, as a
    run keeps its thread busy."""
    command = [sys.executable, "-m", "distributed.cli.dask_worker", args.scheduler, "--nworkers",
               str(args.nworkers), "--nthreads", "1", "--no-dashboard"]
    if args.host:
        command += ["--host", args.host]
    return command


def run(args: argparse.Namespace) -> int:
    if args.nworkers < 1:
        raise UsageError("--nworkers must be positive")
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise UsageError("Dask's distributed is not installed (Debian: python3-distributed)") from None
    command = worker_command(args)
    os.execv(command[0], command)
    return 0  # not reached: the worker replaces this process
