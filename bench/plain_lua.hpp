// A Lua state alone, outside the machine, behind one interface for the builds
// of Lua in runtime_bench: the machine's (patched_lua.cpp), and two more
// compiled inside namespaces (namespaced_lua.cpp): stock Lua from the Debian
// tree, and a second copy of the machine's Lua.
#pragma once

#include <cstddef>
#include <cstdint>

using PlainAllocate = void* (*)(void* ud, void* block, size_t old_size, size_t new_size);

struct PlainLuaSetup {
    PlainAllocate allocate = nullptr;  // nullptr: Lua's own, over realloc and free
    void* allocator_data = nullptr;
    int hook_interval = 0;  // > 0: a count hook that does nothing, run every this many instructions
};

// Failures print Lua's message and end the process.
struct PlainLua {
    // A state with the standard libraries that has run `code`.
    void* (*open)(const PlainLuaSetup& setup, const char* code);
    // Calls the global function `function` `times` times.
    void (*call)(void* state, const char* function, int times);
    // The VM instructions those calls take, counted by a hook to the nearest
    // thousand; the state's own hook is put back afterwards.
    uint64_t (*count)(void* state, const char* function, int times);
    void (*close)(void* state);
};

extern const PlainLua kPatchedLua;   // the machine's Lua, lua_dep
extern const PlainLua kStockLua;     // third_party/lua/debian in namespace stock_lua
extern const PlainLua kPatchedCopy;  // third_party/lua/src in namespace patched_copy
