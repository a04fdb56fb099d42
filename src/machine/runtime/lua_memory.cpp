#include "machine/runtime/lua_memory.hpp"

#include <cstdlib>

namespace quorlet::machine {

void* limited_allocate(void* ud, void* block, size_t old_size, size_t new_size) noexcept {
    auto* memory = static_cast<LuaMemory*>(ud);
    // Without a block, `old_size` is a type tag, not a size.
    size_t held = block != nullptr ? old_size : 0;
    if (new_size == 0) {
        std::free(block);
        memory->in_use -= held;
        return nullptr;
    }
    if (new_size > held) {
        size_t allowed = memory->limit + memory->headroom;
        if (allowed < memory->limit) allowed = SIZE_MAX;
        size_t others = memory->in_use - held;
        if (new_size > allowed || others > allowed - new_size) {
            memory->refused = true;
            return nullptr;
        }
    }
    void* resized = std::realloc(block, new_size);
    if (resized == nullptr) return nullptr;
    memory->in_use = memory->in_use - held + new_size;
    return resized;
}

}  // namespace quorlet::machine
