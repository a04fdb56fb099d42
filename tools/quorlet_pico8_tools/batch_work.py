"""One unit of batch work, as it travels to a Dask worker: the cartridge's bytes and the JSON
texts of prepare_run, so any worker with the module can prepare and run it.

The identity key of a run is the SHA-256 of the canonical JSON of its prepared-run
identity parts that a request chooses: the artifact's digest, the configuration, the
resolved schedule and the execution controls. It is computed the same way from a job
and from a published manifest, which is how a batch recognises runs already done.
"""

from __future__ import annotations

from typing import cast

from .results import Json
from .sinks import RunSink

import hashlib
import json
import pathlib
import tempfile
import time


def identity_key(artifact_sha256: str, configuration: Json, schedule: Json | None, controls: Json) -> str:
    schedule_entries = (schedule or {}).get("entries") or []
    value = {"artifact_sha256": artifact_sha256,
             "configuration": {"schema": configuration["schema"], "value": configuration["value"]},
             "schedule": schedule_entries,
             "controls": controls}
    text = json.dumps(value, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def manifest_identity_key(manifest: Json) -> str | None:
    """The identity key of a published run, or None when its manifest has no identity."""
    identity = manifest.get("prepared_run_identity")
    if not identity:
        return None
    artifact = hashlib.sha256(bytes(identity["artifact_identity"]["canonical_value"])).hexdigest()
    return identity_key(artifact, identity["configuration"], identity["resolved_input_schedule"],
                        identity["execution_controls"])


def make_job(name: str, seed: int, cartridge: bytes, run_id: str, configuration: Json, schedule: Json | None,
             controls: Json, observation: Json, output: str | pathlib.Path) -> Json:
    """A job dictionary of plain values (bytes and str only besides the labels)."""
    return {
        "name": name,
        "seed": seed,
        "cartridge": cartridge,
        "run_id": run_id,
        "configuration": json.dumps(configuration),
        "schedule": json.dumps(schedule),
        "controls": json.dumps(controls),
        "observation": json.dumps(observation),
        "output": str(output),
        "key": identity_key(hashlib.sha256(cartridge).hexdigest(), configuration, schedule, controls),
    }


def run_job(job: Json, ship: bool = False) -> Json:
    """Prepares and executes one job into its output directory; never raises for the run's
    own failures, which come back in the outcome. With `ship` the run goes to a temporary
    directory on the worker instead and comes back in the outcome as its files
    ("files": relative path -> bytes), for a client that does not share the worker's disk."""
    if not ship:
        return execute_job(job, job["output"])
    with tempfile.TemporaryDirectory(prefix="quorlet-batch-") as scratch:
        output = pathlib.Path(scratch) / "run"
        outcome = execute_job(job, str(output))
        if outcome["status"] == "published":
            outcome["files"] = {str(path.relative_to(output)): path.read_bytes()
                                for path in sorted(output.rglob("*")) if path.is_file()}
        outcome["output"] = job["output"]
        return outcome


def execute_job(job: Json, output: str) -> Json:
    import quorlet_pico8 as q

    started = time.perf_counter()
    outcome: Json = {"name": job["name"], "seed": job["seed"], "output": output, "key": job["key"],
               "status": "failed", "termination": None, "frames": None, "evidence": None, "error": None}
    sink = RunSink()  # keeps the execution summary, which says how even a failed run ended
    try:
        prepared = q.prepare_run(job["cartridge"], job["run_id"], job["configuration"], job["schedule"],
                                 job["controls"], job["observation"])
        result = cast(Json, q.execute_prepared(prepared, [sink], output))
    except ValueError as error:
        outcome["error"] = (str(error).strip().splitlines() or ["unknown error"])[0]
    else:
        machine = result["machine_execution"]
        outcome["evidence"] = result["evidence_fulfillment"].get("status")
        outcome["termination"] = (sink.summary or {}).get("termination")
        outcome["frames"] = (sink.summary or {}).get("frames")
        if machine.get("status") != "completed":
            message = (machine.get("result") or {}).get("message") or machine.get("status")
            outcome["error"] = str(message).strip().splitlines()[0]
        if (result.get("published_run") or {}).get("published"):
            outcome["status"] = "published" if machine.get("status") == "completed" else "crashed"
        elif outcome["error"] is None:
            outcome["error"] = f"not published: {result['publication'].get('status')}"
    outcome["seconds"] = time.perf_counter() - started
    return outcome


# Evaluated on every worker of a cluster before any job is sent: the interpreter it runs
# and the modules a job needs that it cannot find. An expression of builtins only, so it
# reaches a worker that lacks the project.
WORKER_PROBE = ("(__import__('sys').executable, [name for name in ('quorlet_pico8', 'quorlet_pico8_tools') "
                "if __import__('importlib.util').util.find_spec(name) is None])")


def existing_keys(root: str | pathlib.Path) -> dict[str, pathlib.Path]:
    """Identity key -> directory of every published run directly under `root`."""
    keys: dict[str, pathlib.Path] = {}
    root = pathlib.Path(root)
    if not root.is_dir():
        return keys
    for directory in sorted(root.iterdir()):
        manifest = directory / "manifest.json"
        if not directory.is_dir() or not manifest.is_file() or not (directory / "recorder-receipt.json").is_file():
            continue
        try:
            key = manifest_identity_key(json.loads(manifest.read_text()))
        except (OSError, ValueError, KeyError, TypeError):
            continue
        if key:
            keys.setdefault(key, directory)
    return keys
