// The allocator of the machine's Lua state: it counts every byte the state
// holds and refuses growth beyond a limit, which Lua reports as a memory error
// inside whatever code asked for the memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlet::machine {

inline constexpr size_t kLuaMemoryLimit = 2097152;  // 2 MiB

// Extra room granted while an error message and its traceback are rendered, so
// an error raised close to the limit keeps its text.
inline constexpr size_t kErrorRenderingHeadroom = 65536;

struct LuaMemory {
    size_t in_use = 0;          // bytes currently held by the state
    size_t limit = SIZE_MAX;    // no limit until the state is built
    size_t headroom = 0;        // added to `limit` while an error is rendered
    bool refused = false;       // an allocation hit the limit since last cleared
};

// A lua_Alloc over malloc/realloc/free with `ud` pointing to a LuaMemory.
// Shrinking never fails, as Lua requires.
void* limited_allocate(void* ud, void* block, size_t old_size, size_t new_size) noexcept;

}  // namespace quorlet::machine
