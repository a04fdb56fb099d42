"""Strings at level 1 as PICO-8 0.2.5 has them: indexed like tables, read-only, and walked by
all, foreach and count."""

import pytest

from run_requests import level_one

STRING_INDEXES = [
    ("s[1]", '"h"'), ("s[5]", '"o"'), ("s[-1]", '"o"'), ("s[-5]", '"h"'), ("s[2.9]", '"e"'), ("s[-1.5]", '"l"'),
    ("s[0]", '""'), ("s[6]", '""'), ("s[-6]", '""'), ("s[0/0]", '""'), ("s[2^40]", '""'), ('("")[1]', '""'),
    ("s.len == nil", "false"), ("s:sub(2, 3)", '"el"'), ("#s", "5"),
]


@pytest.mark.parametrize("expression, expected", STRING_INDEXES)
def test_strings_index_like_pico8(expression, expected):
    console = level_one(f's = "hello" v = {expression} shown = type(v) == "string" and "\\"" .. v .. "\\"" or tostr(v)')
    assert console.lua_global("shown") == expected


def test_a_string_refuses_assignment():
    console = level_one('s = "hello" function _update() s[1] = "j" end')
    assert console.status == "error" and "attempt to index a string value" in console.error


COLLECTIONS = [
    ('"abc"', ["a", "b", "c"], 3, 1),
    ('""', [], 0, 0),
    ("nil", [], 0, 0),
    ("5", [], 0, 0),
    ('{"a", "b", "a"}', ["a", "b", "a"], 3, 2),
]


@pytest.mark.parametrize("value, elements, length, a_count", COLLECTIONS)
def test_all_foreach_and_count_walk_strings_tables_and_nothing(value, elements, length, a_count):
    console = level_one(f'v = {value}\nfor c in all(v) do print("all " .. c) end\n'
                        f'foreach(v, function(c) print("each " .. c) end)\nn, a = count(v), count(v, "a")')
    assert console.error is None
    assert console.print_log == [f"all {e}" for e in elements] + [f"each {e}" for e in elements]
    assert (console.lua_global("n"), console.lua_global("a")) == (length, a_count)
