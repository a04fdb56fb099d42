"""End-to-end cost of a run per frame, from prepare_run's result to the returned dictionary.

    PYTHONPATH=build-x/src/python python bench/end_to_end.py [--frames N] [--repeats R]
                                                             [--cartridge PATH ...]

Runs each cartridge (examples/hello.p8, and testcart.p8 from the shared cartridges when
present) in these configurations and prints the best per-frame time of R repeats:

  a  machine alone: the observation selects nothing
  b  frame hashes and all normalized events, no sinks, no output directory
  c  the same as b, written into a fresh output directory
  d0 everything (all normalized events, all native evidence, full frames, the final
     snapshot, input values, the three capabilities), no sinks
  d  the same as d0, delivered to one Python sink whose methods do nothing

Targets: (b - a) <= 30 us per frame; (c - a) <= 1.5 (b - a); for d, the sink delivery's
own cost outside json.loads at most half of the time spent inside json.loads, where

  inside  = time in the json.loads calls that turn sink batches into Python objects
            (measured by a timing wrapper installed as json.loads for the run)
  outside = d - d0 - inside: what delivering to the sink adds besides json.loads
            (encoding items as JSON text, batching, calling the sink's methods)

A second figure, d - a - inside, charges everything the full observation adds over the
bare machine (hashing, canonical sizes, snapshot) that is not json.loads.
The cpu column is the process's processor time during the run: where it is well below the
elapsed time, the run was waiting (for the disk, in c). Prints figures only; timings are
not checked.
"""

import argparse
import gc
import json
import os
import pathlib
import shutil
import sys
import tempfile
import time

import quorlet_pico8 as q

ROOT = pathlib.Path(__file__).resolve().parents[1]
V1 = {"major": 1, "minor": 0, "patch": 0}
CAPABILITIES = ["pico8.execution_summary", "pico8.input_summary", "pico8.visual.motifs"]
# A few presses so that the input channels carry something: (frame, button, pressed).
PRESSES = [(10, 1, True), (40, 3, True), (90, 1, False), (150, 3, False), (200, 0, True),
           (260, 0, False)]


def schedule(frames):
    return {"schema": {"id": "quorlet.input_schedule", "version": V1},
            "entries": [{"ordinal": ordinal,
                         "coordinate": {"kind": "frame", "value": {"frame": frame}},
                         "input_id": f"pico8.button.{button:x}",
                         "payload": {"schema": {"id": "pico8.input.button", "version": V1},
                                     "value": {"Bool": pressed}}}
                        for ordinal, (frame, button, pressed) in enumerate(PRESSES)
                        if frame < frames]}


def observation(events="none", frames="none", everything=False):
    request = {
        "schema_version": {"major": 2, "minor": 1, "patch": 0},
        "guarantee": "summary",
        "normalized_events": {"events": events, "access_detail": "none", "state_diffs": False},
        "capabilities": [],
        "native_evidence": {"enabled": False, "all": False, "kinds": []},
        "frames": {"capture": frames},
        "snapshots": {"capture": "none"},
        "input_value_evidence": {"enabled": False},
        "budgets": {},
        "overflow": "fail",
    }
    if everything:
        request.update(
            normalized_events={"events": "all", "access_detail": "none", "state_diffs": False},
            capabilities=[{"id": name, "required": True, "parameters": None}
                          for name in CAPABILITIES],
            native_evidence={"enabled": True, "all": True, "kinds": []},
            frames={"capture": "full"},
            snapshots={"capture": "final"},
            input_value_evidence={"enabled": True})
    return request


class NullSink:
    def emit_batch(self, items):
        pass

    def record_capability_outputs(self, outputs):
        pass

    def record_capability_receipts(self, receipts):
        pass


class LoadsTimer:
    """Replaces json.loads for one run and adds up the time spent in it.

    Sink batches reach json.loads as bytes, the run result as str: only the former
    count as sink delivery."""

    def __init__(self):
        self.original = json.loads
        self.batch_ns = 0
        self.batch_calls = 0

    def __enter__(self):
        original, clock = self.original, time.perf_counter_ns

        def timed_loads(text, *args, **kwargs):
            start = clock()
            try:
                return original(text, *args, **kwargs)
            finally:
                if isinstance(text, (bytes, bytearray)):
                    self.batch_ns += clock() - start
                    self.batch_calls += 1

        json.loads = timed_loads
        return self

    def __exit__(self, *exc):
        json.loads = self.original
        return False


MODES = {
    "a": dict(observation=observation()),
    "b": dict(observation=observation(events="all", frames="hashes")),
    "c": dict(observation=observation(events="all", frames="hashes"), output=True),
    "d0": dict(observation=observation(everything=True)),
    "d": dict(observation=observation(everything=True), sink=True),
}


class Runner:
    def __init__(self, artifact, frames, scratch, modes=MODES):
        self.scratch = scratch
        self.counter = 0
        controls = json.dumps({"frame_limit": frames, "step_limit": None, "bundle_limits": []})
        self.prepared = {
            name: q.prepare_run(artifact, f"bench-{name}", "null", json.dumps(schedule(frames)),
                                controls, json.dumps(MODES[name]["observation"]))
            for name in modes}

    def run(self, name):
        """One timed execution: (seconds, json.loads batch seconds, json.loads batch calls,
        result, processor seconds)."""
        mode = MODES[name]
        sinks = [NullSink()] if mode.get("sink") else []
        output = None
        if mode.get("output"):
            self.counter += 1
            output = str(self.scratch / f"run-{self.counter}")
        gc.collect()
        with LoadsTimer() as loads:
            cpu_start = time.process_time_ns()
            start = time.perf_counter_ns()
            result = q.execute_prepared(self.prepared[name], sinks, output)
            elapsed = time.perf_counter_ns() - start
            cpu = time.process_time_ns() - cpu_start
        if output and os.path.isdir(output):
            shutil.rmtree(output)
        return elapsed / 1e9, loads.batch_ns / 1e9, loads.batch_calls, result, cpu / 1e9


def outcome_problem(name, result):
    """Why a run's figures do not count, or None."""
    machine = result["machine_execution"]
    if machine["status"] != "completed":
        return f"{name}: machine {machine['status']}: {machine['result']['message']}"
    if result["evidence_fulfillment"]["status"] != "complete":
        return f"{name}: evidence {result['evidence_fulfillment']['status']}"
    if name == "c" and result["publication"]["status"] != "published":
        return f"{name}: not published: {result['publication']}"
    return None


def measure(label, artifact, frames, repeats):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quorlet-bench-"))
    try:
        runner = Runner(artifact, frames, scratch)
        # The same run with no frame at all: what a run costs whatever its length.
        fixed = Runner(artifact, 0, scratch, modes=("b", "c"))
        best = {name: None for name in MODES}
        best_fixed = {name: None for name in fixed.prepared}
        problems = set()
        for _ in range(repeats):
            # One round runs every mode, so load on the machine touches them alike.
            for name in MODES:
                measured = runner.run(name)
                problem = outcome_problem(name, measured[3])
                if problem:
                    problems.add(problem)
                if best[name] is None or measured[0] < best[name][0]:
                    best[name] = measured
            for name in fixed.prepared:
                seconds = fixed.run(name)[0]
                if best_fixed[name] is None or seconds < best_fixed[name]:
                    best_fixed[name] = seconds
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    report(label, frames, repeats, best, best_fixed, problems)


def report(label, frames, repeats, best, best_fixed, problems):
    per_frame = {name: best[name][0] * 1e6 / frames for name in MODES}
    a, b, c, d0, d = (per_frame[name] for name in ("a", "b", "c", "d0", "d"))
    inside = best["d"][1] * 1e6 / frames
    outside = d - d0 - inside
    delivery = best["d"][3]["python_sink_delivery"]

    print(f"\n{label}: {frames} frames, best of {repeats}")
    print(f"  {'run':<52} {'us/frame':>9} {'total ms':>9} {'cpu us/frame':>13}")
    rows = [("a", "machine alone (nothing observed)"),
            ("b", "frame hashes + all normalized events, no sinks"),
            ("c", "b into an output directory"),
            ("d0", "everything incl. full frames, no sinks"),
            ("d", "d0 into one Python sink that does nothing")]
    for name, text in rows:
        print(f"  {name + '  ' + text:<52} {per_frame[name]:>9.1f} {best[name][0] * 1e3:>9.1f} "
              f"{best[name][4] * 1e6 / frames:>13.1f}")
    print(f"  sink delivery in d: {delivery['batches_delivered']} batches, "
          f"{delivery['items_delivered']} items, "
          f"{delivery['logical_bytes_delivered'] / 1e6:.1f} MB of JSON text, "
          f"{best['d'][2]} json.loads calls")

    def verdict(ok):
        return "meets" if ok else "MISSES"

    print("  targets")
    print(f"    b - a = {b - a:7.1f} us/frame            target <= 30.0   {verdict(b - a <= 30)}")
    ratio_c = (c - a) / (b - a) if b > a else float("inf")
    print(f"    (c - a) / (b - a) = {ratio_c:5.2f}           target <= 1.50   "
          f"{verdict(ratio_c <= 1.5)}   (c - b = {c - b:.1f} us/frame)")
    receipt = best["c"][3]["recorder_finalization"].get("result") or {}
    if "segment_count" in receipt:
        encoded = sum(channel["stats"]["encoded_bytes"] for channel in receipt["channels"])
        print(f"       c wrote {receipt['segment_count']} segment files, each made durable with "
              f"fsync when closed, {encoded / 1e6:.1f} MB encoded")
    fixed_ms = (best_fixed["c"] - best_fixed["b"]) * 1e3
    slope = c - b - fixed_ms * 1e3 / frames
    print(f"       the run directory costs {fixed_ms:.1f} ms per run whatever its length (c - b "
          f"with 0 frames)")
    print(f"       and {slope:.1f} us per frame; without the fixed part "
          f"(c - a) / (b - a) = {(b - a + slope) / (b - a) if b > a else float('inf'):.2f}")
    ratio_d = outside / inside if inside > 0 else float("inf")
    print(f"    d: inside json.loads {inside:7.1f} us/frame, outside (d - d0 - inside) "
          f"{outside:7.1f} us/frame")
    print(f"       outside / inside = {ratio_d:5.2f}         target <= 0.50   "
          f"{verdict(ratio_d <= 0.5)}")
    print(f"       d - a - inside = {d - a - inside:7.1f} us/frame (all evidence work besides "
          f"json.loads; d0 - a = {d0 - a:.1f})")
    for problem in sorted(problems):
        print(f"  WARNING: {problem}")


def default_cartridges():
    carts = [("examples/hello.p8", ROOT / "examples" / "hello.p8")]
    shared = pathlib.Path(os.environ.get("QUORLET_SHARED_DIR", ROOT.parent / "shared"))
    testcart = shared / "carts" / "real" / "testcart.p8"
    if testcart.is_file():
        carts.append(("testcart.p8 (shared, almost no code)", testcart))
    return carts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=3000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--cartridge", action="append", type=pathlib.Path,
                        help="a cartridge to measure instead of the defaults (repeatable)")
    arguments = parser.parse_args()
    carts = ([(str(path), path) for path in arguments.cartridge] if arguments.cartridge
             else default_cartridges())
    print(f"quorlet_pico8 from {q.__file__}")
    for label, path in carts:
        measure(label, path.read_bytes(), arguments.frames, arguments.repeats)
    return 0


if __name__ == "__main__":
    sys.exit(main())
