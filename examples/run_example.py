"""Runs one PICO-8 cartridge with every kind of evidence and shows what happened.

    python examples/run_example.py [cartridge] [output_dir]

The cartridge defaults to examples/hello.p8. The run directory defaults to a fresh
runs/{name}-{timestamp} below the current directory; a given output_dir must not exist
yet. The cartridge runs for 120 frames with a few scheduled button presses; its
evidence goes to a Python sink that counts what it receives and into the run
directory. Exit status 0 when the machine run completed and the run directory was
published, 1 otherwise, 2 for a bad command line.
"""

import collections
import datetime
import json
import pathlib
import sys

import quorlet_pico8 as q

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_CARTRIDGE = HERE / "hello.p8"
FRAME_LIMIT = 120
SNAPSHOT_INTERVAL = 60
V1 = {"major": 1, "minor": 0, "patch": 0}
# The capabilities the PICO-8 normalizer computes at the end of a run.
CAPABILITIES = ["pico8.execution_summary", "pico8.input_summary", "pico8.visual.motifs"]

# Buttons of the PICO-8 mask: 0 left, 1 right, 2 up, 3 down, 4 O, 5 X.
PRESSES = [  # (frame, button, pressed)
    (10, 1, True), (20, 3, True), (40, 1, False), (50, 0, True),
    (70, 3, False), (80, 2, True), (90, 0, False), (100, 2, False),
]


def schedule():
    entries = []
    for ordinal, (frame, button, pressed) in enumerate(PRESSES):
        entries.append({
            "ordinal": ordinal,
            "coordinate": {"kind": "frame", "value": {"frame": frame}},
            "input_id": f"pico8.button.{button:x}",
            "payload": {"schema": {"id": "pico8.input.button", "version": V1},
                        "value": {"Bool": pressed}},
        })
    return {"schema": {"id": "quorlet.input_schedule", "version": V1}, "entries": entries}


def observation(capabilities):
    return {
        "schema_version": {"major": 2, "minor": 1, "patch": 0},
        "guarantee": "summary",
        "normalized_events": {"events": "all", "access_detail": "none", "state_diffs": False},
        "capabilities": [{"id": name, "required": True, "parameters": None}
                         for name in capabilities],
        "native_evidence": {"enabled": True, "all": True, "kinds": []},
        "frames": {"capture": "hashes"},
        "snapshots": {"capture": {"every_steps": SNAPSHOT_INTERVAL}},
        "input_value_evidence": {"enabled": True},
        "budgets": {},
        "overflow": "fail",
    }


class CountingSink:
    """Counts the items it receives per kind; keeps nothing else."""

    def __init__(self):
        self.batches = 0
        self.kinds = collections.Counter()
        self.capability_outputs = []
        self.capability_receipts = []

    def emit_batch(self, items):
        self.batches += 1
        for item in items:
            self.kinds[item["kind"]] += 1

    def record_capability_outputs(self, outputs):
        self.capability_outputs.extend(output["schema"]["id"] for output in outputs)

    def record_capability_receipts(self, receipts):
        self.capability_receipts.extend((receipt["id"], receipt["status"]) for receipt in receipts)


def default_output(cartridge):
    name = cartridge.name.split(".")[0] or "run"
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    base = pathlib.Path("runs") / f"{name}-{stamp}"
    candidate, suffix = base, 1
    while candidate.exists():
        suffix += 1
        candidate = base.with_name(f"{base.name}-{suffix}")
    return candidate


def describe(outcome):
    """One outcome as status plus its reason or message, if any."""
    payload = outcome.get("result") or outcome.get("details") or {}
    detail = payload.get("message") or payload.get("reason") if isinstance(payload, dict) else None
    if not detail:
        return outcome["status"]
    # A Lua error carries its traceback on further lines.
    first, *rest = detail.splitlines()
    return "\n".join([f"{outcome['status']}: {first}"] + [" " * 14 + line.strip() for line in rest])


def report(result, sink, output):
    machine = result["machine_execution"]
    print(f"machine:      {describe(machine)}")
    if machine["status"] == "completed":
        common = machine["result"]["common"]
        print(f"              termination {common['termination']}, {common['frames']} frames, "
              f"{len(machine['result']['capabilities'])} capability outputs")

    evidence = result["evidence_fulfillment"]
    print(f"evidence:     {evidence['status']} (guarantee {evidence['requested_guarantee']}, "
          f"{evidence['budgets']['observed_logical_bytes']} logical bytes)")
    for channel in evidence["channels"]:
        if channel["requested"]:
            print(f"              {channel['channel']:<22} {channel['status']:<9} "
                  f"{channel['item_count']:>5} items {channel['logical_bytes']:>8} bytes")
    for receipt in evidence["capabilities"]:
        print(f"              capability {receipt['id']}: {receipt['status']}")
    if evidence["failure"]:
        print(f"              failure: {evidence['failure']['message']}")

    delivery = result["python_sink_delivery"]
    print(f"python sink:  {delivery['status']}, {delivery['batches_delivered']} batches, "
          f"{delivery['items_delivered']} items, {delivery['logical_bytes_delivered']} bytes")
    print("              received " + ", ".join(f"{kind} {count}"
                                                 for kind, count in sorted(sink.kinds.items())))
    print(f"              capability outputs {', '.join(sink.capability_outputs) or 'none'}")
    if delivery["failure"]:
        print(f"              failure: {delivery['failure']['exception_message']}")

    print(f"recorder:     {describe(result['recorder_finalization'])}")
    print(f"publication:  {describe(result['publication'])}")
    published = result["published_run"]
    if published:
        print(f"run directory {published['path']}:")
        for path in sorted(pathlib.Path(published["path"]).rglob("*")):
            if path.is_file():
                print(f"              {path.relative_to(published['path'])} "
                      f"({path.stat().st_size} bytes)")
    else:
        staging = output.parent / ".staging"
        print(f"run directory {output} was not published"
              + (f"; partial runs stay in {staging}" if staging.is_dir() else ""))


def main(arguments):
    if len(arguments) > 2:
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    cartridge = pathlib.Path(arguments[0]) if arguments else DEFAULT_CARTRIDGE
    output = pathlib.Path(arguments[1]) if len(arguments) > 1 else default_output(cartridge)
    if output.exists():
        print(f"{output} already exists; give a path that does not", file=sys.stderr)
        return 2
    try:
        artifact = cartridge.read_bytes()
    except OSError as error:
        print(f"cannot read {cartridge}: {error.strerror}", file=sys.stderr)
        return 2

    controls = {"frame_limit": FRAME_LIMIT, "step_limit": None, "bundle_limits": []}
    try:
        prepared = q.prepare_run(artifact, f"example-{cartridge.name.split('.')[0] or 'run'}",
                                 "null", json.dumps(schedule()), json.dumps(controls),
                                 json.dumps(observation(CAPABILITIES)))
    except ValueError as error:
        print(f"cannot prepare {cartridge}: {error}", file=sys.stderr)
        return 1

    sink = CountingSink()
    print(f"running {cartridge} for {FRAME_LIMIT} frames with {len(PRESSES)} scheduled inputs")
    try:
        result = q.execute_prepared(prepared, [sink], str(output))
    except ValueError as error:
        print(f"cannot run {cartridge}: {error}", file=sys.stderr)
        return 1
    report(result, sink, output)
    completed = (result["machine_execution"]["status"] == "completed"
                 and result["publication"]["status"] == "published")
    return 0 if completed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
