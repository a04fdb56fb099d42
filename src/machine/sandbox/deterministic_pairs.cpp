// next and pairs that visit a table's keys in the order of key_order.hpp
// instead of the order of Lua's hash part, which for string keys depends on a
// hash seed Lua draws from the clock and from addresses when the state is
// made, and for object keys on addresses. next(t, k) is the first key after k
// in that order whose value is not nil; it accepts exactly the keys Lua's next
// accepts and raises the same error for the others. pairs keeps honouring
// __pairs; otherwise it sorts the keys once and returns an iterator over them
// (below), so that a loop pays for one sort and then a few table reads a step.
//
// next on its own: an array part is walked key by key in constant time; a
// table of a few keys is scanned at each step; larger ones are sorted once per
// traversal, the sorted keys kept in a small cache of recent traversals (a Lua
// table, upvalue of next), so each further step is constant time. Finding the
// first key (next(t) on a table without t[1]) is a scan without allocation.
// Keys added during a traversal (which Lua leaves undefined) are picked up
// when the walk meets one it did not sort, by sorting again.
//
// Scans and sorts are charged to the instruction budget beyond the free
// allowance of a call. When memory is too short to sort, a traversal goes on
// by one scan per step, so it fails (by the budget) only where Lua's own would
// take long, never for want of memory.
#include <algorithm>
#include <bit>
#include <cstdint>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/sandbox/deterministic_functions.hpp"
#include "machine/sandbox/key_order.hpp"
#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

namespace {

// Traversals remembered at once, the latest first: nested loops up to this
// depth stay linear.
constexpr lua_Integer kTraversalSlots = 8;
// Tables with at most this many keys are never sorted: a scan per step is
// cheaper than a record and allocates nothing.
constexpr uint32_t kScanLimit = 8;

// A traversal record: the table, the position of the key returned last, then
// the table's keys in order from kFirstKey.
constexpr lua_Integer kRecordTable = 1;
constexpr lua_Integer kRecordPosition = 2;
constexpr lua_Integer kFirstKey = 3;

constexpr int kTable = 1;
constexpr int kKey = 2;
constexpr int kCache = lua_upvalueindex(1);

// Pushes key and t[key] and returns 2, or pushes nil and returns 1.
int push_entry_or_end(lua_State* L, int key) {
    if (key == 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, key);
    lua_pushvalue(L, key);
    lua_rawget(L, kTable);
    return 2;
}

// Pushes the least key ranked after `bound` (after nothing when null) with a
// non-nil value, by one pass over the table; the caller returns the result.
// `keys`, when given, receives the number of keys seen.
int push_least_key_after(lua_State* L, StepMeter* meter, const KeyRank* bound, uint32_t* keys = nullptr) {
    lua_pushnil(L);
    int best = lua_gettop(L);
    KeyRank best_rank{};
    bool found = false;
    uint32_t seen = 0;
    lua_pushnil(L);
    while (lua_next(L, kTable) != 0) {
        meter->tick(1);
        ++seen;
        KeyRank rank = rank_key(L, -2);
        if ((bound == nullptr || ranks_before(*bound, rank)) && (!found || ranks_before(rank, best_rank))) {
            lua_copy(L, -2, best);
            best_rank = rank;  // its string stays alive as a key of the table
            found = true;
        }
        lua_pop(L, 1);
    }
    meter->finish();
    if (keys != nullptr) *keys = seen;
    return push_entry_or_end(L, found ? best : 0);
}

// Raises Lua's own "invalid key to 'next'" for a key next would reject.
void check_key_known(lua_State* L) {
    lua_pushvalue(L, kKey);
    if (lua_next(L, kTable) != 0) lua_pop(L, 2);
}

struct SortEntry {
    KeyRank rank;
    uint32_t source;  // the key's index among the unsorted keys
};

constexpr uint32_t kPlaced = UINT32_MAX;

// Moves the keys at record[kFirstKey + i] into sorted order, following the
// permutation's cycles so that every key moves once.
void permute_keys(lua_State* L, int record, SortEntry* entries, uint32_t count) {
    for (uint32_t start = 0; start < count; ++start) {
        if (entries[start].source == kPlaced) continue;
        if (entries[start].source == start) {
            entries[start].source = kPlaced;
            continue;
        }
        lua_rawgeti(L, record, kFirstKey + start);  // the cycle's first key, stored last
        uint32_t target = start;
        for (;;) {
            uint32_t source = entries[target].source;
            entries[target].source = kPlaced;
            if (source == start) break;
            lua_rawgeti(L, record, kFirstKey + source);
            lua_rawseti(L, record, kFirstKey + target);
            target = source;
        }
        lua_rawseti(L, record, kFirstKey + target);
    }
}

// Pushes the traversal record of the table at 1: the table, position 0 and
// its keys in order.
void push_sorted_record(lua_State* L, StepMeter* meter) {
    uint32_t count = 0;
    for (lua_pushnil(L); lua_next(L, 1) != 0; lua_pop(L, 1)) {
        meter->tick(1);
        ++count;
    }
    lua_createtable(L, static_cast<int>(count) + 2, 0);
    int record = lua_gettop(L);
    lua_pushvalue(L, 1);
    lua_rawseti(L, record, kRecordTable);
    lua_pushinteger(L, 0);
    lua_rawseti(L, record, kRecordPosition);
    uint32_t filled = 0;
    for (lua_pushnil(L); lua_next(L, 1) != 0 && filled < count;) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, record, kFirstKey + filled++);
    }
    lua_settop(L, record);

    auto* entries = static_cast<SortEntry*>(lua_newuserdatauv(L, sizeof(SortEntry) * count, 0));
    for (uint32_t i = 0; i < filled; ++i) {
        lua_rawgeti(L, record, kFirstKey + i);
        entries[i] = SortEntry{rank_key(L, -1), i};  // the record keeps each string alive
        lua_pop(L, 1);
    }
    meter->tick(static_cast<uint64_t>(filled) * std::bit_width(filled));
    std::sort(entries, entries + filled,
              [](const SortEntry& a, const SortEntry& b) { return ranks_before(a.rank, b.rank); });
    meter->tick(filled);
    permute_keys(L, record, entries, filled);
    lua_settop(L, record);
}

// Protected step: the record of the table at 1 (with the StepMeter at 2).
int build_record(lua_State* L) {
    auto* meter = static_cast<StepMeter*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    push_sorted_record(L, meter);
    return 1;
}

lua_Integer record_size(lua_State* L, int record) {
    return static_cast<lua_Integer>(lua_rawlen(L, record)) - (kFirstKey - 1);
}

// The index of the first key in the record ranked after `rank`, and whether
// the key at the index before it is the key itself.
struct SearchResult {
    lua_Integer after;
    bool present;
};

SearchResult search_record(lua_State* L, int record, const KeyRank& rank) {
    lua_Integer low = 0;
    lua_Integer high = record_size(L, record);
    while (low < high) {  // keys [0, low) rank at or before `rank`, [high, size) after it
        lua_Integer middle = low + (high - low) / 2;
        lua_rawgeti(L, record, kFirstKey + middle);
        bool after = ranks_before(rank, rank_key(L, -1));
        lua_pop(L, 1);
        if (after) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    bool present = false;
    if (low > 0) {
        lua_rawgeti(L, record, kFirstKey + low - 1);
        present = lua_rawequal(L, -1, kKey) != 0;
        lua_pop(L, 1);
    }
    return {low, present};
}

// The cache slot holding a record for the table, or the table itself when
// there was no room to sort it, or 0; the slot's value is pushed when found.
lua_Integer find_record(lua_State* L) {
    for (lua_Integer slot = 1; slot <= kTraversalSlots; ++slot) {
        if (lua_rawgeti(L, kCache, slot) == LUA_TTABLE) {
            if (lua_rawequal(L, -1, kTable)) return slot;
            lua_rawgeti(L, -1, kRecordTable);
            bool same = lua_rawequal(L, -1, kTable) != 0;
            lua_pop(L, 1);
            if (same) return slot;
        }
        lua_pop(L, 1);
    }
    return 0;
}

// Stores the record (or marker) on the stack top in the first slot, moving
// the others down to close the gap at `slot`, or dropping the oldest when
// `slot` is 0; returns 1. Allocates nothing: the slots are the cache's
// preallocated array part.
lua_Integer keep_record(lua_State* L, lua_Integer slot) {
    for (lua_Integer s = slot == 0 ? kTraversalSlots : slot; s > 1; --s) {
        lua_rawgeti(L, kCache, s - 1);
        lua_rawseti(L, kCache, s);
    }
    lua_pushvalue(L, -1);
    lua_rawseti(L, kCache, 1);
    return 1;
}

// Walks the record on the stack top from index `from`: the first key whose
// value is still not nil is returned and remembered; at the end the record
// is dropped from the cache.
int walk_record(lua_State* L, StepMeter* meter, lua_Integer slot, lua_Integer from) {
    int record = lua_gettop(L);
    lua_Integer size = record_size(L, record);
    for (lua_Integer index = from; index < size; ++index) {
        meter->tick(1);
        lua_rawgeti(L, record, kFirstKey + index);
        lua_pushvalue(L, -1);
        if (lua_rawget(L, kTable) != LUA_TNIL) {
            lua_pushinteger(L, index);
            lua_rawseti(L, record, kRecordPosition);
            meter->finish();
            return 2;
        }
        lua_pop(L, 2);
    }
    lua_pushnil(L);
    lua_rawseti(L, kCache, slot);
    meter->finish();
    lua_pushnil(L);
    return 1;
}

// Pushes a fresh record of the table, or returns false when memory ran out
// (the caller then falls back to a scan). Other errors propagate.
bool push_new_record(lua_State* L, StepMeter* meter) {
    lua_pushcfunction(L, build_record);
    lua_pushvalue(L, kTable);
    lua_pushlightuserdata(L, meter);
    int status = lua_pcall(L, 2, 1, 0);
    if (status == LUA_OK) return true;
    if (status != LUA_ERRMEM) lua_error(L);
    lua_pop(L, 1);
    return false;
}

// One step without a record: a scan for the least key after `rank`; the slot
// marks the table as walked that way until the walk ends.
int scan_step(lua_State* L, StepMeter* meter, lua_Integer slot, const KeyRank& rank) {
    int results = push_least_key_after(L, meter, &rank);
    if (results == 1) {
        lua_pushnil(L);
        lua_rawseti(L, kCache, slot);
        lua_pushnil(L);
    }
    return results;
}

// next(t, k) for a key k that is not nil, past the array part's fast path.
int entry_after_key(lua_State* L) {
    StepMeter meter = start_meter(L);
    lua_Integer slot = find_record(L);
    bool scanning = slot != 0 && lua_rawequal(L, -1, kTable);
    if (slot != 0 && !scanning) {
        // The common step: k is the key this record returned last.
        lua_rawgeti(L, -1, kRecordPosition);
        lua_Integer position = lua_tointeger(L, -1);
        lua_pop(L, 1);
        lua_rawgeti(L, -1, kFirstKey + position);
        bool in_step = lua_rawequal(L, -1, kKey) != 0;
        lua_pop(L, 1);
        if (in_step) return walk_record(L, &meter, slot, position + 1);
    }
    check_key_known(L);
    KeyRank rank = rank_key(L, kKey);
    if (scanning) return scan_step(L, &meter, slot, rank);
    if (slot != 0) {
        SearchResult found = search_record(L, lua_gettop(L), rank);
        if (found.present) return walk_record(L, &meter, slot, found.after);
        lua_pop(L, 1);  // a key the record never saw: sort again
    } else {
        int top = lua_gettop(L);
        uint32_t keys = 0;
        int results = push_least_key_after(L, &meter, &rank, &keys);
        if (keys <= kScanLimit) return results;
        // Leaving an array part: the scan found what follows it. A hole in
        // the array (a positive integer follows) means more may come: sort.
        bool integer_follows = results == 2 && lua_isinteger(L, -2) && lua_tointeger(L, -2) > 0;
        if (rank.kind == KeyKind::kPositiveInteger && !integer_follows) return results;
        lua_settop(L, top);
    }
    if (!push_new_record(L, &meter)) {
        // Out of memory: walk this table by scans, without trying again.
        lua_pushvalue(L, kTable);
        return scan_step(L, &meter, keep_record(L, slot), rank);
    }
    slot = keep_record(L, slot);
    return walk_record(L, &meter, slot, search_record(L, lua_gettop(L), rank).after);
}

int deterministic_next(lua_State* L) {
    luaL_checktype(L, kTable, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_isnil(L, kKey)) {
        // 1 comes first in the order whenever it is a key.
        if (lua_rawgeti(L, kTable, 1) != LUA_TNIL) {
            lua_pushinteger(L, 1);
            lua_insert(L, -2);
            return 2;
        }
        lua_pop(L, 1);
        StepMeter meter = start_meter(L);
        return push_least_key_after(L, &meter, nullptr);
    }
    if (lua_isinteger(L, kKey)) {
        lua_Integer key = lua_tointeger(L, kKey);
        if (key > 0 && key < LUA_MAXINTEGER) {
            // Nothing ranks between key and key + 1.
            if (lua_rawgeti(L, kTable, key + 1) != LUA_TNIL) {
                if (lua_rawgeti(L, kTable, key) == LUA_TNIL) check_key_known(L);
                lua_pop(L, 1);
                lua_pushinteger(L, key + 1);
                lua_insert(L, -2);
                return 2;
            }
            lua_pop(L, 1);
        }
    }
    return entry_after_key(L);
}

// pairs takes its snapshot of the keys when it is called and returns an
// iterator over it that reads the current values, skipping keys whose value
// has become nil. Three kinds, by the table's keys: exactly 1..n (walked by
// index, no snapshot), a few keys (sorted into the iterator's upvalues), or
// more (sorted into a record table). The generic for's control value is not
// needed; for anything else the first step raises next's error.

// Tables with at most this many keys keep their sorted keys in upvalues.
constexpr uint32_t kInlineKeys = 16;

constexpr int kStepPosition = lua_upvalueindex(1);  // the index returned last

// Pushes key and value and records `index` as returned; returns 2.
int step_result(lua_State* L, lua_Integer index, int key) {
    lua_pushinteger(L, index);
    lua_replace(L, kStepPosition);
    lua_pushvalue(L, key);
    lua_insert(L, -2);
    return 2;
}

int step_end(lua_State* L, lua_Integer last) {
    lua_pushinteger(L, last);
    lua_replace(L, kStepPosition);
    lua_pushnil(L);
    return 1;
}

// Upvalues: position, n.
int array_step(lua_State* L) {
    luaL_checktype(L, kTable, LUA_TTABLE);
    lua_Integer count = lua_tointeger(L, lua_upvalueindex(2));
    for (lua_Integer i = lua_tointeger(L, kStepPosition) + 1; i <= count; ++i) {
        if (lua_rawgeti(L, kTable, i) != LUA_TNIL) {
            lua_pushinteger(L, i);
            lua_copy(L, -1, kStepPosition);
            lua_insert(L, -2);
            return 2;
        }
        lua_pop(L, 1);
    }
    return step_end(L, count);
}

// Upvalues: position, n, then the n keys in order.
int inline_step(lua_State* L) {
    luaL_checktype(L, kTable, LUA_TTABLE);
    lua_Integer count = lua_tointeger(L, lua_upvalueindex(2));
    for (lua_Integer i = lua_tointeger(L, kStepPosition) + 1; i <= count; ++i) {
        int key = lua_upvalueindex(2 + static_cast<int>(i));
        lua_pushvalue(L, key);
        if (lua_rawget(L, kTable) != LUA_TNIL) return step_result(L, i, key);
        lua_pop(L, 1);
    }
    return step_end(L, count);
}

// Upvalues: position, the record (its keys from kFirstKey).
int record_step(lua_State* L) {
    luaL_checktype(L, kTable, LUA_TTABLE);
    int record = lua_upvalueindex(2);
    lua_Integer count = record_size(L, record);
    for (lua_Integer i = lua_tointeger(L, kStepPosition) + 1; i < count; ++i) {
        lua_rawgeti(L, record, kFirstKey + i);
        int key = lua_gettop(L);
        lua_pushvalue(L, key);
        if (lua_rawget(L, kTable) != LUA_TNIL) return step_result(L, i, key);
        lua_pop(L, 2);
    }
    return step_end(L, count);
}

// Protected step: the iterator for the table at 1 (with the StepMeter at 2).
int make_iterator(lua_State* L) {
    auto* meter = static_cast<StepMeter*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    uint32_t count = 0;
    bool dense = true;  // every key a positive integer no larger than the count
    lua_Integer largest = 0;
    for (lua_pushnil(L); lua_next(L, kTable) != 0; lua_pop(L, 1)) {
        meter->tick(1);
        ++count;
        if (dense && lua_isinteger(L, -2) && lua_tointeger(L, -2) > 0) {
            largest = std::max(largest, lua_tointeger(L, -2));
        } else {
            dense = false;
        }
    }
    if (dense && largest == count) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, count);
        lua_pushcclosure(L, array_step, 2);
        return 1;
    }
    if (count <= kInlineKeys) {
        luaL_checkstack(L, static_cast<int>(2 * count) + 4, nullptr);
        int first = lua_gettop(L) + 1;
        for (lua_pushnil(L); lua_next(L, kTable) != 0;) {
            lua_pop(L, 1);
            lua_pushvalue(L, -1);  // one copy stays, one goes on to lua_next
        }
        uint32_t kept = std::min(static_cast<uint32_t>(lua_gettop(L) - first + 1), kInlineKeys);
        SortEntry entries[kInlineKeys];
        for (uint32_t i = 0; i < kept; ++i) entries[i] = SortEntry{rank_key(L, first + static_cast<int>(i)), i};
        std::sort(entries, entries + kept,
                  [](const SortEntry& a, const SortEntry& b) { return ranks_before(a.rank, b.rank); });
        lua_pushinteger(L, 0);
        lua_pushinteger(L, kept);
        for (uint32_t i = 0; i < kept; ++i) lua_pushvalue(L, first + static_cast<int>(entries[i].source));
        lua_pushcclosure(L, inline_step, static_cast<int>(kept) + 2);
        return 1;
    }
    lua_pushinteger(L, -1);
    push_sorted_record(L, meter);
    lua_pushcclosure(L, record_step, 2);
    return 1;
}

int deterministic_pairs(lua_State* L) {
    luaL_checkany(L, 1);
    if (luaL_getmetafield(L, 1, "__pairs") != LUA_TNIL) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
        return 3;
    }
    lua_settop(L, 1);
    if (lua_type(L, 1) == LUA_TTABLE) {
        StepMeter meter = start_meter(L);
        lua_pushcfunction(L, make_iterator);
        lua_pushvalue(L, 1);
        lua_pushlightuserdata(L, &meter);
        int status = lua_pcall(L, 2, 1, 0);
        if (status == LUA_OK) {
            meter.finish();
            lua_pushvalue(L, 1);
            lua_pushnil(L);
            return 3;
        }
        if (status != LUA_ERRMEM) lua_error(L);
        lua_pop(L, 1);
    }
    // Not a table (the first step raises next's error), or no room for a
    // snapshot (next walks the table by scans).
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

}  // namespace

void install_deterministic_traversal(lua_State* L, int base_library) {
    base_library = lua_absindex(L, base_library);
    lua_createtable(L, static_cast<int>(kTraversalSlots), 0);
    lua_pushcclosure(L, deterministic_next, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, base_library, "next");
    lua_pushcclosure(L, deterministic_pairs, 1);
    lua_setfield(L, base_library, "pairs");
}

}  // namespace quorlet::machine
