// next and pairs that visit a table's keys in the order of key_order.hpp
// instead of the order of Lua's hash part, which for string keys depends on a
// hash seed Lua draws from the clock and from addresses when the state is
// made, and for object keys on addresses. next(t, k) is the first key after k
// in that order whose value is not nil; it accepts exactly the keys Lua's next
// accepts and raises the same error for the others. pairs keeps honouring
// __pairs; otherwise it returns an iterator over the keys the table holds
// when pairs is called, reading their current values and skipping keys whose
// value has become nil.
//
// Both work from a record of the table (traversal_records.hpp): its keys in
// order, made once and kept in a small cache (traversal_cache.hpp) for as long
// as the table's set of keys stays the same. Lua marks a table whenever it may
// gain a key (an insertion, a nil value made non-nil, a resize:
// lua_tablechanged), and the mark is read and cleared whenever a cached record
// is looked up, so a record in the cache holds every live key of its table,
// and maybe keys whose value has become nil since. next skips those; pairs
// counts the table's values to see whether the record is exactly the table's
// keys and otherwise makes a new one. So a loop over an unchanged table sorts
// nothing, and each step of next or of pairs' iterator reads a few table
// slots.
//
// An array part is walked key by key in constant time without a record, and
// small tables are scanned at each step of next when no record is at hand.
// Scans and sorts are charged to the instruction budget beyond the free
// allowance of a call. When memory is too short for a record, a traversal goes
// on by one scan per step, so it fails (by the budget) only where Lua's own
// would take long, never for want of memory.
#include <cstdint>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "machine/sandbox/deterministic_functions.hpp"
#include "machine/sandbox/key_order.hpp"
#include "machine/sandbox/step_meter.hpp"
#include "machine/sandbox/traversal_cache.hpp"
#include "machine/sandbox/traversal_records.hpp"

namespace quorlet::machine {

namespace {

// Without a record, next(t, k) scans tables of at most this many keys at each
// step rather than making one.
constexpr uint32_t kScanLimit = 8;

constexpr int kTable = 1;
constexpr int kKey = 2;

SlotKind kind_of(const RecordShape& shape) { return shape.dense ? SlotKind::kDense : SlotKind::kSorted; }

// Pushes a new record of the table at 1 and keeps it, or returns -1 with
// nothing pushed when memory ran out. Other errors propagate.
int make_record(lua_State* L, TraversalCache* cache, StepMeter* meter) {
    RecordShape shape{};
    if (!push_new_record(L, kTable, meter, &shape)) return -1;
    return keep_slot(L, cache, shape, kind_of(shape));
}

// The number of non-nil values in the table at 1.
lua_Unsigned count_values(lua_State* L, StepMeter* meter) {
    lua_Unsigned looked_at = 0;
    lua_Unsigned count = lua_tablecount(L, kTable, &looked_at);
    meter->tick(looked_at / kSlotsPerStep);
    return count;
}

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

// Walks the sorted record on the stack top from index `from`: the first key
// whose value is not nil is returned and remembered. Keys known to be nil are
// passed over, so that emptying a table by next(t) takes linear time.
int walk_sorted(lua_State* L, StepMeter* meter, TraversalSlot* slot, lua_Integer from) {
    constexpr int record = -1;  // a miss leaves the stack as it found it
    bool from_cleared = from <= slot->cleared;
    if (from_cleared) from = slot->cleared;
    lua_Integer index = from;
    for (; index < slot->count; ++index) {
        meter->tick(1);
        if (push_entry_at(L, record, index, kTable)) break;
    }
    slot->position = index;
    if (from_cleared) slot->cleared = index;
    meter->finish();
    if (index < slot->count) return 2;
    lua_pushnil(L);
    return 1;
}

// Walks keys from..count of a table whose keys are among 1..count; the slot's
// `cleared` counts the keys from 1 known to be nil.
int walk_dense(lua_State* L, StepMeter* meter, TraversalSlot* slot, lua_Integer from) {
    bool from_cleared = from <= slot->cleared + 1;
    if (from_cleared) from = slot->cleared + 1;
    lua_Integer key = from;
    for (; key <= slot->count; ++key) {
        meter->tick(1);
        if (lua_rawgeti(L, kTable, key) != LUA_TNIL) break;
        lua_pop(L, 1);
    }
    if (from_cleared) slot->cleared = key - 1;
    meter->finish();
    if (key > slot->count) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, key);
    lua_insert(L, -2);
    return 2;
}

// One step without a record: a scan for the least key after `rank`; a
// scanning slot is let go when its walk ends.
int scan_step(lua_State* L, StepMeter* meter, TraversalCache* cache, int slot, const KeyRank& rank) {
    int results = push_least_key_after(L, meter, &rank);
    if (results == 1 && slot >= 0) {
        forget_slot(L, cache, slot);
        lua_pushnil(L);
    }
    return results;
}

// next(t) from the record on the stack top.
int walk_from_start(lua_State* L, StepMeter* meter, TraversalSlot* slot) {
    if (slot->kind == SlotKind::kDense) return walk_dense(L, meter, slot, 1);
    return walk_sorted(L, meter, slot, 0);
}

// next(t): from a record, or by a scan after looking for 1, which comes
// first in the order whenever it is a key. A table seen unchanged by two scans
// gets a record; one that changes in between is scanned each time, as that
// costs less than sorting it each time.
int first_entry(lua_State* L) {
    TraversalCache* cache = traversal_cache_of(L, false);
    StepMeter meter = start_meter(L);
    int slot = find_slot(L, cache);
    if (slot >= 0 && has_record(cache->slots[slot].kind)) return walk_from_start(L, &meter, &cache->slots[slot]);
    if (lua_rawgeti(L, kTable, 1) != LUA_TNIL) {
        lua_pushinteger(L, 1);
        lua_insert(L, -2);
        return 2;
    }
    lua_pop(L, 1);
    if (slot >= 0 && cache->slots[slot].kind == SlotKind::kScanned) {
        slot = make_record(L, cache, &meter);
        if (slot >= 0) return walk_from_start(L, &meter, &cache->slots[slot]);
    }
    if (slot >= 0) return push_least_key_after(L, &meter, nullptr);  // scanning
    lua_tablechanged(L, kTable);  // for the scan below
    uint32_t keys = 0;
    int results = push_least_key_after(L, &meter, nullptr, &keys);
    if (cache == nullptr && keys > kScanLimit) cache = traversal_cache_of(L, true);  // memory was short: try again
    if (keys > 1 && cache != nullptr) {
        lua_pushvalue(L, kTable);
        keep_slot(L, cache, RecordShape{}, SlotKind::kScanned);
        lua_pop(L, 1);
    }
    return results;
}

// The common step: k is the key this record returned last.
bool is_last_returned(lua_State* L, int record, const TraversalSlot& slot) {
    if (slot.position < 0 || slot.position >= slot.count) return false;
    push_key_at(L, record, slot.position);
    bool same = lua_rawequal(L, -1, kKey) != 0;
    lua_pop(L, 1);
    return same;
}

// next(t, k) with a record of t on the stack top.
int step_with_record(lua_State* L, StepMeter* meter, TraversalSlot* slot) {
    int record = lua_gettop(L);
    if (slot->kind == SlotKind::kDense) {
        // Every live key is among 1..count, and any other key ranks after them.
        if (lua_isinteger(L, kKey)) {
            lua_Integer key = lua_tointeger(L, kKey);
            if (key >= 1 && key <= slot->count) return walk_dense(L, meter, slot, key + 1);
        }
        check_key_known(L);
        meter->finish();
        lua_pushnil(L);
        return 1;
    }
    if (is_last_returned(L, record, *slot)) return walk_sorted(L, meter, slot, slot->position + 1);
    RecordSearch found = search_record(L, record, slot->count, kKey);
    // A key the record holds is one Lua accepts: no resize since it was made.
    if (!found.present) check_key_known(L);
    return walk_sorted(L, meter, slot, found.after);
}

// next(t, k) for a key k that is not nil, past the array part's fast path.
int entry_after_key(lua_State* L) {
    TraversalCache* cache = traversal_cache_of(L, false);
    StepMeter meter = start_meter(L);
    int slot = find_slot(L, cache);
    if (slot >= 0 && has_record(cache->slots[slot].kind)) return step_with_record(L, &meter, &cache->slots[slot]);
    check_key_known(L);
    KeyRank rank = rank_key(L, kKey);
    if (slot >= 0 && cache->slots[slot].kind == SlotKind::kScanning) return scan_step(L, &meter, cache, slot, rank);
    int top = lua_gettop(L);
    uint32_t keys = 0;
    int results = push_least_key_after(L, &meter, &rank, &keys);
    if (keys <= kScanLimit) return results;
    // Leaving an array part: the scan found what follows it. A hole in the
    // array (a positive integer follows) means more may come: make a record.
    bool integer_follows = results == 2 && lua_isinteger(L, -2) && lua_tointeger(L, -2) > 0;
    if (rank.kind == KeyKind::kPositiveInteger && !integer_follows) return results;
    if (cache == nullptr) return results;  // memory was too short for the cache: scans
    lua_settop(L, top);
    slot = make_record(L, cache, &meter);
    if (slot < 0) {
        // Out of memory: walk this table by scans, without trying again.
        lua_pushvalue(L, kTable);
        slot = keep_slot(L, cache, RecordShape{}, SlotKind::kScanning);
        return scan_step(L, &meter, cache, slot, rank);
    }
    return step_with_record(L, &meter, &cache->slots[slot]);
}

// Results are pushed above the arguments, however many there are.
int deterministic_next(lua_State* L) {
    luaL_checktype(L, kTable, LUA_TTABLE);
    if (lua_isnoneornil(L, kKey)) return first_entry(L);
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

// Whether the record on the stack top, which holds every live key of the
// table at 1, holds exactly those: when their numbers are the same.
bool holds_exactly_the_keys(lua_State* L, StepMeter* meter, const TraversalSlot& slot) {
    return count_values(L, meter) == static_cast<lua_Unsigned>(slot.count);
}

// Pushes pairs' iterator for the table at 1, or returns false with nothing
// pushed when memory is too short for one.
bool push_pairs_iterator(lua_State* L) {
    TraversalCache* cache = traversal_cache_of(L, true);
    if (cache == nullptr) return false;
    StepMeter meter = start_meter(L);
    int slot = find_slot(L, cache);
    if (slot >= 0 && has_record(cache->slots[slot].kind) && holds_exactly_the_keys(L, &meter, cache->slots[slot])) {
        int record = lua_gettop(L);
        if (!take_iterator(L, record) && !push_renewed_iterator(L, record)) return false;
        meter.finish();
        return true;
    }
    lua_pushnil(L);
    if (lua_next(L, kTable) == 0) {
        push_cached(L, kCachedEmptyIterator);  // nothing worth a record
        meter.finish();
        return true;
    }
    lua_pop(L, 2);
    RecordShape shape{};
    if (!push_new_record(L, kTable, &meter, &shape)) return false;
    keep_slot(L, cache, shape, kind_of(shape));
    take_iterator(L, lua_gettop(L));  // a new record's iterator is free
    meter.finish();
    return true;
}

int deterministic_pairs(lua_State* L) {
    luaL_checkany(L, 1);
    if (luaL_getmetafield(L, 1, "__pairs") != LUA_TNIL) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
        return 3;
    }
    lua_settop(L, 1);
    if (lua_type(L, 1) == LUA_TTABLE && push_pairs_iterator(L)) {
        lua_pushvalue(L, 1);
        lua_pushnil(L);
        return 3;
    }
    // Not a table (the first step raises next's error), or no room for a
    // record (next walks the table by scans).
    lua_settop(L, 1);
    push_next_function(L);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

}  // namespace

void install_deterministic_traversal(lua_State* L, int base_library) {
    base_library = lua_absindex(L, base_library);
    push_traversal_closures(L, deterministic_next, deterministic_pairs);
    lua_setfield(L, base_library, "pairs");
    lua_setfield(L, base_library, "next");
}

}  // namespace quorlet::machine
