#include "machine/sandbox/traversal_records.hpp"

#include <algorithm>
#include <bit>

extern "C" {
#include <lauxlib.h>
}

#include "machine/sandbox/key_order.hpp"

namespace quorlet::machine {

namespace {

constexpr lua_Integer kRecordTable = 1;
constexpr lua_Integer kRecordIterator = 2;
constexpr lua_Integer kFirstKey = kRecordFirstKey;

// An iterator's progress: the index (from 0) of the key it returned last, -1
// before the first, `count` once it has ended; kUnused until pairs hands it
// out. An iterator that has ended, or was never handed out, may start again.
struct IteratorState {
    lua_Integer position;
    lua_Integer count;
    bool dense;
};

constexpr lua_Integer kUnused = -2;

constexpr int kTable = 1;
constexpr int kState = lua_upvalueindex(1);
constexpr int kRecord = lua_upvalueindex(2);

IteratorState* checked_state(lua_State* L) {
    if (lua_type(L, kTable) != LUA_TTABLE) luaL_checktype(L, kTable, LUA_TTABLE);
    return static_cast<IteratorState*>(lua_touserdata(L, kState));
}

int step_end(lua_State* L, IteratorState* state) {
    state->position = state->count;
    lua_pushnil(L);
    return 1;
}

// Upvalues: the state, the record.
int sorted_step(lua_State* L) {
    IteratorState* state = checked_state(L);
    for (lua_Integer index = state->position + 1; index < state->count; ++index) {
        if (push_entry_at(L, kRecord, index, kTable)) {
            state->position = index;
            return 2;
        }
    }
    return step_end(L, state);
}

// Upvalues: the state. The keys are 1..count.
int dense_step(lua_State* L) {
    IteratorState* state = checked_state(L);
    for (lua_Integer index = state->position + 1; index < state->count; ++index) {
        if (lua_rawgeti(L, kTable, index + 1) != LUA_TNIL) {
            state->position = index;
            lua_pushinteger(L, index + 1);
            lua_insert(L, -2);
            return 2;
        }
        lua_pop(L, 1);
    }
    return step_end(L, state);
}

// Makes a new iterator over the record at `record` and keeps it there.
void make_iterator(lua_State* L, int record, lua_Integer count, bool dense) {
    auto* state = static_cast<IteratorState*>(lua_newuserdatauv(L, sizeof(IteratorState), 0));
    *state = IteratorState{kUnused, count, dense};
    if (dense) {
        lua_pushcclosure(L, dense_step, 1);
    } else {
        lua_pushvalue(L, record);
        lua_pushcclosure(L, sorted_step, 2);
    }
    lua_rawseti(L, record, kRecordIterator);
}

// The state of the iterator on the stack top.
IteratorState* state_of(lua_State* L) {
    lua_getupvalue(L, -1, 1);
    auto* state = static_cast<IteratorState*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return state;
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

// Copies the keys of the table at `table` (at most `count`) into the record at
// `record` and sorts them; returns how many there were.
uint32_t fill_sorted_keys(lua_State* L, int table, int record, uint32_t count, StepMeter* meter) {
    uint32_t filled = 0;
    for (lua_pushnil(L); filled < count && lua_next(L, table) != 0;) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, record, kFirstKey + filled++);
    }
    lua_settop(L, record);
    auto* entries = static_cast<SortEntry*>(lua_newuserdatauv(L, sizeof(SortEntry) * filled, 0));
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
    return filled;
}

// Protected step: push_record for the table at 1 (StepMeter at 2, shape at 3).
int protected_record(lua_State* L) {
    auto* meter = static_cast<StepMeter*>(lua_touserdata(L, 2));
    auto* shape = static_cast<RecordShape*>(lua_touserdata(L, 3));
    lua_settop(L, 1);
    push_record(L, 1, meter, shape);
    return 1;
}

// Protected step: a new iterator over the record at 1, pushed.
int protected_iterator(lua_State* L) {
    lua_rawgeti(L, 1, kRecordIterator);
    IteratorState old = *state_of(L);
    make_iterator(L, 1, old.count, old.dense);
    take_iterator(L, 1);
    return 1;
}

// Runs `step` protected with the `arguments` values on the stack top, leaving
// its one result; false (nothing left) when memory ran out. Other errors
// propagate.
bool call_protected(lua_State* L, lua_CFunction step, int arguments) {
    lua_pushcfunction(L, step);
    lua_insert(L, -1 - arguments);
    int status = lua_pcall(L, arguments, 1, 0);
    if (status == LUA_OK) return true;
    if (status != LUA_ERRMEM) lua_error(L);
    lua_pop(L, 1);
    return false;
}

}  // namespace

void push_record(lua_State* L, int table, StepMeter* meter, RecordShape* shape) {
    table = lua_absindex(L, table);
    lua_tablechanged(L, table);  // the record shows the keys from here on
    uint32_t count = 0;
    bool dense = true;  // every key a positive integer no larger than the count
    lua_Integer largest = 0;
    for (lua_pushnil(L); lua_next(L, table) != 0; lua_pop(L, 1)) {
        meter->tick(1);
        ++count;
        if (dense && lua_isinteger(L, -2) && lua_tointeger(L, -2) > 0) {
            largest = std::max(largest, lua_tointeger(L, -2));
        } else {
            dense = false;
        }
    }
    dense = dense && largest == count;
    lua_createtable(L, dense ? 2 : static_cast<int>(count) + 2, 0);
    int record = lua_gettop(L);
    lua_pushvalue(L, table);
    lua_rawseti(L, record, kRecordTable);
    if (!dense) count = fill_sorted_keys(L, table, record, count, meter);
    make_iterator(L, record, count, dense);
    *shape = RecordShape{count, dense};
}

bool push_new_record(lua_State* L, int table, StepMeter* meter, RecordShape* shape) {
    lua_pushvalue(L, table);
    lua_pushlightuserdata(L, meter);
    lua_pushlightuserdata(L, shape);
    return call_protected(L, protected_record, 3);
}

RecordSearch search_record(lua_State* L, int record, lua_Integer count, int key) {
    key = lua_absindex(L, key);
    KeyRank rank = rank_key(L, key);
    lua_Integer low = 0;
    lua_Integer high = count;
    while (low < high) {  // keys [0, low) rank at or before `rank`, [high, count) after it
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
        present = lua_rawequal(L, -1, key) != 0;
        lua_pop(L, 1);
    }
    return {low, present};
}

bool take_iterator(lua_State* L, int record) {
    lua_rawgeti(L, record, kRecordIterator);
    IteratorState* state = state_of(L);
    if (state->position != kUnused && state->position < state->count) {
        lua_pop(L, 1);
        return false;
    }
    state->position = -1;
    return true;
}

bool push_renewed_iterator(lua_State* L, int record) {
    lua_pushvalue(L, record);
    return call_protected(L, protected_iterator, 1);
}

}  // namespace quorlet::machine
