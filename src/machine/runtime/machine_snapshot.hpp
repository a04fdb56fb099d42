// A machine at one moment, held in memory for putting the same machine back:
// the Lua heap as its arena holds it (the state, its coroutines and every
// object), the allocator's and the memory limit's bookkeeping, and the
// machine's moment (machine_moment.hpp). Only the machine that made a
// snapshot can take it back, since the heap holds that machine's addresses.
//
// Nothing else needs keeping: lua_newstate takes the state itself from the
// arena, and what Lua refers to outside it is either restored in place (the
// MachineState, the budget and the LuaMemory, which stay where they are for
// the machine's life) or never changes (the API table, the registry keys,
// which are addresses of statics). Scratch buffers of the API functions hold
// nothing from one call to the next.
#pragma once

#include <cstddef>

#include "machine/runtime/machine_moment.hpp"
#include "machine/state/lua_arena.hpp"
#include "machine/state/lua_memory.hpp"

namespace quorlet::machine {

struct MachineSnapshot {
    const void* owner = nullptr;  // the LuaMemory of the machine that made it
    LuaArena::Image arena;
    LuaAccount lua_account;
    MachineMoment moment;

    // Bytes held, the arena image being most of it.
    size_t size() const;
};

}  // namespace quorlet::machine
