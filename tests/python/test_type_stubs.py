"""The stub-only package quorlet_pico8-stubs, as a type checker finds it next to the module."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")

USE = textwrap.dedent('''
    import json
    import quorlet_pico8 as q

    description = json.loads(q.bundle_provider())
    prepared = q.prepare_run(b"", "r", "null", "null", "null", "null")
    result = q.execute_prepared(prepared, [], None)
    machine = result["machine_execution"]["result"]
    if "common" in machine:
        frames: int = machine["common"]["frames"]
    published = result["published_run"]
    if published is not None:
        where: str = published["path"]
    status: int = result["python_sink_delivery"]["status"]
    q.prepare_run("text", "r", "null", "null", "null", "null")
''')


def test_the_stubs_type_the_module(tmp_path):
    (tmp_path / "use.py").write_text(USE)
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "use.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    errors = [line.split(": error: ")[1] for line in done.stdout.splitlines() if ": error: " in line]
    assert errors == [
        'Incompatible types in assignment (expression has type "str", variable has type "int")  [assignment]',
        'Argument 1 to "prepare_run" has incompatible type "str"; expected "bytes"  [arg-type]',
    ], done.stdout


TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"

TRAINING = textwrap.dedent('''
    import numpy
    from quorlet_pico8_tools.console import Console, mask_of
    from quorlet_pico8_tools.env import Pico8Env, Pico8VectorEnv

    def train(path: str) -> float:
        console = Console(open(path, "rb").read(), seed=1)
        console.step(mask_of("right", "o"), frames=2)
        console.step("left")
        state = console.clone_state()
        console.restore_state(state)
        frame: int = console.frame
        env = Pico8Env(path, frameskip=4, actions="minimal", repeat_action_probability=0.25)
        obs, info = env.reset(seed=0)
        total = 0.0
        for _ in range(frame):
            obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
            total += reward
        vector = Pico8VectorEnv(path, 2)
        rewards: numpy.typing.NDArray[numpy.float64] = vector.step([0, 1])[1]
        wrong: str = console.frame
        return total + float(rewards.sum())
''')


def test_the_package_passes_mypy_strict():
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--config-file", "mypy.ini", "-p",
                           "quorlet_pico8_tools"], cwd=TOOLS, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout


def test_a_typed_training_script_passes_mypy_strict(tmp_path):
    (tmp_path / "train.py").write_text(TRAINING)
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--strict", "train.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=600)
    errors = [line.split(": error: ")[1] for line in done.stdout.splitlines() if ": error: " in line]
    assert errors == ['Incompatible types in assignment (expression has type "int", variable has type "str")  '
                      '[assignment]'], done.stdout
