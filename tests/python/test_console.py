"""The interactive console (quorlet_pico8_tools.console) and the environment built on it."""

import _thread
import gc
import hashlib
import importlib
import importlib.util
import json
import sys
import threading
import tracemalloc
import types

import pytest

import quorlet_pico8 as q
from quorlet_pico8_tools import requests
from quorlet_pico8_tools.console import Console, mask_of, prepare_replay
from quorlet_pico8_tools.palette import _TO_COLOUR, COLOURS
from run_requests import ROOT, ItemCollector

try:
    import numpy
except ImportError:
    numpy = None

BUTTONS_CART = (ROOT / "examples" / "carts" / "buttons.p8").read_bytes()
BOUNCE_CART = (ROOT / "examples" / "carts" / "bounce.p8").read_bytes()


def cart(code):
    return ("pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n" + code).encode()


# A main program that draws through flip() and keeps live coroutines across frames.
COROUTINES = cart("""
function counter(step)
  return cocreate(function() local n = 0 while true do n += step yield(n) end end)
end
workers = {counter(1), counter(3)}
total = 0
while true do
  cls(total % 16)
  for w in all(workers) do local _, v = coresume(w) total += v end
  if btn(4) then add(workers, counter(#workers)) end
  pset(total % 128, (total \\ 128) % 128, 7)
  flip()
end
""")

# run() restarts the program in the same arena at frame 30, keeping the frame counter.
RESTARTS = cart("""
n = 0
label = "start"
function _update()
  n += 1
  if n == 30 then label = "again" run() end
  t = {} for i = 1, n do t[i] = i * n end
end
function _draw() cls(n % 16) pal(7, 8 + n % 4, 1) print(label .. n, 4, 4, 7) end
""")

# Each cycle of the callbacks needs about two frames of the default budget: every other
# frame shows the one drawn before, not the half-drawn screen in memory.
OVERRUNS = cart("n = 0\n"
                "function _update() n += 1 for i = 1, 300000 do end end\n"
                "function _draw() cls(n % 16) for i = 1, 300000 do end circfill(64, 64, n % 40, 7) end")
FAILS_AT_5 = cart("function _update() n = (n or 0) + 1 if n == 5 then error('boom') end end\n"
                  "function _draw() cls(n) end")


def screen_hash(console):
    return hashlib.sha256(console.screen).hexdigest()


def run_recording(console, frames, buttons=lambda frame: 0):
    """Steps `frames` frames one at a time, giving each frame's screen and memory digest."""
    seen = []
    for _ in range(frames):
        if console.status == "running":
            console.step(buttons(console.frame))
        seen.append((console.frame, console.status, screen_hash(console),
                     hashlib.sha256(console.memory).hexdigest()))
    return seen


def pseudo_buttons(frame):
    return (frame * 2654435761 >> 7) & 0x3F


# --- Construction and stepping --------------------------------------------------------

@pytest.mark.parametrize("options, message", [
    ({"instruction_budget": 10}, "instruction_budget"),
    ({"level": 2}, "compatibility_level"),
    ({"level": -1}, "non-negative"),
])
def test_configuration_errors_are_value_errors(options, message):
    with pytest.raises(ValueError, match=message):
        Console(BUTTONS_CART, **options)


def test_cartridge_errors_match_a_prepared_run():
    for artifact in (b"not a cartridge", cart("function _init( end")):
        with pytest.raises(ValueError) as console_error:
            Console(artifact)
        with pytest.raises(ValueError) as run_error:
            prepared = q.prepare_run(artifact, "r", requests.dumps(requests.configuration()), "null",
                                     requests.dumps(requests.controls(1)), "null")
            q.execute_prepared(prepared, [], None)
        assert str(console_error.value) == str(run_error.value)


def test_bad_arguments_raise():
    console = Console(BUTTONS_CART)
    for call, error in [(lambda: console.step(0x10000), ValueError), (lambda: console.step(-1), ValueError),
                        (lambda: console.step(0, -1), ValueError), (lambda: console.step("a"), TypeError),
                        (lambda: console.peek(0xFFFF, 2), ValueError), (lambda: console.peek(-1), ValueError),
                        (lambda: console.poke(0x10000, b"x"), ValueError), (lambda: console.poke(0, "x"), TypeError),
                        (lambda: console.restore_state(object()), TypeError), (lambda: Console("text"), TypeError)]:
        with pytest.raises(error):
            call()


def test_buttons_move_the_ship_and_globals_read_back():
    console = Console(BUTTONS_CART)
    assert (console.frame, console.status, console.error) == (0, "running", None)
    console.step(mask_of("right", "down"), frames=10)
    assert console.frame == 10 and console.time == pytest.approx(10 / 60)
    assert (console.lua_global("x"), console.lua_global("y")) == (70.0, 70.0)
    console.step(mask_of("left"), frames=5)
    assert console.lua_global("x") == 65.0
    console.step(mask_of("o"))
    assert console.lua_global("colour") == 13.0 and console.lua_global("pressed_o") is True
    assert console.lua_global("nothing") is None and console.lua_global("_draw") is None
    console.step(mask_of("x"), frames=0)
    assert console.frame == 16
    assert console._history() == [(0, 10), (10, 1), (15, 16)]


def test_reading_a_global_leaves_the_run_unchanged():
    plain, reading = Console(COROUTINES), Console(COROUTINES)
    for frame in range(40):
        plain.step(pseudo_buttons(frame))
        reading.step(pseudo_buttons(frame))
        for name in ("total", "workers", "missing_name_%d" % frame):
            reading.lua_global(name)
    assert plain.memory == reading.memory and plain.lua_memory == reading.lua_memory


def test_buttons_by_name_and_a_full_print_log():
    by_mask, by_name = Console(BUTTONS_CART), Console(BUTTONS_CART)
    by_mask.step(mask_of("right", "x"), frames=3)
    by_name.step(["right", "x"], frames=2)
    by_name.step(mask_of("right") | mask_of(5))
    assert bytes(by_mask.screen) == bytes(by_name.screen)
    by_name.step("left")
    with pytest.raises(ValueError, match="unknown button 'jump'"):
        mask_of("jump")
    with pytest.raises(ValueError, match="button 16 is not from 0 to 15"):
        mask_of(16)
    chatty = Console(cart("function _update() for i = 1, 3000 do printh(i) end end\n"))
    chatty.step(0, frames=2)
    assert (len(chatty.print_log), chatty.print_log_dropped) == (4096, 1904)


def test_print_log_peek_and_poke():
    console = Console(cart("function _update() print('frame '..t()) end"))
    console.step(frames=2)
    assert len(console.print_log) == 2 and console.print_log[0].startswith("frame")
    console.poke(0x4300, b"\x01\x02\x03")
    assert console.peek(0x4300, 3) == b"\x01\x02\x03" and console.memory[0x4301] == 2
    assert console.peek(0xFFFF) == bytes([console.memory[0xFFFF]]) and console.poked


# --- Views ------------------------------------------------------------------------------

def test_views_are_read_only_shared_and_stay_valid():
    console = Console(BOUNCE_CART)
    screen, memory = console.screen, console.memory
    assert (screen.shape, screen.format, screen.readonly) == ((128, 128), "B", True)
    assert (memory.nbytes, memory.readonly) == (65536, True)
    with pytest.raises(TypeError):
        screen[0, 0] = 1
    before = bytes(screen)
    console.step(frames=20)
    assert bytes(screen) != before and bytes(screen) == bytes(console.screen)
    assert bytes(memory[0x6000:0x6010]) == console.peek(0x6000, 16)
    del console
    gc.collect()
    assert len(bytes(screen)) == 16384  # the view keeps the console alive


@pytest.mark.skipif(numpy is None, reason="NumPy is not installed")
def test_screen_array_is_the_console_buffer():
    console = Console(BOUNCE_CART)
    array = console.screen_array
    address = array.__array_interface__["data"][0]
    assert array.shape == (128, 128) and array.dtype == numpy.uint8 and not array.flags.writeable
    console.step(frames=3)
    assert console.screen_array.__array_interface__["data"][0] == address
    assert numpy.array_equal(array, numpy.frombuffer(console.screen, numpy.uint8).reshape(128, 128))
    rgb = console.rgb()
    colours = bytes(channel for index in bytes(console.screen) for channel in COLOURS[_TO_COLOUR[index]])
    assert rgb.shape == (128, 128, 3) and rgb.tobytes() == colours


# --- Errors -----------------------------------------------------------------------------

def test_a_cartridge_error_stops_the_console():
    console = Console(FAILS_AT_5)
    console.step(frames=10)  # no exception: the status tells
    assert (console.status, console.frame) == ("error", 4)
    assert "boom" in console.error and "_update" in console.error
    with pytest.raises(RuntimeError, match="boom"):
        console.step()
    stopped = Console(cart("function _update() n = (n or 0) + 1 if n == 3 then stop() end end"))
    stopped.step(frames=10)
    assert (stopped.status, stopped.frame, stopped.error) == ("exited", 3, None)
    with pytest.raises(RuntimeError, match="ended its run"):
        stopped.step()


def test_ctrl_c_stops_a_long_step_between_frames():
    console = Console(cart("function _update() for i = 1, 100000 do end end"))
    frames = 30_000  # half a minute or more if Ctrl-C waited for the end
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        console.step(frames=frames)
    timer.join()
    assert 0 < console.frame < frames and console.status == "running"
    before = console.frame
    console.step()
    assert console.frame == before + 1


# --- Clone and restore ------------------------------------------------------------------

def clone_run_restore(console, buttons=pseudo_buttons, at=50, until=100):
    for _ in range(at):
        console.step(buttons(console.frame))
    state = console.clone_state()
    assert state.frame == console.frame and state.nbytes > 65536
    first = run_recording(console, until - at, buttons)
    console.restore_state(state)
    assert console.frame == at
    second = run_recording(console, until - at, buttons)
    assert first == second
    return first


@pytest.mark.parametrize("name, code", [("coroutines", COROUTINES), ("run", RESTARTS), ("error", FAILS_AT_5)])
def test_clone_and_restore_replays_identically(name, code):
    at = 3 if name == "error" else 20
    seen = clone_run_restore(Console(code), at=at, until=60)
    if name == "error":
        assert seen[-1][1] == "error"
    if name == "run":
        assert len({frame for frame, *_ in seen}) == len(seen)  # the counter goes on across run()


def test_a_state_restores_more_than_once_and_back_across_run():
    console = Console(RESTARTS)
    console.step(frames=10)
    early = console.clone_state()
    console.step(frames=40)  # through run() at frame 30
    late_memory = bytes(console.memory)
    late = console.clone_state()
    for _ in range(3):
        console.restore_state(early)
        assert console.lua_global("label") == "start" and console.lua_global("n") == 10.0
        console.restore_state(late)
        assert bytes(console.memory) == late_memory and console.lua_global("label") == "start"
    console.step(frames=5)
    assert console.status == "running"


def test_real_cartridges_clone_at_50_and_replay_to_100(shared_carts):
    names = ["physics.p8", "testcart.p8", "vfx-pres.p8.png", "guitar-mike.p8.png"]
    ran = 0
    for name in names:
        path = shared_carts / "real" / name
        if not path.is_file():
            continue
        clone_run_restore(Console(path.read_bytes()))
        ran += 1
    if ran == 0:
        pytest.skip("none of the chosen cartridges is present")


def test_a_foreign_state_is_refused():
    one, other = Console(BUTTONS_CART), Console(BUTTONS_CART)
    with pytest.raises(ValueError, match="another console"):
        other.restore_state(one.clone_state())
    with pytest.raises(TypeError):
        type(one.clone_state())()


def test_no_reference_or_memory_leaks():
    console = Console(BOUNCE_CART)
    console.step(frames=5)
    state = console.clone_state()
    before = sys.getrefcount(console), sys.getrefcount(state)

    def cycle():
        console.step(3)
        console.restore_state(state)
        console.clone_state()
        bytes(console.screen), console.memory[0], console.peek(0, 8), console.lua_global("x")
        console.print_log, console.error, console._history()

    for _ in range(50):
        cycle()
    gc.collect()
    tracemalloc.start()
    baseline = tracemalloc.take_snapshot()
    for _ in range(500):
        cycle()
    gc.collect()
    grown = sum(stat.size_diff for stat in tracemalloc.take_snapshot().compare_to(baseline, "filename"))
    tracemalloc.stop()
    assert (sys.getrefcount(console), sys.getrefcount(state)) == before
    assert grown < 64 * 1024


# --- Threads ----------------------------------------------------------------------------

def test_two_threads_match_two_sequential_runs():
    def episode(seed, out):
        console = Console(COROUTINES, seed=seed)
        out[seed] = run_recording(console, 60, pseudo_buttons)

    sequential, parallel = {}, {}
    for seed in (1, 2):
        episode(seed, sequential)
    threads = [threading.Thread(target=episode, args=(seed, parallel)) for seed in (1, 2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert parallel == sequential


def test_one_console_from_two_threads_raises():
    console = Console(cart("function _update() for i = 1, 20000 do end end"))
    errors, stop = [], threading.Event()

    def hammer():
        while not stop.is_set():
            try:
                console.step(frames=5)
            except RuntimeError as error:
                errors.append(str(error))
                stop.set()

    threads = [threading.Thread(target=hammer) for _ in range(2)]
    for thread in threads:
        thread.start()
    stop.wait(20)
    stop.set()
    for thread in threads:
        thread.join()
    assert errors and "in use by another thread" in errors[0]


# --- Agreement with prepared runs -------------------------------------------------------

def frame_hashes_of_prepared(prepared):
    sink = ItemCollector()
    result = q.execute_prepared(prepared, [sink], None)
    frames = [item["record"] for item in sink.items if item["kind"] == "frame"]
    return result, [(frame["frame"], bytes(frame["evidence"]["fingerprint"]["bytes"]).hex()) for frame in frames]


def step_hashing(console, frames, buttons, hashes):
    for _ in range(frames):
        if console.status != "running":
            break
        before = console.frame
        console.step(buttons(console.frame))
        if console.frame > before:
            hashes.append((before, screen_hash(console)))


@pytest.mark.parametrize("code, frames, level", [
    (BUTTONS_CART, 90, 1), (BUTTONS_CART, 90, 0), (COROUTINES, 70, 1), (RESTARTS, 45, 1), (OVERRUNS, 12, 1), (FAILS_AT_5, 10, 1)])
def test_export_replay_gives_the_same_frame_hashes(code, frames, level):
    console = Console(code, seed=7, level=level)
    hashes = []
    step_hashing(console, frames // 2, pseudo_buttons, hashes)
    # A detour abandoned by a restore leaves nothing in the replay.
    state = console.clone_state()
    step_hashing(console, 15, lambda frame: 0x3F ^ pseudo_buttons(frame), [])
    console.restore_state(state)
    step_hashing(console, frames - frames // 2, lambda frame: pseudo_buttons(frame + 3), hashes)
    replay = console.export_replay()
    assert replay["cartridge_digest"] == "sha256:" + hashlib.sha256(code).hexdigest()
    observation = requests.observation(("hashes",))
    result, prepared_hashes = frame_hashes_of_prepared(prepare_replay(replay, code, observation))
    assert prepared_hashes == hashes
    if console.status == "error":
        assert result["machine_execution"] == {"status": "failed", "result": {"message": console.error}}
    else:
        assert result["machine_execution"]["result"]["common"]["frames"] == console.frame


def test_a_poked_console_is_not_replayable():
    console = Console(BUTTONS_CART)
    console.poke(0x6000, b"\x11")
    with pytest.raises(RuntimeError, match="poke"):
        console.export_replay()


# --- The environment --------------------------------------------------------------------

def fake_gymnasium():
    """The little of gymnasium the environment uses, for machines without it."""
    gym, spaces = types.ModuleType("gymnasium"), types.ModuleType("gymnasium.spaces")

    class Env:
        def reset(self, *, seed=None, options=None):
            self.seeded = seed

    class Discrete:
        def __init__(self, n):
            self.n = n

    class Box:
        def __init__(self, low, high, shape, dtype):
            self.shape, self.dtype = shape, dtype

    spaces.Discrete, spaces.Box = Discrete, Box
    gym.Env, gym.spaces = Env, spaces
    return gym, spaces


def load_env(monkeypatch, without_gymnasium):
    if without_gymnasium:
        monkeypatch.setitem(sys.modules, "gymnasium", None)
    elif importlib.util.find_spec("gymnasium") is None:
        gym, spaces = fake_gymnasium()
        monkeypatch.setitem(sys.modules, "gymnasium", gym)
        monkeypatch.setitem(sys.modules, "gymnasium.spaces", spaces)
    import quorlet_pico8_tools.env as env
    return importlib.reload(env)


@pytest.fixture(autouse=True)
def _env_module_back():
    """Leaves quorlet_pico8_tools.env as the machine's own gymnasium makes it."""
    yield
    if "quorlet_pico8_tools.env" in sys.modules:
        importlib.reload(sys.modules["quorlet_pico8_tools.env"])


@pytest.mark.parametrize("without_gymnasium", [True, False])
def test_env_protocol(monkeypatch, without_gymnasium):
    if not without_gymnasium and numpy is None:
        pytest.skip("gymnasium needs NumPy")
    env_module = load_env(monkeypatch, without_gymnasium)
    if without_gymnasium:
        assert env_module.gymnasium is None and env_module.Pico8Env.__mro__[1] is object
    else:
        assert env_module.Pico8Env.__mro__[1] is sys.modules["gymnasium"].Env
    env = env_module.Pico8Env(BUTTONS_CART, frame_skip=4, actions=[0, ("right",), ("right", "o")],
                              reward=lambda console: console.lua_global("x"), max_frames=20)
    if not without_gymnasium:
        assert env.action_space.n == 3 and env.observation_space.shape == (128, 128)
    obs, info = env.reset()
    assert info == {"frame": 0, "status": "running", "error": None}
    first = bytes(obs) if numpy is None else obs.copy()
    obs, reward, terminated, truncated, info = env.step(1)
    assert (reward, terminated, truncated, info["frame"]) == (64.0, False, False, 4)
    for _ in range(4):
        obs, reward, terminated, truncated, info = env.step(2)
    assert (reward, terminated, truncated, info["frame"]) == (80.0, False, True, 20)
    kept = obs
    env.step(0)
    assert kept is not env.console.screen and bytes(kept) != bytes(first)
    obs, info = env.reset()
    assert info["frame"] == 0 and bytes(obs) == bytes(first)
    obs, info = env.reset(seed=3)
    assert env.console.frame == 0
    rgb_env = env_module.Pico8Env(FAILS_AT_5, observation="rgb")
    rgb_env.reset()
    for _ in range(6):
        obs, reward, terminated, truncated, info = rgb_env.step(0)
    assert terminated and "boom" in info["error"] and reward == 0.0
    assert len(bytes(obs)) == 128 * 128 * 3


def test_vector_env_matches_single_envs(monkeypatch):
    """Each sub-environment steps as a single one does; the step after one ends resets it."""
    env_module = load_env(monkeypatch, without_gymnasium=True)
    options = {"frame_skip": 2, "max_frames": 10, "actions": "all"}
    vector = env_module.Pico8VectorEnv(COROUTINES, 2, seeds=[4, 5], **options)
    singles = [env_module.Pico8Env(COROUTINES, seed=seed, **options) for seed in (4, 5)]
    vector.reset()
    for single in singles:
        single.reset()
    ended, truncated_steps = [False, False], []
    for step in range(8):
        actions = [step % 64, (step * 7) % 64]
        obs, rewards, terminations, truncations, infos = vector.step(actions)
        for i, single in enumerate(singles):
            if ended[i]:
                single_obs, _ = single.reset()
                truncated = False
            else:
                single_obs, _, _, truncated, _ = single.step(actions[i])
            assert truncations[i] == truncated
            assert bytes(obs[i]) == bytes(single_obs)
            ended[i] = truncated
        truncated_steps += [step] if truncations.any() else []
    assert truncated_steps == [4]  # frame 10 after five steps of two frames
    vector.close()
