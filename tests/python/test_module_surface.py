import inspect
import json
import subprocess
import sys

import pytest

import quorlet_pico8 as q

DESCRIPTION = (
    '{"bundle_version":"0.3.0","distribution":"quorlet-pico8",'
    '"execute_function":"execute_prepared","machine_id":"pico8",'
    '"module":"quorlet_pico8","prepare_function":"prepare_run",'
    '"protocol":"quorlet.python_bundle","protocol_version":{"major":2,"minor":0,"patch":0}}'
)

PREPARE_ARGS = (b"x", "run", "null", "null", "null", "null")


def test_module_attributes():
    assert q.__name__ == "quorlet_pico8"
    assert q.__doc__ == ""
    assert q.__all__ == ["PreparedBundleRun", "prepare_run", "execute_prepared", "bundle_provider"]
    own = {name for name in dir(q) if not name.startswith("__")}
    assert own == set(q.__all__)


def test_bundle_provider_text():
    text = q.bundle_provider()
    assert isinstance(text, str)
    assert text == DESCRIPTION
    assert json.loads(text)["protocol_version"] == {"major": 2, "minor": 0, "patch": 0}
    assert q.bundle_provider() is not text


def test_signatures():
    assert str(inspect.signature(q.bundle_provider)) == "()"
    assert str(inspect.signature(q.prepare_run)) == (
        "(artifact, run_id, configuration_json, input_schedule_json, "
        "execution_controls_json, observation_json)")
    assert str(inspect.signature(q.execute_prepared)) == "(prepared, sinks, output_path=None)"


def test_help_describes_each_entry_point():
    for function, words in [(q.prepare_run, "ValueError"), (q.execute_prepared, "output_path"),
                            (q.bundle_provider, "JSON")]:
        assert words in (function.__doc__ or ""), function.__name__


def test_prepared_run_type_surface():
    t = q.PreparedBundleRun
    assert t.__doc__ == ""
    assert t.__module__ == "quorlet_pico8"
    with pytest.raises(TypeError):
        t()
    with pytest.raises(TypeError):
        type("Sub", (t,), {})
    assert not hasattr(t, "__dict__") or "__dict__" not in t.__dict__
    assert "__weakref__" not in t.__dict__


@pytest.mark.parametrize("call, message", [
    (lambda: q.prepare_run(*PREPARE_ARGS, "extra"),
     "prepare_run() takes 6 positional arguments but 7 were given"),
    (lambda: q.prepare_run(*PREPARE_ARGS, colour=1),
     "prepare_run() got an unexpected keyword argument 'colour'"),
    (lambda: q.prepare_run(*PREPARE_ARGS[:2], "null", "null", "null", "null", run_id="r"),
     "prepare_run() got multiple values for argument 'run_id'"),
    (lambda: q.prepare_run(b"x"),
     "prepare_run() missing 5 required positional arguments: 'run_id', 'configuration_json', "
     "'input_schedule_json', 'execution_controls_json' and 'observation_json'"),
    (lambda: q.prepare_run(*PREPARE_ARGS[:4]),
     "prepare_run() missing 2 required positional arguments: "
     "'execution_controls_json' and 'observation_json'"),
    (lambda: q.prepare_run(*PREPARE_ARGS[:5]),
     "prepare_run() missing 1 required positional argument: 'observation_json'"),
    (lambda: q.prepare_run(bytearray(b"x"), *PREPARE_ARGS[1:]),
     "argument 'artifact': 'bytearray' object cannot be cast as 'bytes'"),
    (lambda: q.prepare_run(memoryview(b"x"), *PREPARE_ARGS[1:]),
     "argument 'artifact': 'memoryview' object cannot be cast as 'bytes'"),
    (lambda: q.prepare_run("x", *PREPARE_ARGS[1:]),
     "argument 'artifact': 'str' object cannot be cast as 'bytes'"),
    (lambda: q.prepare_run(b"x", 5, "null", "null", "null", "null"),
     "argument 'run_id': 'int' object cannot be cast as 'str'"),
    (lambda: q.prepare_run(b"x", "r", b"null", "null", "null", "null"),
     "argument 'configuration_json': 'bytes' object cannot be cast as 'str'"),
    (lambda: q.prepare_run(b"x", "r", "null", "null", "null", None),
     "argument 'observation_json': 'NoneType' object cannot be cast as 'str'"),
    (lambda: q.execute_prepared(),
     "execute_prepared() missing 2 required positional arguments: 'prepared' and 'sinks'"),
    (lambda: q.execute_prepared(1, 2, 3, 4),
     "execute_prepared() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: q.execute_prepared(object(), []),
     "argument 'prepared': 'object' object cannot be cast as 'PreparedBundleRun'"),
    (lambda: q.execute_prepared(prepared=1, sinks=[], output=None),
     "execute_prepared() got an unexpected keyword argument 'output'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_qualified_type_name_in_cast_message():
    class Outer:
        class Inner:
            pass
    with pytest.raises(TypeError) as caught:
        q.prepare_run(Outer.Inner(), *PREPARE_ARGS[1:])
    assert str(caught.value) == (
        "argument 'artifact': 'test_qualified_type_name_in_cast_message.<locals>.Outer.Inner' "
        "object cannot be cast as 'bytes'")


def test_bytes_and_str_subclasses_are_accepted():
    class B(bytes):
        pass

    class S(str):
        pass
    # The arguments convert; whatever follows the conversion decides the rest.
    with pytest.raises(Exception) as caught:
        q.prepare_run(B(b"x"), S("r"), "null", "null", "null", "null")
    assert not isinstance(caught.value, TypeError)


def test_lone_surrogate_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        q.prepare_run(b"x", "\ud800", "null", "null", "null", "null")


def test_keyword_arguments_in_any_order():
    with pytest.raises(Exception) as caught:
        q.prepare_run(observation_json="null", execution_controls_json="null",
                      input_schedule_json="null", configuration_json="null",
                      run_id="r", artifact=b"x")
    assert not isinstance(caught.value, TypeError)


def test_second_interpreter_is_refused():
    code = (
        "import _xxsubinterpreters as s, quorlet_pico8\n"
        "i = s.create()\n"
        "try:\n"
        "    s.run_string(i, 'import quorlet_pico8')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "ImportError" in out.stdout
