// table.sort with Lua 5.4's quicksort: the same comparisons in the same order,
// so an inconsistent order function or equal keys give Lua's results. Two
// changes: each comparison is a charged step (a __len metamethod can claim two
// billion elements that a C __index then supplies without a VM instruction),
// and the pivot of a badly unbalanced partition is chosen by a fixed scramble
// of the interval instead of the clock, so the same table sorts the same way
// on every run.
#include <climits>
#include <cstdint>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/sandbox/hardened_functions.hpp"
#include "machine/sandbox/step_meter.hpp"
#include "machine/sandbox/table_access.hpp"

namespace quorlet::machine {

namespace {

using SortIndex = unsigned int;

// Intervals below this size always split at their middle element.
constexpr SortIndex kMiddlePivotLimit = 100;

// Whether the value at stack index `a` sorts before the one at `b` (both
// negative indices); argument 2 is the order function or nil.
bool sorts_before(lua_State* L, StepMeter* meter, int a, int b) {
    meter->tick(1);
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);  // shifted by the function
    lua_pushvalue(L, b - 2);  // shifted by the function and `a`
    lua_call(L, 2, 1);
    bool before = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return before;
}

// Pops the top value into t[i] and the next into t[j].
void store_two(lua_State* L, SortIndex i, SortIndex j) {
    lua_seti(L, 1, i);
    lua_seti(L, 1, j);
}

// A pivot in the middle half of [lo, up], picked by `scramble`.
SortIndex scrambled_pivot(SortIndex lo, SortIndex up, unsigned int scramble) {
    SortIndex quarter = (up - lo) / 4;
    return scramble % (quarter * 2) + (lo + quarter);
}

// A deterministic stand-in for a random number, different per interval.
unsigned int interval_scramble(SortIndex lo, SortIndex up) {
    uint64_t x = (static_cast<uint64_t>(lo) << 32 | up) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<unsigned int>(x) | 1u;  // never 0: 0 means "split at the middle"
}

[[noreturn]] void raise_invalid_order(lua_State* L) {
    luaL_error(L, "invalid order function for sorting");
    __builtin_unreachable();
}

// Partitions [lo, up] around the pivot P, which sits at up - 1 and on the
// stack top; returns P's final index. Afterwards a[lo..p-1] <= P <= a[p+1..up].
SortIndex partition(lua_State* L, StepMeter* meter, SortIndex lo, SortIndex up) {
    SortIndex i = lo;
    SortIndex j = up - 1;
    for (;;) {
        // a[lo..i] <= P <= a[j..up] and a[up - 1] == P
        while (lua_geti(L, 1, ++i), sorts_before(L, meter, -1, -2)) {
            if (i == up - 1) raise_invalid_order(L);  // nothing may sort below P at up - 1
            lua_pop(L, 1);
        }
        while (lua_geti(L, 1, --j), sorts_before(L, meter, -3, -1)) {
            if (j < i) raise_invalid_order(L);  // a[j] > P below a[i] >= P
            lua_pop(L, 1);
        }
        if (j < i) {
            lua_pop(L, 1);
            store_two(L, up - 1, i);  // the pivot moves to its place
            return i;
        }
        store_two(L, i, j);
    }
}

void sort_interval(lua_State* L, StepMeter* meter, SortIndex lo, SortIndex up, unsigned int scramble) {
    while (lo < up) {  // the larger side loops, the smaller one recurses
        lua_geti(L, 1, lo);
        lua_geti(L, 1, up);
        if (sorts_before(L, meter, -1, -2)) {
            store_two(L, lo, up);
        } else {
            lua_pop(L, 2);
        }
        if (up - lo == 1) break;
        SortIndex p = (up - lo < kMiddlePivotLimit || scramble == 0) ? (lo + up) / 2
                                                                     : scrambled_pivot(lo, up, scramble);
        // Order a[lo], a[p], a[up]: the median of the three becomes the pivot.
        lua_geti(L, 1, p);
        lua_geti(L, 1, lo);
        if (sorts_before(L, meter, -2, -1)) {
            store_two(L, p, lo);
        } else {
            lua_pop(L, 1);
            lua_geti(L, 1, up);
            if (sorts_before(L, meter, -1, -2)) {
                store_two(L, p, up);
            } else {
                lua_pop(L, 2);
            }
        }
        if (up - lo == 2) break;
        lua_geti(L, 1, p);
        lua_pushvalue(L, -1);
        lua_geti(L, 1, up - 1);
        store_two(L, p, up - 1);  // the pivot goes to up - 1, and a copy stays on top
        p = partition(L, meter, lo, up);
        SortIndex smaller;
        if (p - lo < up - p) {
            sort_interval(L, meter, lo, p - 1, scramble);
            smaller = p - lo;
            lo = p + 1;
        } else {
            sort_interval(L, meter, p + 1, up, scramble);
            smaller = up - p;
            up = p - 1;
        }
        if ((up - lo) / 128 > smaller) scramble = interval_scramble(lo, up);
    }
}

}  // namespace

int hardened_sort(lua_State* L) {
    lua_Integer n = table_argument_length(L, 1, kTableRead | kTableWrite);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        StepMeter meter = start_meter(L);
        sort_interval(L, &meter, 1, static_cast<SortIndex>(n), 0);
        meter.finish();
    }
    return 0;
}

}  // namespace quorlet::machine
