"""The code-only ROM a program can be exported as: read at level 1, refused at level 0 with the
message it always had, the artifact decoded before the configuration is checked."""

import importlib.util
import json

import pytest

import quorlet_pico8 as q
from run_requests import ROOT, controls

_spec = importlib.util.spec_from_file_location("compatibility_report", ROOT / "scripts" / "compatibility_report.py")
report = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(report)

UNSUPPORTED = "invalid PICO-8 cartridge: unsupported PICO-8 artifact; expected .p8, .p8.png, or 32 KiB .p8.rom"


def configuration(level, **fields):
    values = {"compatibility_level": {"Unsigned": level}, **fields}
    return json.dumps({"schema": {"id": "pico8.machine_configuration", "version": {"major": 1, "minor": 1, "patch": 0}},
                       "value": {"Map": values}})


@pytest.fixture
def code_only_rom(shared_carts):
    cart = shared_carts / "real" / "heartbyte-tiny.p8.rom"
    if not cart.is_file():
        pytest.skip("heartbyte-tiny.p8.rom is not present")
    return cart.read_bytes()


def prepare(artifact, config, frames=600):
    return q.prepare_run(artifact, "tiny", config, "null", json.dumps(controls(frames)), "null")


def test_a_code_only_rom_runs_600_frames_at_level_1(shared_carts, code_only_rom):
    # As the compatibility report runs it: level 1, its button schedule, 600 frames.
    outcome = report.run_cartridge(shared_carts / "real" / "heartbyte-tiny.p8.rom", 600)
    assert (outcome["status"], outcome["frames"], outcome["termination"], outcome["error"]) == (
        "ran", 600, "frame_limit", "")


@pytest.mark.parametrize("config, message", [
    (configuration(0), UNSUPPORTED),
    # The artifact is decoded before the configuration is checked: at level 0 a second
    # fault changes nothing; at level 1 the artifact passes and the other fault is named.
    (configuration(0, cycles_per_frame={"Unsigned": 2}), UNSUPPORTED),
    (configuration(1, cycles_per_frame={"Unsigned": 2}), "configuration field cycles_per_frame has an invalid value"),
    (configuration(2), UNSUPPORTED),
])
def test_a_code_only_rom_is_refused_below_level_1(code_only_rom, config, message):
    with pytest.raises(ValueError) as caught:
        prepare(code_only_rom, config)
    assert str(caught.value) == message
