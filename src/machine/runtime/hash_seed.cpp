#include "machine/runtime/hash_seed.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "machine/runtime/lua_memory.hpp"

namespace quorlet::machine {

namespace {

// Lua 5.4's private layout on LP64 (lstate.h, lobject.h), as far as it is used
// here. lua_State: {next, tt, marked, status, allowhook, nci, top, l_G, ...}.
constexpr size_t kStateGlobalOffset = 24;
// global_State: {frealloc, ud, totalbytes, GCdebt, GCestimate, lastatomic,
// strt {hash, nuse, size}, l_registry, nilvalue, seed, ...}.
constexpr size_t kGlobalAllocatorOffset = 0;
constexpr size_t kGlobalUserDataOffset = 8;
constexpr size_t kStringTableHashOffset = 48;
constexpr size_t kStringTableUsedOffset = 56;
constexpr size_t kStringTableSizeOffset = 60;
constexpr size_t kRegistryValueOffset = 64;
constexpr size_t kRegistryTagOffset = 72;
constexpr size_t kNilValueTagOffset = 88;
constexpr size_t kSeedOffset = 96;
constexpr size_t kGlobalExtent = 100;
// TString: {next, tt, marked, extra, shrlen, hash, u {lnglen | hnext}, contents}.
constexpr size_t kStringTagOffset = 8;
constexpr size_t kStringShortLengthOffset = 11;
constexpr size_t kStringHashOffset = 12;
constexpr size_t kStringChainOffset = 16;
constexpr size_t kStringContentsOffset = 24;
constexpr uint8_t kShortStringTag = 0x04 | (0 << 4);  // LUA_VSHRSTR
constexpr uint8_t kCollectableTableTag = 0x05 | (1 << 6);  // LUA_VTABLE, collectable

template <typename T>
T read(const std::byte* base, size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

template <typename T>
void write(std::byte* base, size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// Lua 5.4's luaS_hash.
uint32_t lua_string_hash(const char* text, size_t length, uint32_t seed) {
    uint32_t h = seed ^ static_cast<uint32_t>(length);
    for (; length > 0; --length) h ^= (h << 5) + (h >> 2) + static_cast<uint8_t>(text[length - 1]);
    return h;
}

std::string_view contents(const std::byte* string) {
    return {reinterpret_cast<const char*>(string + kStringContentsOffset),
            read<uint8_t>(string, kStringShortLengthOffset)};
}

struct StringTable {
    std::byte** buckets;
    int used;
    int size;
};

// The global record of `L`, once every field read below is confirmed.
std::byte* confirmed_global_record(lua_State* L, const LuaArena& arena, void* memory) {
    auto* state = reinterpret_cast<std::byte*>(L);
    auto* global = read<std::byte*>(state, kStateGlobalOffset);
    if (!arena.contains(global) || !arena.contains(global + kGlobalExtent)) return nullptr;
    if (read<lua_Alloc>(global, kGlobalAllocatorOffset) != limited_allocate) return nullptr;
    if (read<void*>(global, kGlobalUserDataOffset) != memory) return nullptr;
    if (read<const void*>(global, kRegistryValueOffset) != lua_topointer(L, LUA_REGISTRYINDEX)) return nullptr;
    if (read<uint8_t>(global, kRegistryTagOffset) != kCollectableTableTag) return nullptr;
    if (read<uint8_t>(global, kNilValueTagOffset) != 0) return nullptr;  // a complete state
    return global;
}

StringTable string_table(const std::byte* global) {
    return {read<std::byte**>(global, kStringTableHashOffset), read<int>(global, kStringTableUsedOffset),
            read<int>(global, kStringTableSizeOffset)};
}

// Every interned string, walked through the buckets; empty if anything in the
// table does not look as expected.
std::vector<std::byte*> interned_strings(const StringTable& table, const LuaArena& arena) {
    std::vector<std::byte*> strings;
    if (table.size <= 0 || (table.size & (table.size - 1)) != 0 || table.used <= 0 || table.used > table.size ||
        !arena.contains(table.buckets) || !arena.contains(table.buckets + table.size - 1)) {
        return {};
    }
    for (int bucket = 0; bucket < table.size; ++bucket) {
        for (std::byte* s = table.buckets[bucket]; s != nullptr; s = read<std::byte*>(s, kStringChainOffset)) {
            if (!arena.contains(s) || read<uint8_t>(s, kStringTagOffset) != kShortStringTag ||
                static_cast<int>(strings.size()) >= table.used) {
                return {};
            }
            strings.push_back(s);
        }
    }
    if (static_cast<int>(strings.size()) != table.used) return {};
    return strings;
}

// Whether `seed` and the layout agree with a string Lua interned itself: its
// stored hash and its bucket.
bool seed_confirmed(lua_State* L, const StringTable& table, uint32_t seed) {
    lua_pushliteral(L, "__index");  // a metamethod name: interned already
    const auto* string = static_cast<const std::byte*>(lua_topointer(L, -1));
    lua_pop(L, 1);
    if (contents(string) != "__index") return false;
    uint32_t hash = read<uint32_t>(string, kStringHashOffset);
    if (hash != lua_string_hash("__index", 7, seed)) return false;
    for (const std::byte* s = table.buckets[hash & (table.size - 1)]; s != nullptr;
         s = read<const std::byte*>(s, kStringChainOffset)) {
        if (s == string) return true;
    }
    return false;
}

}  // namespace

bool fix_hash_seed(lua_State* L) {
    void* ud = nullptr;
    if (lua_getallocf(L, &ud) != limited_allocate || ud == nullptr) return false;
    const LuaArena& arena = static_cast<LuaMemory*>(ud)->arena;
    std::byte* global = confirmed_global_record(L, arena, ud);
    if (global == nullptr) return false;
    StringTable table = string_table(global);
    std::vector<std::byte*> strings = interned_strings(table, arena);
    if (strings.empty() || !seed_confirmed(L, table, read<uint32_t>(global, kSeedOffset))) return false;

    // Rehash every string and rebuild the buckets, in an order of their own.
    std::sort(strings.begin(), strings.end(),
              [](const std::byte* a, const std::byte* b) { return contents(a) < contents(b); });
    std::fill(table.buckets, table.buckets + table.size, nullptr);
    for (std::byte* s : strings) {
        std::string_view text = contents(s);
        uint32_t hash = lua_string_hash(text.data(), text.size(), kFixedHashSeed);
        write(s, kStringHashOffset, hash);
        std::byte*& head = table.buckets[hash & (table.size - 1)];
        write(s, kStringChainOffset, head);
        head = s;
    }
    write(global, kSeedOffset, kFixedHashSeed);
    return seed_confirmed(L, table, kFixedHashSeed);
}

}  // namespace quorlet::machine
