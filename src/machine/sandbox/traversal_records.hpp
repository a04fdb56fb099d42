// Records of a table's keys in the order of key_order.hpp, and pairs'
// iterators over them. A record is a Lua table: the table it describes, the
// iterator pairs hands out next, then, unless the keys were exactly 1..n, the
// keys in order. An iterator walks the keys the record holds, reading each
// one's current value from the table it is called with and skipping nil ones.
#pragma once

#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "machine/sandbox/step_meter.hpp"

namespace quorlet::machine {

// Table slots looked at (lua_tablecount) per step charged to the budget.
inline constexpr lua_Unsigned kSlotsPerStep = 8;

struct RecordShape {
    lua_Integer count;  // keys in the record
    bool dense;         // the keys were exactly 1..count, which it does not list
};

// Pushes a record of the table at `table` with a free iterator; the scan and
// the sort are charged to `meter`. Raises memory and budget errors.
void push_record(lua_State* L, int table, StepMeter* meter, RecordShape* shape);

// push_record, except that running out of memory returns false (nothing
// pushed) instead of raising.
bool push_new_record(lua_State* L, int table, StepMeter* meter, RecordShape* shape);

// Where a sorted record's keys start.
inline constexpr lua_Integer kRecordFirstKey = 3;

// Pushes the key at `index` (from 0) of the sorted record at `record`.
inline void push_key_at(lua_State* L, int record, lua_Integer index) {
    lua_rawgeti(L, record, kRecordFirstKey + index);
}

// Pushes that key and its value in the table at `table` (an absolute index)
// and returns true, or pushes nothing and returns false when the value is nil.
inline bool push_entry_at(lua_State* L, int record, lua_Integer index, int table) {
    lua_rawgeti(L, record, kRecordFirstKey + index);
    lua_pushvalue(L, -1);
    if (lua_rawget(L, table) != LUA_TNIL) return true;
    lua_pop(L, 2);
    return false;
}

// Where the value at `key` falls in the sorted record of `count` keys: the
// index of the first key ranked after it, and whether the key before that is
// the key itself.
struct RecordSearch {
    lua_Integer after;
    bool present;
};
RecordSearch search_record(lua_State* L, int record, lua_Integer count, int key);

// Pushes the record's iterator and returns true when no loop is using it (it
// starts afresh), else pushes nothing and returns false.
bool take_iterator(lua_State* L, int record);

// Pushes a new iterator over the record, kept in it in place of the busy one;
// false (nothing pushed) when memory ran out.
bool push_renewed_iterator(lua_State* L, int record);

}  // namespace quorlet::machine
