"""End-to-end runs through execute_prepared with real sink objects and run directories."""

import json
import os
import re
import sys

import pytest

import quorlet_pico8 as q
from run_requests import HELLO, V1, configuration, controls, observation, rom


TOP_KEYS = ["evidence_fulfillment", "machine_execution", "publication", "published_run",
            "python_sink_delivery", "recorder_finalization"]
NOT_REQUESTED_DELIVERY = {
    "batches_delivered": 0, "failure": None, "items_delivered": 0, "logical_bytes_delivered": 0,
    "peak_batch_items": 0, "peak_batch_logical_bytes": 0, "sink_count": 0, "status": "not_requested"}
NO_FILE_RECORDER = {"details": {"reason": "file recorder was not requested"}, "status": "not_published"}
NOT_FINALIZED_RUN = {"result": {"reason": "execution did not reach recorder finalization"},
                     "status": "not_finalized"}
NOT_FINALIZED_RECEIPT = {"result": {"reason": "evidence receipt emission failed"}, "status": "not_finalized"}
RECORDER_NOT_FINALIZED = {"details": {"reason": "recorder was not finalized"}, "status": "not_published"}
BATCH_FAILED = "Python emission batch callback failed"
ALREADY_EXISTS = "published run directory already exists"
BUDGET_CHANNELS = ["normalized_events", "capabilities", "native_evidence", "frames", "snapshots",
                   "input_value_evidence", "envelope"]
LIMITS = {"max_block_logical_bytes": 1048576, "max_segment_records": 256,
          "max_segment_logical_bytes": 2097152, "max_buffered_bytes_per_channel": 1048576}
STAGING_NAME = re.compile(r"^run-(\d+)-(\d+)-(\d+)$")


# --- Requests -----------------------------------------------------------------

def events(*kinds):
    return {"events": {"kinds": list(kinds)}, "access_detail": "none", "state_diffs": False}


NATIVE_ALL = {"enabled": True, "all": True, "kinds": []}


BUDGET_KEYS = ["max_normalized_events", "max_normalized_bytes", "max_capability_bytes", "max_native_events",
               "max_native_bytes", "max_frame_bytes", "max_snapshot_bytes", "max_input_value_events",
               "max_input_value_bytes", "max_total_logical_bytes"]


def written(request):
    """An observation request as the system writes it back: every budget present, unset ones null."""
    return {**request, "budgets": {key: request["budgets"].get(key) for key in BUDGET_KEYS}}


def summary_capability():
    return {"id": "pico8.execution_summary", "required": True, "parameters": None}


def press(ordinal, frame, pressed=True, button="pico8.button.4"):
    return {"ordinal": ordinal, "coordinate": {"kind": "frame", "value": {"frame": frame}}, "input_id": button,
            "payload": {"schema": {"id": "pico8.input.button", "version": V1}, "value": {"Bool": pressed}}}


def schedule(*entries):
    return {"schema": {"id": "quorlet.input_schedule", "version": V1}, "entries": list(entries)}


def prepare(frames=3, request=None, artifact=HELLO, run_id="run-1", config=None, inputs=None):
    limits = "null" if frames is None else json.dumps(controls(frames))
    return q.prepare_run(artifact, run_id, json.dumps(config), json.dumps(inputs), limits, json.dumps(request))


# --- Sinks --------------------------------------------------------------------

class Recorder:
    """A sink that keeps every call, in order, with the very object it was given."""

    def __init__(self):
        self.calls = []

    def emit_batch(self, batch):
        self.calls.append(("emit_batch", batch))

    def record_capability_outputs(self, outputs):
        self.calls.append(("record_capability_outputs", outputs))

    def record_capability_receipts(self, receipts):
        self.calls.append(("record_capability_receipts", receipts))

    def batches(self):
        return [payload for method, payload in self.calls if method == "emit_batch"]

    def items(self):
        return [item for batch in self.batches() for item in batch]


class Raising(Recorder):
    """Raises `error` from emit_batch on the batches `fails` picks (by 1-based call number and batch)."""

    def __init__(self, fails, error):
        super().__init__()
        self.fails = fails
        self.error = error
        self.emit_calls = 0

    def emit_batch(self, batch):
        self.emit_calls += 1
        if self.fails(self.emit_calls, batch):
            raise self.error
        super().emit_batch(batch)


class Bare:
    """A sink without any of the three methods."""


class EmitOnly:
    def emit_batch(self, batch):
        pass


class Holder:
    class Boom(RuntimeError):
        pass


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def on_call(number):
    return lambda call, batch: call == number


def on_kind(kind):
    return lambda call, batch: any(item["kind"] == kind for item in batch)


# --- Checks -------------------------------------------------------------------

def assert_keys_sorted(value, where="result"):
    if isinstance(value, dict):
        keys = list(value)
        assert keys == sorted(keys, key=lambda key: key.encode()), where
        for key, inner in value.items():
            assert_keys_sorted(inner, f"{where}.{key}")
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            assert_keys_sorted(inner, f"{where}[{index}]")


def run(prepared, sinks=(), output=None):
    result = q.execute_prepared(prepared, list(sinks), None if output is None else str(output))
    assert type(result) is dict
    assert list(result) == TOP_KEYS
    assert_keys_sorted(result)
    return result


def channel(receipt, name):
    return receipt["channels"][BUDGET_CHANNELS.index(name)]


def compact_length(item):
    return len(json.dumps(item, separators=(",", ":"), ensure_ascii=False).encode())


def files(root):
    """Every file below root with its bytes, keyed by relative path."""
    return {str(path.relative_to(root)): path.read_bytes() for path in sorted(root.rglob("*")) if path.is_file()}


def staging_entries(parent):
    return sorted(entry.name for entry in (parent / ".staging").iterdir())


def assert_left_in_staging(parent, target):
    """A failed output run: nothing at the target, its staging directory kept with its manifest."""
    assert not os.path.lexists(target)
    names = staging_entries(parent)
    assert len(names) == 1, names
    match = STAGING_NAME.match(names[0])
    assert match and int(match.group(1)) == os.getpid(), names[0]
    staged = parent / ".staging" / names[0]
    assert (staged / "manifest.json").is_file()
    assert not (staged / "recorder-receipt.json").exists()
    return staged


def assert_pretty(path):
    text = path.read_text()
    assert text == json.dumps(json.loads(text), indent=2, ensure_ascii=False) + "\n", path.name
    return json.loads(text)


# --- No sinks, no output path ---------------------------------------------------

def test_no_sinks_and_no_output_path():
    result = run(prepare(frames=3))
    assert result["machine_execution"] == {
        "result": {"capabilities": [],
                   "common": {"boot_success": True, "cycles": 3, "frames": 3, "termination": "frame_limit"}},
        "status": "completed"}
    assert result["python_sink_delivery"] == NOT_REQUESTED_DELIVERY
    assert result["recorder_finalization"] == {"status": "not_requested"}
    assert result["publication"] == NO_FILE_RECORDER
    assert result["published_run"] is None

    receipt = result["evidence_fulfillment"]
    assert receipt["schema_version"] == {"major": 2, "minor": 1, "patch": 0}
    assert (receipt["run_id"], receipt["machine_id"], receipt["machine_version"]) == (
        "run-1", "pico8", "pico8-python-bundle")
    assert (receipt["status"], receipt["requested_guarantee"], receipt["fulfilled_guarantee"]) == (
        "complete", "summary", "summary")
    assert receipt["failure"] is None
    assert receipt["capabilities"] == []
    assert [entry["channel"] for entry in receipt["channels"]] == BUDGET_CHANNELS
    for entry in receipt["channels"][:-1]:
        assert entry == {"channel": entry["channel"], "encoded_bytes": None, "item_count": 0,
                         "logical_bytes": 0, "requested": False, "status": "omitted"}
    assert receipt["channels"][-1] == {"channel": "envelope", "encoded_bytes": None, "item_count": 2,
                                       "logical_bytes": 0, "requested": True, "status": "complete"}
    assert receipt["budgets"]["exceeded"] is None
    assert receipt["budgets"]["observed_logical_bytes"] == 0
    assert receipt["budgets"]["configured"] == dict.fromkeys(BUDGET_KEYS)


def test_frame_limit_zero_runs_no_frame():
    result = run(prepare(frames=0))
    assert result["machine_execution"]["result"]["common"] == {
        "boot_success": True, "cycles": 0, "frames": 0, "termination": "frame_limit"}


# --- Published runs -------------------------------------------------------------

RICH = observation(normalized_events=events("frame_completed"), native_evidence=NATIVE_ALL,
                   frames={"capture": "hashes"}, capabilities=[summary_capability()])


def test_published_run_in_a_missing_parent(tmp_path):
    parent = tmp_path / "out" / "deeper"
    target = parent / "run1"
    sink = Recorder()
    result = run(prepare(frames=5, request=RICH), [sink], target)

    assert result["machine_execution"]["status"] == "completed"
    assert result["publication"] == {"status": "published"}
    assert result["published_run"] == {"path": str(target), "published": True}
    assert result["python_sink_delivery"]["status"] == "complete"
    assert result["evidence_fulfillment"]["status"] == "complete"
    finalization = result["recorder_finalization"]
    assert finalization["status"] == "finalized"

    # The staging root stays behind, empty; the run directory holds exactly the requested channels.
    assert staging_entries(parent) == []
    assert sorted(entry.name for entry in target.iterdir()) == sorted([
        "manifest.json", "evidence-receipt.json", "recorder-receipt.json", "normalized", "native", "frames",
        "capabilities"])
    for folder in ("normalized", "native", "frames", "capabilities"):
        assert [entry.name for entry in (target / folder).iterdir()] == ["segment-000000.qlrseg"]
        segment = (target / folder / "segment-000000.qlrseg").read_bytes()
        assert segment[:4] == b"QLS1" and b"QLF1" in segment

    manifest = assert_pretty(target / "manifest.json")
    assert list(manifest) == ["schema", "run_id", "machine_id", "machine_version", "request",
                              "prepared_observation_id", "prepared_run_identity", "requested_channels", "limits"]
    assert manifest["schema"] == {"id": "quorlet.reference_run", "version": {"major": 1, "minor": 1, "patch": 0}}
    assert (manifest["run_id"], manifest["machine_id"], manifest["machine_version"]) == (
        "run-1", "pico8", "pico8-python-bundle")
    assert manifest["request"] == written(RICH)
    assert list(manifest["request"]["budgets"]) == BUDGET_KEYS
    assert manifest["requested_channels"] == [
        "normalized_events", "native_evidence", "frames", "capability_outputs"]
    assert manifest["limits"] == LIMITS and list(manifest["limits"]) == list(LIMITS)

    evidence = assert_pretty(target / "evidence-receipt.json")
    assert list(evidence) == ["schema_version", "run_id", "machine_id", "machine_version", "requested_guarantee",
                              "fulfilled_guarantee", "status", "channels", "capabilities", "budgets", "failure"]
    assert evidence == result["evidence_fulfillment"]
    assert sink.items()[-1] == {"kind": "evidence_receipt", "record": evidence}

    recorder = assert_pretty(target / "recorder-receipt.json")
    assert list(recorder) == ["schema", "status", "finalized", "evidence_receipt_published", "evidence_status",
                              "channels", "segment_count", "record_count", "block_count", "logical_bytes",
                              "encoded_bytes", "file_count", "failure"]
    assert recorder == finalization["result"]
    assert recorder["schema"] == {"id": "quorlet.recorder_receipt", "version": {"major": 1, "minor": 1, "patch": 0}}
    assert (recorder["status"], recorder["finalized"], recorder["evidence_receipt_published"],
            recorder["evidence_status"], recorder["failure"]) == ("complete", True, True, "complete", None)
    counts = {entry["channel"]: entry["stats"] for entry in recorder["channels"]}
    assert list(counts) == ["normalized_events", "native_evidence", "frames", "capability_outputs"]
    assert counts["normalized_events"]["record_count"] == 5
    assert counts["frames"]["record_count"] == 5
    assert counts["capability_outputs"]["record_count"] == 1
    assert recorder["segment_count"] == 4 and recorder["file_count"] == 7
    assert recorder["record_count"] == sum(stats["record_count"] for stats in counts.values())


@pytest.mark.parametrize("request_, folders, requested", [
    (observation(), [], []),
    (observation(frames={"capture": "full"}), ["frames"], ["frames"]),
    (observation(normalized_events=events("run_halted")), ["normalized"], ["normalized_events"]),
], ids=["nothing", "frames only", "one normalized kind"])
def test_only_requested_channels_get_folders(tmp_path, request_, folders, requested):
    target = tmp_path / "run"
    result = run(prepare(frames=2, request=request_), [], target)
    assert result["publication"] == {"status": "published"}
    assert sorted(entry.name for entry in target.iterdir() if entry.is_dir()) == folders
    assert assert_pretty(target / "manifest.json")["requested_channels"] == requested
    receipt = result["recorder_finalization"]["result"]
    assert receipt["file_count"] == receipt["segment_count"] + 3 == len(folders) + 3


@pytest.mark.parametrize("spelling, folder", [("out//run1", "out/run1"), ("ラン/run é", "ラン/run é")])
def test_published_path_is_reported_exactly_as_given(tmp_path, spelling, folder):
    given = f"{tmp_path}/{spelling}"
    result = run(prepare(), [], given)
    assert result["published_run"] == {"path": given, "published": True}
    assert (tmp_path / folder / "manifest.json").is_file()


def test_two_runs_publish_into_one_parent(tmp_path):
    prepared = prepare()
    for name in ("first", "second"):
        assert run(prepared, [], tmp_path / name)["publication"] == {"status": "published"}
    assert sorted(entry.name for entry in tmp_path.iterdir()) == [".staging", "first", "second"]
    assert staging_entries(tmp_path) == []


def test_a_trailing_slash_names_the_same_run_directory(tmp_path):
    # "out/run1/" is the directory out/run1: its parent is out, not out/run1 itself.
    given = f"{tmp_path}/out/run1/"
    result = run(prepare(), [], given)
    assert result["recorder_finalization"]["status"] == "finalized", result["recorder_finalization"]
    assert result["published_run"] == {"path": given, "published": True}
    assert (tmp_path / "out" / "run1" / "manifest.json").is_file()
    assert staging_entries(tmp_path / "out") == []


def test_a_channel_rolls_over_to_a_second_segment(tmp_path):
    target = tmp_path / "run"
    result = run(prepare(frames=300, request=observation(frames={"capture": "hashes"})), [], target)
    assert result["publication"] == {"status": "published"}
    assert sorted(entry.name for entry in (target / "frames").iterdir()) == [
        "segment-000000.qlrseg", "segment-000001.qlrseg"]
    receipt = result["recorder_finalization"]["result"]
    stats = receipt["channels"][0]["stats"]
    assert (receipt["channels"][0]["channel"], stats["segment_count"], stats["record_count"]) == ("frames", 2, 300)
    assert (receipt["segment_count"], receipt["file_count"]) == (2, 5)


def test_scheduled_inputs_end_to_end(tmp_path):
    request = observation(normalized_events=events("input_applied"), input_value_evidence={"enabled": True},
                          capabilities=[{"id": "pico8.input_summary", "required": True, "parameters": None}])
    inputs = schedule(press(0, 1), press(1, 2, pressed=False))
    sink = Recorder()
    target = tmp_path / "run"
    result = run(prepare(frames=4, request=request, inputs=inputs), [sink], target)
    assert result["publication"] == {"status": "published"}
    values = [item["record"] for item in sink.items() if item["kind"] == "input_value_evidence"]
    assert [(value["input_id"], value["source"], value["application_coordinate"]) for value in values] == [
        ("pico8.button.4", {"kind": "scheduled", "ordinal": 0}, {"kind": "frame", "value": {"frame": 1}}),
        ("pico8.button.4", {"kind": "scheduled", "ordinal": 1}, {"kind": "frame", "value": {"frame": 2}})]
    applied = [item["record"] for item in sink.items() if item["kind"] == "event"]
    assert [(event["kind"], event["frame"]) for event in applied] == [("input_applied", 1), ("input_applied", 2)]
    outputs = [output for method, payload in sink.calls if method == "record_capability_outputs"
               for output in payload]
    assert [(output["schema"]["id"], output["value"]) for output in outputs] == [
        ("pico8.input_summary", {"Map": {"distinct_inputs": {"Unsigned": 1}, "values": {"Unsigned": 2}}})]
    assert sorted(entry.name for entry in target.iterdir() if entry.is_dir()) == [
        "capabilities", "input-values", "normalized"]
    counts = {entry["channel"]: entry["stats"]["record_count"]
              for entry in result["recorder_finalization"]["result"]["channels"]}
    assert counts == {"normalized_events": 2, "input_value_evidence": 2, "capability_outputs": 1}


def test_a_run_without_frame_limit_writes_nothing(tmp_path):
    sink = Recorder()
    target = tmp_path / "out" / "run"
    result = run(prepare(frames=None), [sink], target)
    assert result["machine_execution"] == {"result": {"message": "PICO-8 execution requires an explicit frame_limit"},
                                           "status": "failed"}
    receipt = result["evidence_fulfillment"]
    # Not even run_started went out: the envelope is omitted and the evidence incomplete.
    assert (receipt["status"], receipt["fulfilled_guarantee"], receipt["failure"]) == ("incomplete", None, None)
    assert channel(receipt, "envelope")["status"] == "omitted"
    assert result["recorder_finalization"] == NOT_FINALIZED_RUN
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert sink.calls == []
    assert list(tmp_path.iterdir()) == []


def test_a_session_that_cannot_open_writes_nothing(tmp_path):
    prepared = prepare(artifact=rom(b"function _init() error('boom') end"))
    sink = Recorder()
    with pytest.raises(ValueError) as caught:
        q.execute_prepared(prepared, [sink], str(tmp_path / "out" / "run"))
    assert str(caught.value).startswith("PICO-8 _init failed: ")
    assert sink.calls == []
    assert list(tmp_path.iterdir()) == []


# --- Output paths that cannot be used ---------------------------------------------

def make_directory(path):
    path.mkdir(parents=True)
    (path / "keep.txt").write_text("mine")


def make_file(path):
    path.parent.mkdir(parents=True)
    path.write_text("mine")


def make_link_to_directory(path):
    make_directory(path.parent / "elsewhere")
    path.symlink_to(path.parent / "elsewhere")


@pytest.mark.parametrize("make", [make_directory, make_file, make_link_to_directory],
                         ids=["directory", "file", "link to a directory"])
def test_an_existing_output_path_is_not_touched(tmp_path, make):
    parent = tmp_path / "out"
    target = parent / "run1"
    make(target)
    before = files(parent) if target.is_dir() else {"": target.read_bytes()}
    sink = Recorder()
    result = run(prepare(), [sink], target)

    assert result["machine_execution"] == {"result": {"message": ALREADY_EXISTS},
                                           "status": "interrupted_by_evidence_failure"}
    assert result["recorder_finalization"] == NOT_FINALIZED_RUN
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert result["published_run"] is None
    receipt = result["evidence_fulfillment"]
    assert receipt["status"] == "failed"
    assert receipt["failure"] == {"channel": "envelope", "message": ALREADY_EXISTS}
    assert channel(receipt, "envelope")["status"] == "failed"
    # The file sink refused run_started, so the Python sinks never saw it.
    assert sink.calls == []
    assert result["python_sink_delivery"]["status"] == "complete"
    assert result["python_sink_delivery"]["items_delivered"] == 0

    after = files(parent) if target.is_dir() else {"": target.read_bytes()}
    assert after == before
    assert not (parent / ".staging").exists()


def under_a_file(tmp_path):
    (tmp_path / "plain").write_text("mine")
    return tmp_path / "plain" / "sub" / "run1"


def beside_a_file_parent(tmp_path):
    (tmp_path / "plain").write_text("mine")
    return tmp_path / "plain" / "run1"


def with_a_nul_character(tmp_path):
    (tmp_path / "plain").write_text("mine")
    return f"{tmp_path}/run\0x"


@pytest.mark.parametrize("place, message", [
    (under_a_file, "segment I/O failed: "),
    (beside_a_file_parent, "segment I/O failed: "),
    (with_a_nul_character, "published run path contains a NUL character"),
], ids=["ancestor is a file", "parent is a file", "NUL character"])
def test_an_output_path_that_cannot_be_used(tmp_path, place, message):
    target = place(tmp_path)
    result = run(prepare(), [Recorder()], target)
    execution = result["machine_execution"]
    assert execution["status"] == "interrupted_by_evidence_failure"
    assert execution["result"]["message"].startswith(message), execution
    assert result["recorder_finalization"] == NOT_FINALIZED_RUN
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert result["published_run"] is None
    assert result["evidence_fulfillment"]["failure"]["channel"] == "envelope"
    assert (tmp_path / "plain").read_text() == "mine"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["plain"]


def test_the_root_directory_as_output_path_touches_nothing():
    staging_existed = os.path.lexists("/.staging")
    result = run(prepare(), [], "/")
    execution = result["machine_execution"]
    assert execution["status"] == "interrupted_by_evidence_failure"
    assert execution["result"]["message"] in {ALREADY_EXISTS, "published run path has no parent directory"}
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert os.path.lexists("/.staging") == staging_existed


class Intruder(Recorder):
    """Fills the target directory while the run is still going on."""

    def __init__(self, target):
        super().__init__()
        self.target = target

    def emit_batch(self, batch):
        if not self.target.exists():
            make_directory(self.target)
        super().emit_batch(batch)


def test_a_target_that_appears_during_the_run_is_kept(tmp_path):
    parent = tmp_path / "out"
    target = parent / "run1"
    result = run(prepare(request=FRAME_EVENTS), [Intruder(target)], target)
    assert result["machine_execution"]["status"] == "completed"
    assert result["evidence_fulfillment"]["status"] == "complete"
    finalization = result["recorder_finalization"]
    assert finalization["status"] == "failed"
    # The rename cannot replace a non-empty directory; checking first also spares an empty one.
    message = finalization["result"]["message"]
    assert message == ALREADY_EXISTS or message.startswith("segment I/O failed: "), message
    assert result["publication"] == {"details": {"reason": "recorder finalization failed"},
                                     "status": "not_published"}
    assert result["published_run"] is None
    assert files(target) == {"keep.txt": b"mine"}
    staged = parent / ".staging" / staging_entries(parent)[0]
    assert sorted(entry.name for entry in staged.iterdir()) == [
        "evidence-receipt.json", "manifest.json", "normalized", "recorder-receipt.json"]


def test_a_dangling_link_as_target_is_not_replaced(tmp_path):
    target = tmp_path / "run1"
    target.symlink_to(tmp_path / "nowhere")
    result = run(prepare(), [], target)
    # The link leads nowhere, so the run starts; publication then refuses to replace it.
    assert result["machine_execution"]["status"] == "completed"
    assert result["recorder_finalization"]["status"] == "failed"
    assert result["publication"] == {"details": {"reason": "recorder finalization failed"},
                                     "status": "not_published"}
    assert result["published_run"] is None
    assert (tmp_path / ".staging").is_dir() and len(staging_entries(tmp_path)) == 1
    assert target.is_symlink() and os.readlink(target) == str(tmp_path / "nowhere")
    assert not (tmp_path / "nowhere").exists()


# --- Python sinks that fail ----------------------------------------------------------

FRAME_EVENTS = observation(normalized_events=events("frame_completed"))


@pytest.mark.parametrize("error, type_name, message", [
    (ValueError("boom"), "ValueError", "ValueError: boom"),
    (KeyError("k"), "KeyError", "KeyError: 'k'"),
    (Holder.Boom("kaput"), "Boom", "Holder.Boom: kaput"),
    (Unprintable(), "Unprintable", "Unprintable: <exception str() failed>"),
    (ValueError("a\x00b \u00fc"), "ValueError", "ValueError: a\x00b \u00fc"),
    (SystemExit(3), "SystemExit", "SystemExit: 3"),
], ids=["ValueError", "KeyError", "nested class", "str raises", "NUL in message", "SystemExit"])
def test_a_sink_raising_on_its_first_call(error, type_name, message):
    sink = Raising(on_call(1), error)
    result = run(prepare(frames=5, request=FRAME_EVENTS), [sink])
    assert result["machine_execution"] == {"result": {"message": BATCH_FAILED},
                                           "status": "interrupted_by_evidence_failure"}
    delivery = result["python_sink_delivery"]
    assert delivery["status"] == "failed"
    assert (delivery["sink_count"], delivery["batches_delivered"], delivery["items_delivered"],
            delivery["logical_bytes_delivered"]) == (1, 0, 0, 0)
    assert delivery["failure"] == {
        "batch_size": 1, "callback": "emission_batch", "exception_message": message,
        "exception_type": type_name, "sink_identity": "python-sink-0", "sink_index": 0,
        "successfully_delivered_items": 0}
    assert sink.emit_calls == 1 and sink.calls == []
    receipt = result["evidence_fulfillment"]
    assert receipt["status"] == "failed"
    assert receipt["failure"] == {"channel": "envelope", "message": BATCH_FAILED}
    assert result["recorder_finalization"] == {"status": "not_requested"}
    assert result["publication"] == NO_FILE_RECORDER


def test_a_sink_without_emit_batch():
    try:
        Bare().emit_batch
    except AttributeError as missing:
        expected = f"AttributeError: {missing}"
    result = run(prepare(), [Bare()])
    assert result["machine_execution"]["status"] == "interrupted_by_evidence_failure"
    failure = result["python_sink_delivery"]["failure"]
    assert (failure["exception_type"], failure["exception_message"], failure["callback"]) == (
        "AttributeError", expected, "emission_batch")


def test_a_sink_without_record_capability_outputs():
    # The capability delivery failure is only latched; the next emission (run_finished) reports it.
    request = observation(native_evidence=NATIVE_ALL, capabilities=[summary_capability()])
    result = run(prepare(request=request), [EmitOnly()])
    failure = result["python_sink_delivery"]["failure"]
    assert (failure["callback"], failure["batch_size"], failure["exception_type"]) == (
        "capability_outputs", 1, "AttributeError")
    execution = result["machine_execution"]
    assert execution["status"] == "interrupted_by_evidence_failure"
    assert execution["result"]["message"] == (
        f"Python sink delivery previously failed: AttributeError: {failure['exception_message']}")


def test_a_sink_raising_mid_run_leaves_the_staging_directory(tmp_path):
    parent = tmp_path / "out"
    target = parent / "run1"
    sink = Raising(on_call(2), ValueError("boom"))
    result = run(prepare(frames=70, request=FRAME_EVENTS), [sink], target)
    assert result["machine_execution"]["status"] == "interrupted_by_evidence_failure"
    delivery = result["python_sink_delivery"]
    assert delivery["failure"]["batch_size"] == 32
    assert delivery["failure"]["exception_message"] == "ValueError: boom"
    assert (delivery["batches_delivered"], delivery["items_delivered"]) == (1, 1)
    assert result["recorder_finalization"] == NOT_FINALIZED_RUN
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert result["published_run"] is None
    staged = assert_left_in_staging(parent, target)
    assert not (staged / "evidence-receipt.json").exists()
    assert list((staged / "normalized").iterdir())


def test_a_sink_raising_only_on_the_evidence_receipt(tmp_path):
    parent = tmp_path / "out"
    target = parent / "run1"
    sink = Raising(on_kind("evidence_receipt"), ValueError("late"))
    result = run(prepare(frames=4, request=FRAME_EVENTS), [sink], target)

    execution = result["machine_execution"]
    assert execution["status"] == "completed"
    assert execution["result"]["common"]["termination"] == "frame_limit"
    receipt = result["evidence_fulfillment"]
    assert (receipt["status"], receipt["fulfilled_guarantee"]) == ("failed", None)
    assert receipt["failure"] == {"channel": None, "message": BATCH_FAILED}
    # No channel is blamed for the receipt itself.
    assert [entry["status"] for entry in receipt["channels"]] == [
        "complete", "omitted", "omitted", "omitted", "omitted", "omitted", "complete"]
    assert result["recorder_finalization"] == NOT_FINALIZED_RECEIPT
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert result["published_run"] is None
    delivery = result["python_sink_delivery"]
    assert delivery["status"] == "failed"
    assert (delivery["failure"]["batch_size"], delivery["failure"]["exception_message"]) == (1, "ValueError: late")
    assert sink.items()[-1]["kind"] == "run_finished"
    assert_left_in_staging(parent, target)


def test_a_receipt_failure_without_output_path():
    sink = Raising(on_kind("evidence_receipt"), ValueError("late"))
    result = run(prepare(frames=2), [sink])
    assert result["machine_execution"]["status"] == "completed"
    assert result["evidence_fulfillment"]["failure"] == {"channel": None, "message": BATCH_FAILED}
    assert result["recorder_finalization"] == {"status": "not_requested"}
    assert result["publication"] == NO_FILE_RECORDER


# --- Several sinks ---------------------------------------------------------------------

def test_two_sinks_receive_the_very_same_objects():
    request = observation(normalized_events=events("frame_completed"), native_evidence=NATIVE_ALL,
                          capabilities=[summary_capability()])
    first, second = Recorder(), Recorder()
    result = run(prepare(frames=40, request=request), [first, second])
    assert result["machine_execution"]["status"] == "completed"
    assert [method for method, _ in first.calls] == [method for method, _ in second.calls]
    assert len(first.calls) > 4
    for (_, mine), (_, theirs) in zip(first.calls, second.calls):
        assert mine is theirs
    assert [method for method, _ in first.calls][-4:] == [
        "record_capability_outputs", "record_capability_receipts", "emit_batch", "emit_batch"]
    outputs = first.calls[-4][1]
    assert [output["schema"] for output in outputs] == [{"id": "pico8.execution_summary", "version": V1}]
    assert [output["schema"] for output in result["machine_execution"]["result"]["capabilities"]] == [
        {"id": "pico8.execution_summary", "version": V1}]
    receipts = first.calls[-3][1]
    assert receipts == result["evidence_fulfillment"]["capabilities"]
    assert [(entry["id"], entry["status"]) for entry in receipts] == [("pico8.execution_summary", "fulfilled")]

    delivery = result["python_sink_delivery"]
    batches = first.batches()
    assert delivery["sink_count"] == 2
    assert delivery["batches_delivered"] == 2 * (len(batches) + 2)
    assert delivery["items_delivered"] == 2 * (sum(map(len, batches)) + len(outputs) + len(receipts))


def test_the_second_of_two_sinks_raising():
    first = Recorder()
    second = Raising(on_call(2), ValueError("second"))
    result = run(prepare(frames=70, request=FRAME_EVENTS), [first, second])
    assert result["machine_execution"]["status"] == "interrupted_by_evidence_failure"
    delivery = result["python_sink_delivery"]
    assert delivery["failure"] == {
        "batch_size": 32, "callback": "emission_batch", "exception_message": "ValueError: second",
        "exception_type": "ValueError", "sink_identity": "python-sink-1", "sink_index": 1,
        "successfully_delivered_items": 32}
    # Only the run_started batch reached both sinks; the failed batch is not counted.
    assert delivery["items_delivered"] == 2
    assert [len(batch) for batch in first.batches()] == [1, 32]
    # Nothing is called after the failure, not even on the first sink.
    assert len(first.calls) == 2


# --- Batch shapes -----------------------------------------------------------------------

def test_batch_shapes_of_a_seventy_frame_run():
    sink = Recorder()
    result = run(prepare(frames=70, request=FRAME_EVENTS), [sink])
    batches = sink.batches()
    assert [len(batch) for batch in batches] == [1, 32, 32, 6, 1, 1]
    assert [item["kind"] for item in batches[0]] == ["run_started"]
    assert [item["kind"] for item in batches[-2]] == ["run_finished"]
    assert [item["kind"] for item in batches[-1]] == ["evidence_receipt"]
    frame_events = [item["record"] for batch in batches[1:4] for item in batch]
    assert {item["kind"] for batch in batches[1:4] for item in batch} == {"event"}
    assert [event["kind"] for event in frame_events] == ["frame_completed"] * 70
    assert [event["frame"] for event in frame_events] == list(range(70))
    assert [event["step"] for event in frame_events] == list(range(70))

    # Batch items keep their records' declaration order.
    started = batches[0][0]["record"]
    assert list(started) == ["schema_version", "run_id", "machine_id", "artifact_length_bytes",
                             "prepared_observation_id", "prepared_run_identity", "configuration",
                             "input_schedule", "observation", "execution_controls"]
    assert started["artifact_length_bytes"] == len(HELLO)
    assert started["observation"] == written(FRAME_EVENTS)
    assert batches[-2][0]["record"] == {"common": {"cycles": 70, "frames": 70, "termination": "frame_limit",
                                                   "boot_success": True}}
    assert list(batches[-2][0]["record"]["common"]) == ["cycles", "frames", "termination", "boot_success"]
    assert batches[-1][0]["record"] == result["evidence_fulfillment"]

    items = [item for batch in batches for item in batch]
    delivery = result["python_sink_delivery"]
    assert delivery["status"] == "complete" and delivery["failure"] is None
    # Every call counts as a batch, the empty list of capability receipts included.
    assert delivery["batches_delivered"] == len(sink.calls)
    assert (delivery["items_delivered"], delivery["peak_batch_items"]) == (73, 32)
    assert delivery["logical_bytes_delivered"] == sum(map(compact_length, items))
    assert delivery["peak_batch_logical_bytes"] == max(sum(map(compact_length, batch)) for batch in batches)
    assert channel(result["evidence_fulfillment"], "normalized_events")["item_count"] == 70


def test_large_items_bound_batches_by_bytes():
    sink = Recorder()
    result = run(prepare(frames=12, request=observation(frames={"capture": "full"})), [sink])
    batches = sink.batches()
    frames = [item for batch in batches for item in batch if item["kind"] == "frame"]
    assert len(frames) == 12 and len(frames[0]["record"]["evidence"]["full"]["bytes"]) == 16384
    for batch in batches:
        if len(batch) > 1:
            assert sum(map(compact_length, batch)) <= 262144
    assert 1 < max(map(len, batches)) < 32
    assert result["python_sink_delivery"]["peak_batch_logical_bytes"] <= 262144


# --- Sinks that call back into the module ---------------------------------------------

class Nested(Recorder):
    """Runs `call` once, from inside its first batch."""

    def __init__(self, call):
        super().__init__()
        self.call = call
        self.outcome = None

    def emit_batch(self, batch):
        if self.outcome is None:
            self.outcome = self.call()
        super().emit_batch(batch)


def test_a_sink_may_execute_the_same_prepared_run_again():
    prepared = prepare(frames=5, request=FRAME_EVENTS)
    inner = Recorder()
    sink = Nested(lambda: q.execute_prepared(prepared, [inner]))
    outer = run(prepared, [sink])
    assert outer == sink.outcome == run(prepared, [Recorder()])
    assert inner.calls == sink.calls


def test_a_sink_may_wait_for_a_run_on_another_thread():
    import threading
    prepared = prepare(frames=5, request=FRAME_EVENTS)
    results = []

    def on_a_thread():
        worker = threading.Thread(target=lambda: results.append(q.execute_prepared(prepared, [])), daemon=True)
        worker.start()
        worker.join(60)
        return worker.is_alive()

    sink = Nested(on_a_thread)
    outer = run(prepared, [sink])
    assert sink.outcome is False
    assert results == [run(prepared, [])]
    assert outer["machine_execution"] == results[0]["machine_execution"]


def test_sinks_are_held_while_the_caller_drops_them():
    seen = []

    class Counting:
        def emit_batch(self, batch):
            seen.append(len(batch))

        def record_capability_receipts(self, receipts):
            pass

    class Dropping(Recorder):
        def emit_batch(self, batch):
            sinks.clear()
            super().emit_batch(batch)

    first = Dropping()
    sinks = [first, Counting()]
    result = q.execute_prepared(prepare(frames=40, request=FRAME_EVENTS), sinks)
    assert result["python_sink_delivery"]["status"] == "complete"
    assert seen == [len(batch) for batch in first.batches()]


def test_no_reference_is_left_behind():
    request = observation(normalized_events=events("frame_completed"), native_evidence=NATIVE_ALL,
                          capabilities=[summary_capability()])
    prepared = prepare(frames=40, request=request)
    sink = Recorder()
    held = sys.getrefcount(prepared), sys.getrefcount(sink)
    result = q.execute_prepared(prepared, [sink], None)
    assert (sys.getrefcount(prepared), sys.getrefcount(sink)) == held
    assert sys.getrefcount(result) == 2
    for method, payload in sink.calls:
        # Held by the calls tuple, the loop variable and the argument, nothing else.
        assert sys.getrefcount(payload) == 3, method
        for item in payload:
            assert sys.getrefcount(item) == 3, method


# --- Budgets -----------------------------------------------------------------------------

@pytest.mark.parametrize("overflow, budgets, frames, name, kind, kept", [
    ("fail", {"max_normalized_events": 3}, None, "normalized_events", "NormalizedEvents", 3),
    ("allow_incomplete", {"max_normalized_events": 3}, None, "normalized_events", "NormalizedEvents", 3),
    ("fail", {"max_frame_bytes": 10}, "hashes", "frames", "FrameBytes", 0),
    ("allow_incomplete", {"max_frame_bytes": 10}, "hashes", "frames", "FrameBytes", 0),
    ("allow_incomplete", {"max_total_logical_bytes": 1}, None, "normalized_events", "TotalLogicalBytes", 0),
])
def test_budgets(tmp_path, overflow, budgets, frames, name, kind, kept):
    request = observation(normalized_events=events("frame_completed"), budgets=budgets, overflow=overflow,
                          frames={"capture": frames or "none"})
    sink = Recorder()
    target = tmp_path / "out" / "run1"
    result = run(prepare(frames=8, request=request), [sink], target)
    receipt = result["evidence_fulfillment"]
    entry = channel(receipt, name)
    assert entry["item_count"] == kept
    assert receipt["budgets"]["exceeded"] == re.sub(r"(?<!^)([A-Z])", r"_\1", kind).lower()
    assert receipt["budgets"]["configured"] == {**dict.fromkeys(BUDGET_KEYS), **budgets}
    assert receipt["fulfilled_guarantee"] is None
    delivered_kind = "frame" if name == "frames" else "event"
    if overflow == "fail":
        message = f"emission budget exceeded: {kind}"
        assert result["machine_execution"] == {"result": {"message": message},
                                               "status": "interrupted_by_evidence_failure"}
        assert (receipt["status"], entry["status"]) == ("failed", "failed")
        assert receipt["failure"] == {"channel": name, "message": message}
        assert result["recorder_finalization"] == NOT_FINALIZED_RUN
        assert_left_in_staging(tmp_path / "out", target)
    else:
        assert result["machine_execution"]["status"] == "completed"
        assert result["machine_execution"]["result"]["common"]["frames"] == 8
        assert (receipt["status"], entry["status"], receipt["failure"]) == ("incomplete", "truncated", None)
        assert result["publication"] == {"status": "published"}
        recorder = result["recorder_finalization"]["result"]
        assert recorder["evidence_status"] == "incomplete"
        assert assert_pretty(target / "evidence-receipt.json")["status"] == "incomplete"
    assert [item["kind"] for item in sink.items()].count(delivered_kind) == kept


@pytest.mark.parametrize("overflow, evidence, status", [
    ("fail", "failed", "failed"),
    ("allow_incomplete", "incomplete", "truncated"),
])
def test_a_capability_budget_drops_the_output_but_the_run_completes(tmp_path, overflow, evidence, status):
    # Capability outputs are refused without failing an emission, so the machine run is not interrupted.
    request = observation(native_evidence=NATIVE_ALL, capabilities=[summary_capability()],
                          budgets={"max_capability_bytes": 1}, overflow=overflow)
    sink = Recorder()
    target = tmp_path / "run"
    result = run(prepare(request=request), [sink], target)
    assert result["machine_execution"]["status"] == "completed"
    receipt = result["evidence_fulfillment"]
    assert receipt["status"] == evidence
    assert channel(receipt, "capabilities")["status"] == status
    assert channel(receipt, "capabilities")["item_count"] == 0
    assert receipt["budgets"]["exceeded"] == "capability_bytes"
    assert receipt["failure"] == (None if overflow == "allow_incomplete" else
                                  {"channel": "capabilities", "message": "emission budget exceeded: CapabilityBytes"})
    assert "record_capability_outputs" not in [method for method, _ in sink.calls]
    assert result["publication"] == {"status": "published"}
    assert result["recorder_finalization"]["result"]["evidence_status"] == evidence
    assert not (target / "capabilities").exists()


# --- Repeated execution -------------------------------------------------------------------

def test_executing_one_prepared_run_twice(tmp_path):
    request = observation(normalized_events=events("frame_completed", "run_halted"), native_evidence=NATIVE_ALL,
                          frames={"capture": "full"}, snapshots={"capture": "final"},
                          capabilities=[summary_capability()])
    prepared = prepare(frames=10, request=request)
    sinks = [Recorder(), Recorder()]
    first = run(prepared, [sinks[0]])
    second = run(prepared, [sinks[1]])
    assert first == second
    assert sinks[0].calls == sinks[1].calls

    published = [run(prepared, [], tmp_path / name / "run") for name in ("a", "b")]
    for result, name in zip(published, ("a", "b")):
        assert result["published_run"] == {"path": str(tmp_path / name / "run"), "published": True}
    assert {**published[0], "published_run": None} == {**published[1], "published_run": None}
    assert published[0]["evidence_fulfillment"] == first["evidence_fulfillment"]
    assert published[0]["machine_execution"] == first["machine_execution"]
    one, other = files(tmp_path / "a" / "run"), files(tmp_path / "b" / "run")
    assert sorted(one) == sorted(other)
    assert "snapshots/segment-000000.qlrseg" in one
    for name in one:
        assert one[name] == other[name], name


# --- Cartridges that fail -------------------------------------------------------------------

FAILING = [
    (b"t=0 function _update() t=t+1 if t>4 then error('x') end end", None, 4, "PICO-8 _update failed: ", "x"),
    (b"function _draw() error('drawn') end", None, 0, "PICO-8 _draw failed: ", "drawn"),
    (b"function _update() while true do end end", configuration(instruction_budget={"Unsigned": 1000}), 0,
     "PICO-8 _update failed: ", "instruction budget exhausted"),
]


@pytest.mark.parametrize("code, config, frames, prefix, needle", FAILING,
                         ids=["error on frame 4", "draw error", "endless loop"])
def test_a_failing_cartridge(tmp_path, code, config, frames, prefix, needle):
    request = observation(normalized_events=events("frame_completed", "run_crashed", "run_halted"))
    parent = tmp_path / "out"
    target = parent / "run1"
    sink = Recorder()
    result = run(prepare(frames=10, request=request, artifact=rom(code), config=config), [sink], target)

    execution = result["machine_execution"]
    assert execution["status"] == "failed"
    assert execution["result"]["message"].startswith(prefix), execution
    assert needle in execution["result"]["message"], execution
    assert result["recorder_finalization"] == NOT_FINALIZED_RUN
    assert result["publication"] == RECORDER_NOT_FINALIZED
    assert result["published_run"] is None
    receipt = result["evidence_fulfillment"]
    assert receipt["failure"] is None
    assert channel(receipt, "envelope")["item_count"] == 2

    # The run was still finished and summarised, but no receipt was delivered.
    kinds = [item["kind"] for item in sink.items()]
    assert kinds[0] == "run_started" and kinds[-1] == "run_finished"
    assert sink.items()[-1]["record"]["common"] == {"cycles": frames, "frames": frames,
                                                   "termination": "runtime_error", "boot_success": True}
    recorded = [item["record"] for item in sink.items() if item["kind"] == "event"]
    assert [(event["kind"], event["frame"]) for event in recorded] == (
        [("frame_completed", frame) for frame in range(frames)] + [("run_crashed", frames)])
    staged = assert_left_in_staging(parent, target)
    assert not (staged / "evidence-receipt.json").exists()


# --- Real cartridges -------------------------------------------------------------------------

def test_every_real_cartridge_executes(tmp_path, shared_carts):
    carts = sorted(path for path in (shared_carts / "real").iterdir()
                   if path.name.endswith((".p8", ".p8.png", ".p8.rom")))
    if not carts:
        pytest.skip("no real cartridges present")
    request = observation(normalized_events=events("frame_completed", "run_halted", "run_crashed"),
                          native_evidence=NATIVE_ALL, frames={"capture": "hashes"},
                          capabilities=[summary_capability()])
    executed = 0
    for cart in carts:
        try:
            prepared = prepare(frames=30, request=request, artifact=cart.read_bytes(), run_id=cart.name)
        except ValueError:
            continue
        parent = tmp_path / cart.name
        target = parent / "run"
        try:
            result = run(prepared, [Recorder()], target)
        except ValueError:
            # A cartridge whose session cannot be opened is refused before anything is written.
            assert not parent.exists(), cart.name
            continue
        executed += 1
        status = result["machine_execution"]["status"]
        if status == "completed":
            assert result["publication"] == {"status": "published"}, (cart.name, result["publication"])
            assert result["published_run"] == {"path": str(target), "published": True}
            assert (target / "recorder-receipt.json").is_file(), cart.name
            assert staging_entries(parent) == [], cart.name
        else:
            assert result["publication"]["status"] == "not_published", cart.name
            assert result["published_run"] is None
            assert not os.path.lexists(target), cart.name
    assert executed > 0
