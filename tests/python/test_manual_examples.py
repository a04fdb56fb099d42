"""PICO-8's manual, example by example, at compatibility level 1 (tests/data/manual_examples.json)."""

import json

import pytest

from run_requests import ROOT, level_one

EXAMPLES = json.loads((ROOT / "tests" / "data" / "manual_examples.json").read_text(encoding="utf-8"))

# Writes values as the manual's comments do: strings quoted, tables as {a,b}, several
# values joined by commas.
SHOW = """
function __show1(v)
  if type(v) == "string" then return "\\"" .. v .. "\\"" end
  if type(v) ~= "table" then return tostr(v) end
  local out = ""
  for i = 1, #v do out ..= (i > 1 and "," or "") .. __show1(v[i]) end
  return "{" .. out .. "}"
end
function __show(...)
  local out = ""
  for i = 1, select("#", ...) do out ..= (i > 1 and "," or "") .. __show1((select(i, ...))) end
  return out
end
"""


def shown(value):
    """A global read from Python, written as __show writes it."""
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def run(case):
    """The console after the case ran, and the text its values read as (or None)."""
    if "expression" in case:
        code = SHOW + f"__result = __show({case['expression']})\n"
        if "equals" in case:
            code += f"__expected = __show({case['equals']})\n"
    else:
        code = SHOW + case["program"] + "\n"
        if "result" in case:
            code += f"__result = __show({case['result']})\n"
    console = level_one(code, frames=case.get("frames", 1), buttons=case.get("buttons", 0))
    if "watch" in case:
        return console, shown(console.lua_global(case["watch"]))
    return console, console.lua_global("__result")


def check(case):
    if "error" in case:
        # An error in top-level code stops the cartridge from loading.
        with pytest.raises(ValueError) as caught:
            run(case)
        assert case["error"] in str(caught.value)
        return
    console, text = run(case)
    assert console.error is None
    if "expect" in case:
        assert text == case["expect"]
    if "equals" in case:
        assert text == console.lua_global("__expected")
    if "prints" in case:
        printed = console.print_log
        assert (sorted(printed) == sorted(case["prints"])) if case.get("unordered") else printed == case["prints"]
    for x, y, colour in case.get("pixels", []):
        assert console.screen[y, x] == colour, (x, y)


def case_id(case):
    return case["source"] + ": " + (case.get("expression") or case["program"].split("\n")[0])


# An example that still fails is expected to, strictly: once it passes, its mark must go.
CASES = [pytest.param(case, id=case_id(case),
                      marks=[pytest.mark.xfail(reason=case["fails"], strict=True)] if "fails" in case else [])
         for case in EXAMPLES["cases"]]


@pytest.mark.parametrize("case", CASES)
def test_manual_example(case):
    check(case)


def test_every_case_and_skip_names_its_source_and_what_it_checks():
    for case in EXAMPLES["cases"]:
        assert case["source"] and ("expression" in case) != ("program" in case)
        assert {"expect", "equals", "prints", "pixels", "error"} & case.keys(), case
    for skipped in EXAMPLES["skipped"]:
        assert skipped["source"] and skipped["reason"] and ("expression" in skipped or "program" in skipped)
