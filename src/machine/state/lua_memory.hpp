// The allocator of the machine's Lua state: it serves every block from the
// state's own arena, counts every byte the state holds and refuses growth
// beyond a limit, which Lua reports as a memory error inside whatever code
// asked for the memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/state/lua_arena.hpp"

struct lua_State;

namespace quorlet::machine {

inline constexpr size_t kLuaMemoryLimit = 2097152;  // 2 MiB

// Extra room granted while an error message and its traceback are rendered, so
// an error raised close to the limit keeps its text.
inline constexpr size_t kErrorRenderingHeadroom = 65536;

// The allocator's bookkeeping, apart from the blocks: a snapshot copies it
// whole beside the arena's image.
struct LuaAccount {
    size_t in_use = 0;        // bytes currently held by the state
    size_t limit = SIZE_MAX;  // no limit until the state is built
    size_t headroom = 0;      // added to `limit` while an error is rendered
    bool refused = false;     // an allocation hit the limit since last cleared
};

struct LuaMemory : LuaAccount {
    LuaArena arena;  // where every block of the state lives
};

// A lua_Alloc over the arena of the LuaMemory `ud` points to. Shrinking never
// fails, as Lua requires.
void* limited_allocate(void* ud, void* block, size_t old_size, size_t new_size) noexcept;

// The arena of a state made with limited_allocate; nullptr for any other state.
const LuaArena* arena_of(lua_State* L);

}  // namespace quorlet::machine
