#include "machine/sandbox/traversal_cache.hpp"

extern "C" {
#include <lauxlib.h>
}

namespace quorlet::machine {

namespace {

// The upvalue table's entries.
constexpr lua_Integer kMadeNext = 1;
constexpr lua_Integer kMadeCache = 2;
constexpr lua_Integer kMadeFailed = 3;  // true: memory was too short for the cache

// pairs' iterator over a table that was empty when pairs was called, shared
// by all such loops as it holds no state.
int empty_step(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    return 1;
}

// Protected step: pushes a new cache, with next (at 1) among its user values.
int protected_cache(lua_State* L) {
    auto* cache = static_cast<TraversalCache*>(lua_newuserdatauv(L, sizeof(TraversalCache), 3));
    *cache = TraversalCache{};
    lua_createtable(L, kTraversalSlots, 0);  // full size: keeping a record allocates nothing
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setiuservalue(L, -2, kCachedRecords);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, kCachedNext);
    lua_pushboolean(L, true);  // an upvalue makes it a collectable closure, with an offset in the arena
    lua_pushcclosure(L, empty_step, 1);
    lua_setiuservalue(L, -2, kCachedEmptyIterator);
    return 1;
}

// Sets the records table's entry for `slot` to the value on the stack top,
// popped.
void set_slot_value(lua_State* L, int slot) {
    push_cached(L, kCachedRecords);
    lua_insert(L, -2);
    lua_rawseti(L, -2, slot + 1);
    lua_pop(L, 1);
}

int choose_slot(lua_State* L, TraversalCache* cache) {
    int slot = find_table(cache, lua_topointer(L, 1));
    if (slot >= 0) return slot;
    for (slot = 0; slot < kTraversalSlots; ++slot) {
        if (cache->slots[slot].table == nullptr) return slot;
    }
    for (;;) {
        slot = cache->hand;
        cache->hand = (slot + 1) % kTraversalSlots;
        if (!cache->slots[slot].recent) return slot;
        cache->slots[slot].recent = false;
    }
}

}  // namespace

void push_traversal_closures(lua_State* L, lua_CFunction next, lua_CFunction pairs) {
    lua_createtable(L, 8, 0);  // the size the upvalue always had
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, next, 1);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, kMadeNext);
    lua_rotate(L, -2, 1);  // next, upvalue
    lua_pushcclosure(L, pairs, 1);
}

// Makes the cache, or finds the one the other function made, and puts it in
// place of the upvalue.
TraversalCache* make_traversal_cache(lua_State* L, bool retry) {
    if (lua_rawgeti(L, kTraversalUpvalue, kMadeCache) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        lua_rawgeti(L, kTraversalUpvalue, kMadeFailed);
        bool failed = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (failed && !retry) return nullptr;
        lua_pushcfunction(L, protected_cache);
        lua_rawgeti(L, kTraversalUpvalue, kMadeNext);
        int status = lua_pcall(L, 1, 1, 0);
        lua_pushboolean(L, status != LUA_OK);
        lua_rawseti(L, kTraversalUpvalue, kMadeFailed);
        if (status != LUA_OK) {
            if (status != LUA_ERRMEM) lua_error(L);
            lua_pop(L, 1);
            return nullptr;
        }
        lua_pushvalue(L, -1);
        lua_rawseti(L, kTraversalUpvalue, kMadeCache);
    }
    auto* cache = static_cast<TraversalCache*>(lua_touserdata(L, -1));
    lua_replace(L, kTraversalUpvalue);
    return cache;
}

void push_next_function(lua_State* L) {
    if (lua_type(L, kTraversalUpvalue) == LUA_TUSERDATA) {
        push_cached(L, kCachedNext);
    } else {
        lua_rawgeti(L, kTraversalUpvalue, kMadeNext);
    }
}

int keep_slot(lua_State* L, TraversalCache* cache, const RecordShape& shape, SlotKind kind) {
    int slot = choose_slot(L, cache);
    lua_pushvalue(L, -1);
    set_slot_value(L, slot);
    cache->slots[slot] = TraversalSlot{lua_topointer(L, 1), shape.count, -1, 0, kind, true};
    cache->last = slot;
    return slot;
}

void forget_slot(lua_State* L, TraversalCache* cache, int slot) {
    cache->slots[slot].table = nullptr;
    lua_pushnil(L);
    set_slot_value(L, slot);
}

}  // namespace quorlet::machine
