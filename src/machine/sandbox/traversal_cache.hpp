// What next and pairs remember of the tables they walked lately: a few slots,
// each tying a table (by identity) to its record (traversal_records.hpp) or to
// what was learnt without one. A slot is forgotten once Lua marks its table as
// possibly having gained a key (lua_tablechanged), so a remembered record
// holds every live key of its table.
//
// The cache is a full userdata, made at the first traversal: making it with
// next and pairs would move every address the machine hands out after them.
// Until then their only upvalue is the table they were made with; each puts
// the cache in its place once it has one. The records are held weakly: a
// record, with the keys it holds, goes at the next collection unless a
// traversal in progress holds it, so the cache changes nothing the collector
// does to the cartridge's own objects.
//
// Every function here works on the table at stack index 1.
#pragma once

#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "machine/sandbox/traversal_records.hpp"

namespace quorlet::machine {

// Slots at once: nested and interleaved loops over up to this many tables
// find their records.
inline constexpr int kTraversalSlots = 16;

enum class SlotKind : uint8_t {
    kSorted,    // a record listing the keys
    kDense,     // a record of keys 1..count
    kScanned,   // next(t) scanned the table, unchanged since: make a record next time
    kScanning,  // no room for a record: each step scans, until this walk ends
};

inline bool has_record(SlotKind kind) { return kind == SlotKind::kSorted || kind == SlotKind::kDense; }

struct TraversalSlot {
    const void* table;     // the table's identity, meaningful while its record lives
    lua_Integer count;     // keys in the record
    lua_Integer position;  // the index of the key next returned last, or -1
    lua_Integer cleared;   // keys before this index were seen nil: so they stay until the table changes
    SlotKind kind;
    bool recent;           // looked up since the clock hand last passed
};

struct TraversalCache {
    TraversalSlot slots[kTraversalSlots];
    int hand;  // the next slot the clock considers for eviction
    int last;  // the slot found last, tried first
};

// next's and pairs' upvalue, and the cache's user values.
inline constexpr int kTraversalUpvalue = lua_upvalueindex(1);
inline constexpr int kCachedRecords = 1;  // weak; slot s's value at s + 1
inline constexpr int kCachedNext = 2;
inline constexpr int kCachedEmptyIterator = 3;  // pairs' iterator over an empty table

// Pushes next and pairs made of these functions, sharing their upvalue;
// allocates what making Lua's own next and pairs does.
void push_traversal_closures(lua_State* L, lua_CFunction next, lua_CFunction pairs);

// Makes the cache (see traversal_cache_of).
TraversalCache* make_traversal_cache(lua_State* L, bool retry);

// The cache of the running next or pairs; nullptr when memory was too short
// to make it, now, or before and `retry` is false.
inline TraversalCache* traversal_cache_of(lua_State* L, bool retry) {
    if (void* cache = lua_touserdata(L, kTraversalUpvalue)) return static_cast<TraversalCache*>(cache);
    return make_traversal_cache(L, retry);
}

// Pushes the cache's user value `which`; the cache must exist.
inline void push_cached(lua_State* L, int which) { lua_getiuservalue(L, kTraversalUpvalue, which); }

// Pushes next, whether or not the cache was made.
void push_next_function(lua_State* L);

inline int find_table(const TraversalCache* cache, const void* table) {
    if (cache->slots[cache->last].table == table) return cache->last;
    for (int slot = 0; slot < kTraversalSlots; ++slot) {
        if (cache->slots[slot].table == table) return slot;
    }
    return -1;
}

// The slot of the table at 1, with its record (or the table) pushed above
// the records table; or -1, nothing pushed (always, without a cache). What
// was learnt before the table last changed is forgotten; a scanning slot
// stays, as memory is short still.
inline int find_slot(lua_State* L, TraversalCache* cache) {
    if (cache == nullptr) return -1;
    int slot = find_table(cache, lua_topointer(L, 1));
    if (slot < 0) return -1;
    push_cached(L, kCachedRecords);
    if (lua_rawgeti(L, -1, slot + 1) == LUA_TNIL) {  // collected
        lua_pop(L, 2);
        cache->slots[slot].table = nullptr;
        return -1;
    }
    if (lua_tablechanged(L, 1) && cache->slots[slot].kind != SlotKind::kScanning) {
        cache->slots[slot].table = nullptr;
        lua_pushnil(L);
        lua_rawseti(L, -3, slot + 1);
        lua_pop(L, 2);
        return -1;
    }
    cache->slots[slot].recent = true;
    cache->last = slot;
    return slot;
}

// Keeps the value on the stack top (a record, or the table) for the table at
// 1, in its own slot, a free one, or the first the clock finds not looked up
// lately; allocates nothing. Returns the slot.
int keep_slot(lua_State* L, TraversalCache* cache, const RecordShape& shape, SlotKind kind);

void forget_slot(lua_State* L, TraversalCache* cache, int slot);

}  // namespace quorlet::machine
