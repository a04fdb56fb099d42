"""Pico8Env and Pico8VectorEnv as a training loop uses them, with the project's own spaces
(Gymnasium is hidden): spaces, actions, options and the vector API's shapes and
autoreset."""

import importlib
import sys

import pytest

numpy = pytest.importorskip("numpy")

from run_requests import ROOT  # noqa: E402

BUTTONS_CART = ROOT / "examples" / "carts" / "buttons.p8"
HEADER = b"pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n"
# Ends its run with an error in its fourth frame, whatever the buttons.
FAILS_AT_3 = HEADER + b"function _update() n = (n or 0) + 1 if n == 4 then error('boom') end end\n"


@pytest.fixture
def env_module(monkeypatch):
    monkeypatch.setitem(sys.modules, "gymnasium", None)
    import quorlet_pico8_tools.env as env
    yield importlib.reload(env)
    monkeypatch.undo()
    importlib.reload(env)


def test_spaces_exist_without_gymnasium(env_module):
    env = env_module.Pico8Env(BUTTONS_CART)
    assert env_module.gymnasium is None
    space = env.action_space
    assert (space.n, space.shape, space.dtype) == (11, (), numpy.int64)  # the minimal set
    space.seed(5)
    drawn = [space.sample() for _ in range(50)]
    space.seed(5)
    assert drawn == [space.sample() for _ in range(50)] and all(space.contains(a) for a in drawn)
    assert 3 in space and 11 not in space and True not in space and "1" not in space
    observations = env.observation_space
    assert (observations.shape, observations.dtype) == ((128, 128), numpy.uint8)
    assert observations.low.max() == 0 and observations.high.min() == 31
    obs, _ = env.reset()
    assert observations.contains(obs) and observations.contains(observations.sample())
    assert not observations.contains(obs.astype(numpy.int64))
    rgb = env_module.Pico8Env(BUTTONS_CART, observation="rgb", actions="all")
    assert rgb.observation_space.shape == (128, 128, 3) and rgb.action_space.n == 64
    assert rgb.observation_space.contains(rgb.reset()[0])


@pytest.mark.parametrize("options, message", [
    ({"render_mode": "human"}, "render_mode must be None or 'rgb_array'"),
    ({"actions": "some"}, "actions must be 'all', 'minimal'"),
    ({"actions": [("jump",)]}, "unknown button 'jump'"),
    ({"frameskip": 0}, "frameskip must be at least 1"),
    ({"frameskip": (3, 3)}, "frameskip must be at least 1"),
    ({"repeat_action_probability": 1.5}, "repeat_action_probability must be from 0 to 1"),
    ({"observation": "pixels"}, "observation must be"),
])
def test_bad_options_are_refused(env_module, options, message):
    with pytest.raises(ValueError, match=message):
        env_module.Pico8Env(BUTTONS_CART, **options)


@pytest.mark.parametrize("action", [11, -1, 999, 1.5, "1", None, True])
def test_invalid_actions_raise_a_clear_value_error(env_module, action):
    env = env_module.Pico8Env(BUTTONS_CART)
    env.reset()
    with pytest.raises(ValueError, match="action"):
        env.step(action)
    env.step(numpy.int64(10))  # NumPy integers are actions too


def test_frameskip_episode_limit_and_render(env_module):
    env = env_module.Pico8Env(str(BUTTONS_CART), frameskip=3, max_episode_steps=2, render_mode="rgb_array")
    env.reset()
    assert env.step(2)[2:4] == (False, False)
    _, _, terminated, truncated, info = env.step(2)
    assert (terminated, truncated, info["frame"]) == (False, True, 6)
    assert env.render().shape == (128, 128, 3)
    assert env_module.Pico8Env(BUTTONS_CART).render() is None
    ranged = env_module.Pico8Env(BUTTONS_CART, frameskip=(2, 5))
    ranged.reset(seed=1)
    frames = [ranged.step(0)[4]["frame"] for _ in range(20)]
    steps = {after - before for before, after in zip([0] + frames, frames)}
    assert steps <= {2, 3, 4} and len(steps) > 1


def test_sticky_actions_follow_the_seed(env_module):
    def positions(seed, probability):
        env = env_module.Pico8Env(BUTTONS_CART, repeat_action_probability=probability,
                                  actions=[0, ("right",)], reward=lambda console: console.lua_global("x"))
        env.reset(seed=seed)
        return [env.step(step % 2)[1] for step in range(40)]

    assert positions(1, 0.5) == positions(1, 0.5)
    assert positions(1, 0.5) != positions(2, 0.5)
    plain = positions(1, 0.0)
    assert plain[:4] == [plain[0], plain[0] + 1, plain[0] + 1, plain[0] + 2]  # right moves x every other step
    assert positions(1, 1.0) == [plain[0]] * 40  # the first frame's no buttons are held forever


def test_vector_env_shapes_and_next_step_autoreset(env_module):
    vector = env_module.Pico8VectorEnv(FAILS_AT_3, 3, frameskip=1)
    assert vector.num_envs == 3
    assert vector.metadata["autoreset_mode"] == env_module.AutoresetMode.NEXT_STEP
    assert vector.single_action_space.n == 11 and vector.single_observation_space.shape == (128, 128)
    assert vector.observation_space.shape == (3, 128, 128) and vector.action_space.shape == (3,)
    obs, infos = vector.reset(seed=0)
    assert obs.shape == (3, 128, 128) and obs.dtype == numpy.uint8
    assert infos["frame"].tolist() == [0, 0, 0] and infos["_frame"].all()
    vector.action_space.seed(0)
    ended = []
    for step in range(6):  # a random policy
        obs, rewards, terminations, truncations, infos = vector.step(vector.action_space.sample())
        assert obs.shape == (3, 128, 128) and rewards.dtype == numpy.float64 and rewards.shape == (3,)
        assert terminations.dtype == numpy.bool_ and truncations.shape == (3,)
        ended.append(bool(terminations.all()))
        if step == 3:
            assert infos["status"].tolist() == ["error"] * 3 and infos["frame"].tolist() == [3, 3, 3]
        if step == 4:  # the step after the end resets, ignoring its action
            assert infos["frame"].tolist() == [0, 0, 0] and rewards.tolist() == [0.0] * 3
    assert ended == [False, False, False, True, False, False]
    with pytest.raises(ValueError, match="2 actions for 3 environments"):
        vector.step([0, 0])
    vector.close()


def test_importing_the_package_registers_the_environment_id(monkeypatch):
    """Gymnasium's register(id=..., entry_point=...) is called once, with a name Gymnasium
    resolves to Pico8Env; without Gymnasium nothing is registered."""
    import types

    from quorlet_pico8_tools import _registration

    calls = []
    fake = types.ModuleType("gymnasium")
    fake.registry = {}
    fake.register = lambda **spec: (calls.append(spec), fake.registry.setdefault(spec["id"], spec))
    monkeypatch.setitem(sys.modules, "gymnasium", fake)
    assert _registration.register_environment() and _registration.register_environment()
    assert calls == [{"id": "quorlet/Pico8-v0", "entry_point": "quorlet_pico8_tools.env:Pico8Env"}]
    module, name = calls[0]["entry_point"].split(":")
    assert getattr(importlib.import_module(module), name).__name__ == "Pico8Env"
    monkeypatch.setitem(sys.modules, "gymnasium", None)
    assert not _registration.register_environment()
