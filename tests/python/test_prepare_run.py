import json
import re

import pytest

import quorlet_pico8 as q
from run_requests import HELLO, V1, configuration, controls, observation, rom

NULLS = ("null", "null", "null", "null")


def prepare(configuration="null", schedule="null", controls="null", observation="null",
            artifact=HELLO, run_id="run-1"):
    def text(value):
        return value if isinstance(value, str) else json.dumps(value)
    return q.prepare_run(artifact, run_id, text(configuration), text(schedule), text(controls),
                         text(observation))


def refused(**arguments):
    with pytest.raises(ValueError) as caught:
        prepare(**arguments)
    return str(caught.value)


def press(ordinal, frame=0, button="pico8.button.4", value=None, coordinate=None):
    return {"ordinal": ordinal,
            "coordinate": coordinate or {"kind": "frame", "value": {"frame": frame}},
            "input_id": button,
            "payload": {"schema": {"id": "pico8.input.button", "version": V1},
                        "value": value or {"Bool": True}}}


def schedule(*entries):
    return {"schema": {"id": "quorlet.input_schedule", "version": V1}, "entries": list(entries)}


def capability(name, required=True):
    return {"id": name, "required": required, "parameters": None}


# --- Successful preparation -------------------------------------------------

def test_all_nulls_prepare_a_text_cartridge():
    prepared = q.prepare_run(HELLO, "run-1", *NULLS)
    assert type(prepared) is q.PreparedBundleRun


def test_all_nulls_prepare_a_rom_image():
    assert type(q.prepare_run(rom(), "run-rom", *NULLS)) is q.PreparedBundleRun


def test_all_nulls_prepare_an_image_cartridge(shared_carts):
    cart = shared_carts / "real" / "testcart.p8.png"
    if not cart.is_file():
        pytest.skip("testcart.p8.png is not present")
    assert type(q.prepare_run(cart.read_bytes(), "run-png", *NULLS)) is q.PreparedBundleRun


def test_every_argument_given_explicitly():
    prepared = prepare(configuration(instruction_budget={"Unsigned": 1000}, machine_seed={"Signed": 5}),
                       schedule(press(2, frame=59), press(1, frame=0, button="pico8.button.f",
                                                          value={"Unsigned": 0})),
                       controls(frame_limit=60),
                       observation(capabilities=[capability("pico8.execution_summary")],
                                   native_evidence={"enabled": True, "all": True, "kinds": []}))
    assert type(prepared) is q.PreparedBundleRun


def test_each_call_returns_a_new_object():
    first = q.prepare_run(HELLO, "run-1", *NULLS)
    second = q.prepare_run(HELLO, "run-1", *NULLS)
    assert first is not second
    assert first != second


# --- The prepared object ----------------------------------------------------

def test_prepared_run_is_immutable_and_opaque():
    prepared = q.prepare_run(HELLO, "run-1", *NULLS)
    assert [name for name in dir(prepared) if not name.startswith("__")] == []
    with pytest.raises(AttributeError):
        prepared.run_id = "other"
    with pytest.raises(AttributeError):
        prepared.__dict__
    with pytest.raises(TypeError):
        import weakref
        weakref.ref(prepared)
    assert repr(prepared).startswith("<quorlet_pico8.PreparedBundleRun object at ")
    assert hash(prepared) == hash(prepared)


def test_replacing_the_module_attribute_does_not_fool_execute_prepared(monkeypatch):
    class Impostor:
        pass
    monkeypatch.setattr(q, "PreparedBundleRun", Impostor)
    with pytest.raises(TypeError) as caught:
        q.execute_prepared(Impostor(), [])
    assert "cannot be cast as 'PreparedBundleRun'" in str(caught.value)


@pytest.mark.parametrize("arguments, message", [
    ({"artifact": rom(b"function _init() error('boom') end")}, "PICO-8 _init failed: "),
    ({"schedule": schedule(press(0, 1, value={"Unsigned": 2})), "controls": controls(5)},
     "PICO-8 button payload must be boolean or 0/1"),
])
def test_a_prepared_run_that_cannot_become_a_session_is_a_value_error(arguments, message):
    prepared = prepare(**arguments)
    # The session is opened before the sinks are looked at: a string as sinks
    # does not hide the session's own failure.
    with pytest.raises(ValueError) as caught:
        q.execute_prepared(prepared, "not sinks")
    assert str(caught.value).startswith(message)


# --- JSON texts -------------------------------------------------------------

POSITION = re.compile(r" at line \d+ column \d+$")


@pytest.mark.parametrize("texts", [
    (" null ", "\tnull\n", "\r\nnull", "null\n"),
    ("null", "null", "null", "  null  \n"),
])
def test_null_surrounded_by_white_space(texts):
    assert type(q.prepare_run(HELLO, "run-1", *texts)) is q.PreparedBundleRun


@pytest.mark.parametrize("position, name", [
    (0, "configuration"), (1, "input_schedule"), (2, "execution_controls"), (3, "observation"),
])
@pytest.mark.parametrize("malformed", ["null x", "{}{}", "", "{", "[1,]", "nul", '{"a":1,}'])
def test_malformed_text_names_its_argument(position, name, malformed):
    texts = list(NULLS)
    texts[position] = malformed
    with pytest.raises(ValueError) as caught:
        q.prepare_run(HELLO, "run-1", *texts)
    message = str(caught.value)
    assert message.startswith(f"{name} is invalid JSON: ")
    assert POSITION.search(message), message


@pytest.mark.parametrize("arguments, message", [
    (dict(controls={"frame_limit": 1}),
     "execution_controls is invalid JSON: missing field `bundle_limits` at line 1 column 18"),
    (dict(controls='{"frame_limit": 1,\n "bundle_limits": [],\n "colour": 1}'),
     "execution_controls is invalid JSON: unknown field `colour`, expected one of `frame_limit`, "
     "`step_limit`, `bundle_limits` at line 3 column 9"),
    (dict(controls='{"frame_limit":"60","bundle_limits":[]}'),
     'execution_controls is invalid JSON: invalid type: string "60", expected u64 at line 1 column 19'),
    (dict(controls='{"frame_limit":1,"frame_limit":2,"bundle_limits":[]}'),
     "execution_controls is invalid JSON: duplicate field `frame_limit` at line 1 column 30"),
    (dict(observation=dict(observation(), guarantee="perfect")),
     "observation is invalid JSON: unknown variant `perfect`, expected one of `summary`, "
     "`complete_normalized`, `oracle_ready` at line 1 column "),
    (dict(schedule=schedule(press(0, button="pico8.button.A"))),
     "input_schedule is invalid JSON: input ID pico8.button.A contains a character outside "
     "lowercase ASCII letters, digits, '_' and '-' at line 1 column "),
    (dict(configuration={"schema": {"id": "pico8.machine_configuration", "version": V1}}),
     "configuration is invalid JSON: missing field `value` at line 1 column "),
])
def test_field_faults_carry_their_position(arguments, message):
    text = refused(**arguments)
    assert text.startswith(message), text
    assert POSITION.search(text), text


def test_messages_are_kept_whole():
    # The refused identifier holds a NUL character; the message must not stop there.
    text = refused(schedule=schedule(press(0, button="pico8.button.\u0000z")))
    assert text.startswith("input_schedule is invalid JSON: input ID pico8.button.\x00z contains a character")
    assert POSITION.search(text), text


def test_parse_order_beats_validation_order():
    # Both malformed: the configuration is parsed first.
    assert refused(configuration="{", observation="{").startswith("configuration is invalid JSON: ")
    # A well-formed but invalid configuration is validated only after every text is parsed.
    blank = {"schema": {"id": " ", "version": V1}, "value": {"Map": {}}}
    assert refused(configuration=blank, observation="[").startswith("observation is invalid JSON: ")


def test_validation_order_observation_configuration_schedule():
    blank = {"schema": {"id": " ", "version": V1}, "value": {"Map": {}}}
    old = observation(schema_version={"major": 2, "minor": 0, "patch": 0})
    repeated = schedule(press(1), press(1))
    assert refused(configuration=blank, schedule=repeated, observation=old) == (
        "unsupported emission request schema 2.0.0; expected 2.1.0")
    assert refused(configuration=blank, schedule=repeated) == (
        "machine configuration has an empty schema ID")
    assert refused(schedule=repeated) == "input schedule repeats ordinal 1"


# --- Configuration ----------------------------------------------------------

@pytest.mark.parametrize("values", [
    dict(instruction_budget={"Unsigned": 1000}),
    dict(instruction_budget={"Unsigned": 50000000}),
    dict(instruction_budget={"Signed": 1000}),
    dict(cycles_per_frame={"Unsigned": 1}),
    dict(machine_seed={"Signed": 5}),
    dict(machine_seed={"Unsigned": 9223372036854775807}),
    dict(),
])
def test_configuration_within_bounds(values):
    assert type(prepare(configuration(**values))) is q.PreparedBundleRun


@pytest.mark.parametrize("values, message", [
    (dict(instruction_budget={"Unsigned": 999}), "configuration field instruction_budget has an invalid value"),
    (dict(instruction_budget={"Unsigned": 50000001}),
     "configuration field instruction_budget has an invalid value"),
    (dict(instruction_budget={"Float": 1000.0}), "configuration field instruction_budget has an invalid value"),
    (dict(cycles_per_frame={"Unsigned": 2}), "configuration field cycles_per_frame has an invalid value"),
    (dict(machine_seed={"Signed": -1}), "configuration field machine_seed has an invalid value"),
    (dict(machine_seed={"Unsigned": 9223372036854775808}),
     "configuration field machine_seed has an invalid value"),
    (dict(colour={"Unsigned": 1}), "machine configuration contains unknown field colour"),
])
def test_configuration_out_of_bounds(values, message):
    assert refused(configuration=configuration(**values)) == message


def test_configuration_of_another_schema():
    other = {"schema": {"id": "pico8.machine_configuration", "version": {"major": 1, "minor": 0, "patch": 1}},
             "value": {"Map": {}}}
    assert refused(configuration=other).startswith("machine configuration schema pico8.machine_configuration 1.0.1")


# --- Input schedule ---------------------------------------------------------

@pytest.mark.parametrize("arguments, message", [
    (dict(schedule=schedule(press(3), press(3))), "input schedule repeats ordinal 3"),
    (dict(schedule=schedule(press(0, button="pico8.button.10"))),
     "input schedule references undeclared input pico8.button.10"),
    (dict(schedule=schedule(press(0, frame=10)), controls=controls(10)),
     "PICO-8 input pico8.button.4 targets frame 10, outside frame limit 10"),
    (dict(schedule=schedule(press(0, frame=5, button="pico8.button.1"), press(1, frame=20)),
          controls=controls(10)),
     "PICO-8 input pico8.button.4 targets frame 20, outside frame limit 10"),
    (dict(schedule=schedule(press(0, coordinate={"kind": "step", "value": {"step": 1}}), press(1, frame=50)),
          controls=controls(10)),
     "input coordinate does not match FrameStart policy quorlet.coordinate.frame"),
    (dict(schedule=schedule(press(0, value={"Bool": True}) | {
        "payload": {"schema": {"id": "pico8.input.button", "version": {"major": 2, "minor": 0, "patch": 0}},
                    "value": {"Bool": True}}})),
     "input pico8.button.4 payload schema pico8.input.button 2.0.0 does not match declared schema "
     "pico8.input.button 1.0.0"),
    (dict(schedule={"schema": {"id": "quorlet.input_schedule", "version": {"major": 2, "minor": 0, "patch": 0}},
                    "entries": []}),
     "unsupported input schedule schema quorlet.input_schedule 2.0.0; expected quorlet.input_schedule 1.0.0"),
])
def test_schedule_errors(arguments, message):
    assert refused(**arguments) == message


def test_schedule_within_the_frame_limit_or_without_one():
    assert type(prepare(schedule=schedule(press(0, frame=9)), controls=controls(10))) is q.PreparedBundleRun
    assert type(prepare(schedule=schedule(press(0, frame=1000000)))) is q.PreparedBundleRun


def test_bundle_limits_are_refused():
    limit = {"limit_id": "pico8.sprites",
             "value": {"schema": {"id": "x.y", "version": V1}, "value": {"Unsigned": 1}}}
    text = refused(controls={"frame_limit": 1, "step_limit": None, "bundle_limits": [limit]})
    assert "pico8.sprites" in text


# --- Observation ------------------------------------------------------------

@pytest.mark.parametrize("changes, message", [
    (dict(guarantee="oracle_ready", native_evidence={"enabled": True, "all": True, "kinds": []}),
     "oracle_ready requires snapshot capture"),
    (dict(native_evidence={"enabled": False, "all": True, "kinds": []}),
     "native evidence selection requires the native channel"),
    (dict(capabilities=[capability("pico8.execution_summary"), capability("pico8.visual.motifs")]),
     "required capability pico8.execution_summary is unavailable: native evidence channel is not selected; "
     "required capability pico8.visual.motifs is unavailable: normalized event channel is not selected"),
    (dict(capabilities=[capability("pico8.visual.motifs")],
          normalized_events={"events": "lifecycle", "access_detail": "none", "state_diffs": False}),
     "required capability pico8.visual.motifs is unavailable: normalized event kind frame_completed "
     "is not selected"),
    (dict(capabilities=[capability("pico8.input_summary")]),
     "required capability pico8.input_summary is unavailable: input-value evidence channel is not selected"),
    (dict(capabilities=[capability("pico8.unknown"), capability("pico8.unknown", required=False)]),
     "observation request selects capability pico8.unknown more than once"),
    (dict(capabilities=[capability("pico8.unknown")]),
     "required capability pico8.unknown is unavailable: capability is not declared by the normalizer catalog"),
])
def test_observation_errors(changes, message):
    assert refused(observation=observation(**changes)) == message


def test_every_capability_with_its_channels():
    request = observation(
        capabilities=[capability("pico8.execution_summary"), capability("pico8.visual.motifs"),
                      capability("pico8.input_summary"), capability("pico8.unknown", required=False)],
        native_evidence={"enabled": True, "all": False, "kinds": ["pico8.execution_summary"]},
        normalized_events={"events": {"kinds": ["frame_completed"]}, "access_detail": "none",
                           "state_diffs": False},
        frames={"capture": "full"},
        input_value_evidence={"enabled": True})
    assert type(prepare(observation=request)) is q.PreparedBundleRun


# --- Artifacts and run IDs --------------------------------------------------

@pytest.mark.parametrize("artifact, message", [
    (b"", "artifact has 0 bytes; minimum is 1"),
    (b"x" * 4194305, "artifact has 4194305 bytes; maximum is 4194304"),
    (b"hello", "invalid PICO-8 cartridge: "),
    (b"x" * 4194304, "invalid PICO-8 cartridge: "),
    (rom()[:-1], "invalid PICO-8 cartridge: "),
], ids=["empty", "above maximum", "not a cartridge", "at maximum", "short rom"])
def test_artifact_errors(artifact, message):
    assert refused(artifact=artifact).startswith(message)


def test_blank_run_id():
    assert refused(run_id="   ") == "execution request has an empty run ID"
    assert refused(run_id="") == "execution request has an empty run ID"


def test_any_run_id_text():
    assert type(prepare(run_id="ラン 1 \u00e9")) is q.PreparedBundleRun


# --- Real cartridges ---------------------------------------------------------

UNSUPPORTED = {"heartbyte-tiny.p8.rom"}


def real_cartridges(shared_carts):
    folder = shared_carts / "real"
    carts = sorted(p for p in folder.iterdir() if p.name.endswith((".p8", ".p8.png", ".p8.rom")))
    if not carts:
        pytest.skip("no real cartridges present")
    return carts


def test_every_real_cartridge_prepares(shared_carts):
    for cart in real_cartridges(shared_carts):
        if cart.name in UNSUPPORTED:
            continue
        prepared = q.prepare_run(cart.read_bytes(), cart.name, *NULLS)
        assert type(prepared) is q.PreparedBundleRun, cart.name


def test_code_only_export_is_refused(shared_carts):
    cart = shared_carts / "real" / "heartbyte-tiny.p8.rom"
    if not cart.is_file():
        pytest.skip("heartbyte-tiny.p8.rom is not present")
    with pytest.raises(ValueError) as caught:
        q.prepare_run(cart.read_bytes(), "tiny", *NULLS)
    assert str(caught.value) == (
        "invalid PICO-8 cartridge: unsupported PICO-8 artifact; expected .p8, .p8.png, or 32 KiB .p8.rom")
