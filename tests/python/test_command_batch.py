"""`quorlet-pico8 batch` on Dask clusters on the loopback: a failing cartridge does not stop
the others, a second invocation skips what the first published, every run is tabled, and
an existing cluster's workers are checked before any run and ship their runs back."""

import csv
import json
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from command_line import CARTS, HEADER, command, one_line_error, quorlet

distributed = pytest.importorskip("distributed")


def table(stdout):
    """(cartridge, seed, status) of every row of the outcome table."""
    rows = re.findall(r"^(\S+\.p8)\s+(\d+)\s+(published|skipped|failed)\b", stdout, re.MULTILINE)
    return sorted((name, int(seed), status) for name, seed, status in rows)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_batch_runs_keeps_going_and_skips_published_runs(tmp_path):
    carts = tmp_path / "carts"
    carts.mkdir()
    shutil.copy(CARTS / "bounce.p8", carts)
    (carts / "broken.p8").write_bytes(HEADER + b"function _init() error('broken on purpose') end\n")
    out = tmp_path / "out"

    first = quorlet("batch", carts, "--seeds", "0-2", "-n", 3, "-o", out, "--workers", 2)
    assert first.returncode == 1, first.stderr  # a run failed
    assert table(first.stdout) == [("bounce.p8", seed, "published") for seed in range(3)] + \
        [("broken.p8", seed, "failed") for seed in range(3)]
    assert first.stdout.count("PICO-8 _init failed: cartridge:1: broken on purpose") == 3
    published = sorted(path.name for path in out.iterdir() if (path / "manifest.json").is_file())
    assert len(published) == 3 and all(name.startswith("bounce-seed") for name in published)

    # Renamed directories are still recognised: the identity is read from each manifest.
    for path in out.iterdir():
        if path.name in published:
            path.rename(out / f"renamed-{path.name}")
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
    try:
        second = quorlet("batch", carts, "--seeds", "0-2", "-n", 3, "-o", out, "--scheduler",
                         cluster.scheduler_address)
    finally:
        cluster.close()
    assert second.returncode == 1
    assert table(second.stdout) == [("bounce.p8", seed, "skipped") for seed in range(3)] + \
        [("broken.p8", seed, "failed") for seed in range(3)]

    third = quorlet("batch", CARTS / "bounce.p8", "--seeds", "1-3", "-n", 3, "-o", out, "--workers", 1)
    assert third.returncode == 0, third.stderr
    assert table(third.stdout) == [("bounce.p8", 1, "skipped"), ("bounce.p8", 2, "skipped"),
                                   ("bounce.p8", 3, "published")]


@pytest.mark.parametrize("args, message", [
    (["--seeds", "3-1"], "seed range '3-1' is not like"),
    (["--seeds", "a"], "seed range 'a' is not like"),
    (["nowhere"], "no cartridge or folder at nowhere"),
])
def test_batch_bad_arguments(tmp_path, args, message):
    base = [] if "nowhere" in args else [CARTS / "bounce.p8"]
    done = quorlet("batch", *base, *args, "-o", tmp_path / "out", cwd=tmp_path)
    assert done.returncode == 2
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_batch_takes_only_cartridges_and_tables_every_run(tmp_path):
    carts = tmp_path / "carts"
    carts.mkdir()
    shutil.copy(CARTS / "bounce.p8", carts)
    (carts / "screenshot.png").write_bytes(b"\x89PNG\r\n\x1a\n not a cartridge")
    (carts / "broken.p8").write_bytes(HEADER + b"function _init() error('broken on purpose') end\n")
    (carts / "late.p8").write_bytes(HEADER + b"function _update() n = (n or 0) + 1 if n == 3 then error('late') end end\n")
    out = tmp_path / "out"
    done = quorlet("batch", carts, "-n", 5, "-o", out, "--workers", 1)
    assert done.returncode == 1, done.stderr
    assert "screenshot" not in done.stdout
    rows = json.loads((out / "batch.json").read_text())
    by_name = {row["cartridge"]: row for row in rows}
    assert sorted(by_name) == ["bounce.p8", "broken.p8", "late.p8"]
    assert by_name["bounce.p8"]["status"] == "published" and by_name["bounce.p8"]["frames"] == 5
    assert by_name["broken.p8"]["run_directory"] is None
    assert "broken on purpose" in by_name["broken.p8"]["error"]
    late = by_name["late.p8"]
    assert (late["status"], late["termination"], late["frames"]) == ("crashed", "runtime_error", 2)
    assert (out / late["run_directory"] / "recorder-receipt.json").is_file()
    with open(out / "batch.csv", newline="") as file:
        table_rows = list(csv.DictReader(file))
    assert [row["cartridge"] for row in table_rows] == [row["cartridge"] for row in rows]
    assert table_rows[0].keys() == {"cartridge", "seed", "status", "termination", "frames", "run_directory", "error"}


class DaskProcesses:
    """A `dask scheduler` and workers on 127.0.0.1, each a process of its own, all stopped
    on leaving."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []

    def start(self, *command, project_environment=False):
        """Starts a process; only in the project's environment does it keep PYTHONPATH, which
        may point at a build of the module."""
        environment = dict(os.environ)
        if not project_environment:
            environment.pop("PYTHONPATH", None)
        log = open(self.folder / f"process-{len(self.processes)}.log", "w")
        self.processes.append(subprocess.Popen([str(part) for part in command], stdout=log, stderr=subprocess.STDOUT,
                                               cwd=self.folder, env=environment, start_new_session=True))
        log.close()
        return self.processes[-1]

    def scheduler(self):
        scheduler_file = self.folder / "scheduler.json"
        self.start("dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                   "--scheduler-file", scheduler_file)
        deadline = time.monotonic() + 60
        while not scheduler_file.is_file() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.2)
        return json.loads(scheduler_file.read_text())["address"]

    def wait_for_workers(self, address, count):
        with distributed.Client(address, timeout=30) as client:
            client.wait_for_workers(count, timeout=60)

    def stop(self, processes):
        for process in processes:
            os.killpg(process.pid, signal.SIGTERM)
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop([process for process in self.processes if process.poll() is None])


@pytest.mark.skipif(shutil.which("dask") is None, reason="Debian's dask command is not installed")
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_batch_on_an_existing_cluster_checks_its_workers_and_ships_runs_back(tmp_path):
    out = tmp_path / "out"
    with DaskProcesses(tmp_path) as dask:
        address = dask.scheduler()
        system_workers = [dask.start("dask", "worker", address, "--nthreads", "1", "--no-dashboard", "--host",
                                     "127.0.0.1") for _ in range(2)]
        dask.wait_for_workers(address, 2)
        refused = quorlet("batch", CARTS / "bounce.p8", "--seeds", "0-3", "-n", 3, "-o", out, "--scheduler", address,
                          timeout=120)
        assert refused.returncode == 1
        line = one_line_error(refused)
        assert re.search(r"worker tcp://127\.0\.0\.1:\d+ \(Python \S+\) cannot import quorlet_pico8", line)
        assert f"quorlet-pico8 worker {address}" in line
        assert not any(out.glob("bounce-*"))
        dask.stop(system_workers)

        dask.start(*command(), "worker", address, "--nworkers", 2, "--host", "127.0.0.1", project_environment=True)
        dask.wait_for_workers(address, 2)
        done = quorlet("batch", CARTS / "bounce.p8", "--seeds", "0-3", "-n", 3, "-o", out, "--scheduler", address,
                       timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert table(done.stdout) == [("bounce.p8", seed, "published") for seed in range(4)]
    runs = sorted(out.glob("bounce-seed*"))
    assert len(runs) == 4 and not (out / ".staging").exists()
    assert quorlet("verify", runs[0], CARTS / "bounce.p8").returncode == 0
