"""Request texts shared by the tests: the example cartridge, ROM images and the
JSON arguments of prepare_run in their default shapes."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
HELLO = (ROOT / "examples" / "hello.p8").read_bytes()
V1 = {"major": 1, "minor": 0, "patch": 0}


def rom(code=b"function _draw() cls() end"):
    """A 32 KiB ROM image with plain code at 0x4300."""
    image = bytearray(32768)
    image[0x4300:0x4300 + len(code)] = code
    return bytes(image)


def text_cartridge(code):
    """A .p8 cartridge holding `code`."""
    return ("pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n" + code + "\n").encode()


def level_one(code, frames=1, buttons=0):
    """A level 1 console that ran `code` for `frames` frames with `buttons` held."""
    from quorlet_pico8_tools.console import Console

    console = Console(text_cartridge(code), level=1)
    console.step(buttons, frames=frames)
    return console


def controls(frame_limit=None):
    return {"frame_limit": frame_limit, "step_limit": None, "bundle_limits": []}


def configuration(**values):
    return {"schema": {"id": "pico8.machine_configuration", "version": V1},
            "value": {"Map": dict(values)}}


def observation(**changes):
    """The default observation request with `changes` applied to its top-level members."""
    request = {
        "schema_version": {"major": 2, "minor": 1, "patch": 0},
        "guarantee": "summary",
        "normalized_events": {"events": "none", "access_detail": "none", "state_diffs": False},
        "capabilities": [],
        "native_evidence": {"enabled": False, "all": False, "kinds": []},
        "frames": {"capture": "none"},
        "snapshots": {"capture": "none"},
        "input_value_evidence": {"enabled": False},
        "budgets": {},
        "overflow": "fail",
    }
    request.update(changes)
    return request


class ItemCollector:
    """A sink that keeps every emitted item, in order."""

    def __init__(self):
        self.items = []

    def emit_batch(self, batch):
        self.items.extend(batch)

    def record_capability_outputs(self, outputs):
        pass

    def record_capability_receipts(self, receipts):
        pass
