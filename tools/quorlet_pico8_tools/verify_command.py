"""`quorlet-pico8 verify RUN_DIR CART`: re-executes the run a published directory records
(its configuration, schedule, controls and observation, with the given cartridge, which
must be the recorded artifact) into a temporary directory and compares the two
directories byte for byte, reporting the first difference."""

from __future__ import annotations

import argparse

from .results import Json

import hashlib
import pathlib
import tempfile

from .errors import EXIT_FAILED, EXIT_OK, CommandError
from .execution import execute, prepare, read_cartridge
from .rundir import RunDirectoryError, read_run_directory
from . import results


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("run_dir", metavar="RUN_DIR", help="a published run directory")
    parser.add_argument("cartridge", metavar="CART", help="the cartridge the run was made from")


def request_parts(manifest: Json) -> Json:
    """The prepare_run arguments that produce the manifest's run again."""
    identity = manifest.get("prepared_run_identity")
    if not identity:
        raise CommandError("the manifest records no prepared-run identity, so the run cannot be repeated")
    configuration = {key: identity["configuration"][key] for key in ("schema", "value")}
    schedule = identity["resolved_input_schedule"]
    return {
        "run_id": manifest["run_id"],
        "configuration": configuration,
        "schedule": schedule if schedule.get("entries") else None,
        "controls": identity["execution_controls"],
        "observation": manifest["request"],
        "artifact": bytes(identity["artifact_identity"]["canonical_value"]),
    }


def relative_files(root: pathlib.Path) -> list[str]:
    return sorted(str(path.relative_to(root)) for path in root.rglob("*") if path.is_file())


def first_difference(recorded: pathlib.Path, repeated: pathlib.Path) -> str | None:
    """None, or a description of the first file (in name order) whose bytes differ."""
    names, again = relative_files(recorded), relative_files(repeated)
    if names != again:
        missing = sorted(set(again) - set(names))
        extra = sorted(set(names) - set(again))
        if missing:
            return f"{missing[0]} is missing from the recorded directory"
        return f"{extra[0]} was not produced again"
    for name in names:
        old, new = (recorded / name).read_bytes(), (repeated / name).read_bytes()
        if old == new:
            continue
        limit = min(len(old), len(new))
        offset = next((i for i in range(limit) if old[i] != new[i]), limit)
        if offset == limit:
            return f"{name}: {len(old)} bytes recorded, {len(new)} produced again (equal up to byte {limit})"
        return f"{name}: first difference at byte {offset} (recorded 0x{old[offset]:02x}, again 0x{new[offset]:02x})"
    return None


def run(args: argparse.Namespace) -> int:
    cartridge = read_cartridge(args.cartridge)
    recorded = pathlib.Path(args.run_dir)
    try:
        manifest = read_run_directory(recorded).manifest
    except RunDirectoryError as error:
        raise CommandError(f"damaged run directory: {error}") from None
    parts = request_parts(manifest)
    digest, expected = hashlib.sha256(cartridge).hexdigest(), hashlib.sha256(parts["artifact"]).hexdigest()
    if digest != expected:
        raise CommandError(f"{args.cartridge} is not the recorded cartridge (sha256 {digest[:16]}..., the run "
                           f"recorded {expected[:16]}...)")
    prepared = prepare(cartridge, parts["run_id"], parts["configuration"], parts["schedule"], parts["controls"],
                       parts["observation"])
    with tempfile.TemporaryDirectory(prefix="quorlet-verify-") as scratch:
        repeated = pathlib.Path(scratch) / "run"
        result = execute(prepared, [], repeated)
        if not results.published(result):
            print(f"verify: the repeated run was not published: {results.outcome_detail(result['machine_execution'])}"
                  f"; {results.outcome_detail(result['publication'])}")
            return EXIT_FAILED
        difference = first_difference(recorded, repeated)
    if difference:
        print(f"verify: DIFFERENT: {difference}")
        return EXIT_FAILED
    print(f"verify: identical: {len(relative_files(recorded))} files of {recorded} reproduced byte for byte")
    return EXIT_OK
