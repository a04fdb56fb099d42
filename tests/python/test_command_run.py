"""`quorlet-pico8 run` over the command line: the summary, the run directory, pictures,
scheduled presses, error statuses and Ctrl-C."""

import json
import signal
import subprocess
import time

import pytest
from PIL import Image

from command_line import CARTS, HEADER, ROOT, command, one_line_error, quorlet, summary_counts
from quorlet_pico8_tools.palette import COLOURS, SECONDARY, STANDARD, frame_image

BOUNCE = CARTS / "bounce.p8"
BUTTONS = CARTS / "buttons.p8"
PRINTER = CARTS / "printer.p8"


def test_run_without_an_output_directory_publishes_nothing(tmp_path):
    done = quorlet("run", PRINTER, "-n", 5, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "termination frame_limit, 5 frames" in done.stdout
    assert summary_counts(done.stdout)["print"] == 1 + 5 * 10  # _init's line, then ten a frame
    assert "run dir:      none" in done.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("level", [0, 1])
def test_run_publishes_its_directory_and_json_result(tmp_path, level):
    out = tmp_path / "run"
    done = quorlet("run", ROOT / "examples" / "hello.p8", "-n", 4, "--level", level, "--seed", 7, "-o", out, "--json")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert result["machine_execution"]["result"]["common"]["frames"] == 4
    assert result["published_run"] == {"path": str(out), "published": True}
    configuration = json.loads((out / "manifest.json").read_text())["prepared_run_identity"]["configuration"]
    assert configuration["value"]["Map"]["compatibility_level"] == {"Unsigned": level}
    assert configuration["value"]["Map"]["machine_seed"] == {"Unsigned": 7}


def test_pictures_have_the_frames_size_and_colours(tmp_path):
    gif, pngs, sheet = tmp_path / "a.gif", tmp_path / "png", tmp_path / "sheet.png"
    done = quorlet("run", BOUNCE, "-n", 6, "--scale", 2, "--gif", gif, "--png-dir", pngs, "--sheet", sheet,
                   "--sheet-every", 2, "--sheet-columns", 2)
    assert done.returncode == 0, done.stderr
    with Image.open(gif) as image:
        assert image.size == (256, 256)
        durations, colours = [], set()
        for index in range(image.n_frames):  # the ball moves every frame: none is folded
            image.seek(index)
            durations.append(image.info["duration"])
            colours |= {colour for _, colour in image.convert("RGB").getcolors()}
    assert durations == [30, 30, 40, 30, 30, 40]  # 30 Hz in whole hundredths
    assert {STANDARD[1], STANDARD[10]} <= colours <= set(COLOURS)  # cls(1), the yellow ball
    files = sorted(pngs.iterdir())
    assert [path.name for path in files] == [f"frame-{n:06d}.png" for n in range(6)]
    with Image.open(files[0]) as first:
        assert first.size == (256, 256)
    with Image.open(sheet) as contact:
        assert contact.size == (2 * 256, 2 * 256)  # frames 0, 2 and 4 on two columns
        for left, top in ((0, 0), (256, 0), (0, 256)):  # each tile's frame label, white on black
            corner = {colour for _, colour in contact.crop((left, top, left + 40, top + 12)).convert("RGB").getcolors()}
            assert {(255, 255, 255), (0, 0, 0)} <= corner


def test_the_palette_has_pico8s_standard_and_secondary_colours():
    pixels = bytes([0, 7, 8, 128, 135, 143] + [0] * (128 * 128 - 6))
    image = frame_image(pixels, scale=3).convert("RGB")
    assert image.size == (384, 384)
    assert [image.getpixel((3 * x, 0)) for x in range(6)] == [
        (0, 0, 0), (0xFF, 0xF1, 0xE8), (0xFF, 0x00, 0x4D), (0x29, 0x18, 0x14), (0xF3, 0xEF, 0x7D),
        (0xFF, 0x9D, 0x81)]
    assert image.getpixel((3 * 3 + 2, 2)) == SECONDARY[0]  # whole 3 x 3 blocks, no smoothing


@pytest.mark.parametrize("presses, printed", [
    ([], 0),
    (["-p", "1:x:down", "-p", "4:x:up"], 3),  # held during frames 1, 2 and 3
])
def test_scheduled_presses_reach_the_cartridge(tmp_path, presses, printed):
    done = quorlet("run", BUTTONS, "-n", 6, *presses)
    assert done.returncode == 0, done.stderr
    assert summary_counts(done.stdout)["print"] == printed


def test_a_schedule_file_moves_the_ship_at_60_hz(tmp_path):
    schedule = tmp_path / "presses.json"
    schedule.write_text(json.dumps([{"frame": 0, "button": "right", "pressed": True}]))
    gif = tmp_path / "ship.gif"
    done = quorlet("run", BUTTONS, "-n", 6, "--schedule", schedule, "--gif", gif, "--scale", 1)
    assert done.returncode == 0, done.stderr
    with Image.open(gif) as image:
        durations = []
        for index in range(image.n_frames):
            image.seek(index)
            durations.append(image.info["duration"])
    assert durations == [30, 30, 40]  # 60 Hz keeps every other frame, at 30 Hz's delays


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: CART"),
    (["missing.p8"], "cannot read cartridge missing.p8"),
    ([BOUNCE, "-n", "-1"], "--frames must be 0 or more"),
    ([BOUNCE, "--scale", "0"], "--scale must be from 1 to 64"),
    ([BOUNCE, "-p", "3:jump:down"], "unknown button 'jump'"),
    ([BOUNCE, "-p", "3:x"], "is not FRAME:BUTTON:down|up"),
    ([BOUNCE, "-n", "5", "-p", "5:x:down"], "is not before the frame limit 5"),
    ([BOUNCE, "--level", "2"], "invalid choice: 2"),
    ([BOUNCE, "--schedule", "nowhere.json"], "cannot read schedule nowhere.json"),
])
def test_bad_arguments_exit_with_status_2(tmp_path, args, message):
    done = quorlet("run", *args, cwd=tmp_path)
    assert done.returncode == 2
    assert message in one_line_error(done)


def test_an_existing_output_directory_is_a_bad_argument(tmp_path):
    done = quorlet("run", BOUNCE, "-n", 1, "-o", tmp_path)
    assert done.returncode == 2
    assert "already exists" in one_line_error(done)


@pytest.mark.parametrize("code, message", [
    (None, "invalid PICO-8 cartridge"),
    (b"function _init() error('no init') end\n", "PICO-8 _init failed: cartridge:1: no init"),
    (b"function _update( end\n", "PICO-8 Lua load failed"),
])
def test_bad_cartridges_exit_with_status_1(tmp_path, code, message):
    cart = tmp_path / "bad.p8"
    cart.write_bytes(b"not a cartridge" if code is None else HEADER + code)
    done = quorlet("run", cart, "-n", 3, "-o", tmp_path / "run")
    assert done.returncode == 1
    assert message in one_line_error(done)
    assert not (tmp_path / "run").exists()


LATE = HEADER + b"t = 0\nfunction _update() t = t + 1 if t == 3 then error('late') end end\n"


@pytest.mark.parametrize("level", [0, 1])
def test_a_run_failing_midway_exits_with_status_1(tmp_path, level):
    """At level 1 the crashed run is published, inspected and verified like any other; at
    level 0 nothing is published."""
    cart = tmp_path / "late.p8"
    cart.write_bytes(LATE)
    out = tmp_path / "run"
    done = quorlet("run", cart, "-n", 10, "-o", out, "--level", level)
    assert done.returncode == 1
    assert "machine:      failed: PICO-8 _update failed: cartridge:2: late" in done.stdout
    assert "termination:  runtime_error at frame 2" in done.stdout
    assert done.stderr.startswith("quorlet-pico8: runtime error at frame 2: PICO-8 _update failed: cartridge:2: late")
    assert "stack traceback:" in done.stderr
    if level == 0:
        assert not out.exists()
        return
    assert f"run dir:      {out}" in done.stdout
    inspected = quorlet("inspect", out, "--json")
    assert inspected.returncode == 0, inspected.stderr
    info = json.loads(inspected.stdout)
    assert (info["termination"], info["frames"]) == ("runtime_error", 2)
    assert info["error"].startswith("PICO-8 _update failed: cartridge:2: late")
    text = quorlet("inspect", out).stdout
    assert "ended:         runtime_error after 2 frames" in text and "error:         PICO-8 _update" in text
    events = [json.loads(line)["native_event"] for line in quorlet("inspect", out, "--records", "native").stdout.splitlines()]
    error = next(event["payload"] for event in events if event["kind"] == "pico8.runtime_error")
    assert error["frame"] == 2 and "late" in error["message"]
    verified = quorlet("verify", out, cart)
    assert verified.returncode == 0, verified.stdout + verified.stderr


def test_ctrl_c_stops_a_long_run_and_publishes_nothing(tmp_path):
    out = tmp_path / "run"
    process = subprocess.Popen(command() + ["run", str(BOUNCE), "-n", "10000000", "-o", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not (tmp_path / ".staging").exists():  # the run has started writing
            assert process.poll() is None, process.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=15)
    finally:
        process.kill()
    assert process.returncode == 130
    assert "interrupted" in stderr and "Traceback" not in stderr
    assert not out.exists()


@pytest.mark.parametrize("args", [[], ["run"], ["inspect"], ["batch"], ["verify"]])
def test_every_command_has_help(args):
    done = quorlet(*args, "--help")
    assert done.returncode == 0 and done.stdout.startswith("usage: quorlet-pico8")


def test_an_unknown_command_is_a_bad_argument():
    done = quorlet("explode")
    assert done.returncode == 2
    assert "invalid choice: 'explode'" in one_line_error(done)


@pytest.mark.parametrize("option, path, message", [
    ("-o", "missing/dir/run", "-o missing/dir/run has no parent folder"),
    ("--gif", "missing/x.gif", "--gif missing/x.gif has no parent folder"),
    ("--png-dir", "missing/pngs", "--png-dir missing/pngs has no parent folder"),
    ("--sheet", "missing/sheet.png", "--sheet missing/sheet.png has no parent folder"),
    ("--gif", "folder", "--gif folder is a folder"),
    ("--png-dir", "afile", "--png-dir afile is not a folder"),
    ("-o", "afile/run", "-o afile/run has a parent"),
    ("-o", "/proc/quorlet-run", "-o /proc/quorlet-run is in a folder that is not writable"),
])
def test_output_paths_are_refused_before_the_run(tmp_path, option, path, message):
    (tmp_path / "folder").mkdir()
    (tmp_path / "afile").write_text("")
    before = sorted(tmp_path.rglob("*"))
    # A run long enough that refusing after it would show.
    done = quorlet("run", BOUNCE, "-n", 100000, option, path, cwd=tmp_path, timeout=30)
    assert done.returncode == 2
    assert message in one_line_error(done)
    assert sorted(tmp_path.rglob("*")) == before


def test_a_console_replay_runs_through_schedule(tmp_path):
    from quorlet_pico8_tools.console import Console

    console = Console(BUTTONS.read_bytes())
    console.step("right", frames=5)
    console.step(["x", "down"], frames=3)
    console.step(0, frames=2)
    replay = tmp_path / "replay.json"
    replay.write_text(json.dumps(console.export_replay()))
    out = tmp_path / "run"
    done = quorlet("run", BUTTONS, "--schedule", replay, "-o", out, "--observe", "frames", "--json")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert result["machine_execution"]["result"]["common"]["frames"] == 10  # to the replay's end
    assert result["execution_summary"]["print_calls"] == 3  # X held for three frames
    last = json.loads(quorlet("inspect", out, "--records", "frames").stdout.splitlines()[-1])
    assert bytes(last["evidence"]["full"]["bytes"]) == bytes(console.screen)

    too_short = quorlet("run", BUTTONS, "--schedule", replay, "-n", 6)
    assert too_short.returncode == 2
    assert "press of down at frame 8 is not before the frame limit 6" in one_line_error(too_short)


def test_version():
    done = quorlet("--version")
    assert done.returncode == 0 and done.stdout.startswith("quorlet-pico8 0.")
