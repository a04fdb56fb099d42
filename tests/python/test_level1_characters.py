"""Level 1's program text as PICO-8 0.2 writes it: the superscripts ¹²³⁴⁵⁶⁷⁸ᵇᶜᵉᶠ are the control
characters 0x01-0x0F, read so and written back so."""

from run_requests import level_one

SUPERSCRIPTS = "¹²³⁴⁵⁶⁷⁸ᵇᶜᵉᶠ"
CONTROL_BYTES = [1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 14, 15]


def test_each_superscript_is_its_control_byte_in_and_out():
    console = level_one(f'codes = "" for i = 1, #"{SUPERSCRIPTS}" do codes ..= ord("{SUPERSCRIPTS}", i) .. " " end\n'
                        f'print("{SUPERSCRIPTS}") function _update() error("{SUPERSCRIPTS}") end')
    assert console.lua_global("codes") == " ".join(map(str, CONTROL_BYTES)) + " "
    # Text leaving the machine is written with the same characters.
    assert console.print_log == [SUPERSCRIPTS]
    assert SUPERSCRIPTS in console.error


def test_a_one_off_glyph_written_with_superscripts_is_drawn():
    # ⁶: then 16 hexadecimal digits: an 8x8 glyph, one byte a row, low bit leftmost.
    console = level_one('cls() print("⁶:0103070f1f3f7fff", 0, 0, 7)')
    rows = [[console.screen[y, x] for x in range(8)] for y in range(8)]
    assert rows == [[7] * (y + 1) + [0] * (7 - y) for y in range(8)]
