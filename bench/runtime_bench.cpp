// What the sandbox costs Lua code: each workload runs as a plain Lua function
// in five settings, from a bare state to the full machine (limited allocator,
// count hook, installed API, a callback per frame), and the figures are
// million VM instructions per second (instructions counted by a hook in a
// separate run) and the overhead against the bare state.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "machine/runtime/lua_memory.hpp"
#include "machine/runtime/pico8_machine.hpp"

namespace {

using namespace quorlet::machine;

// Thread CPU time: the machine is shared, and time spent descheduled is not
// the code's cost.
double now_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Workload {
    const char* name;
    const char* code;  // defines _update, one unit of work
};

const Workload kWorkloads[] = {
    {"arithmetic loop",
     "function _update() local s = 0 for i = 1, 200000 do s = s + (i * 3) % 7 - (s >> 1) end result = s end"},
    {"function calls",
     "local function add(a, b) return a + b end\n"
     "function _update() local s = 0 for i = 1, 100000 do s = add(s, i) end result = s end"},
    {"table writes",
     "function _update() local t = {} for i = 1, 100000 do t[i % 256 + 1] = i end result = #t end"},
    {"allocation",
     "function _update() local keep for i = 1, 20000 do keep = {i, i + 1, x = i} end result = keep.x end"},
    {"strings",
     "function _update() local n = 0 for i = 1, 5000 do n = n + #(tostring(i) .. 'x') end result = n end"},
    {"table growth",
     "function _update() local a, h = {}, {} for i = 1, 20000 do a[i] = i h['k' .. i % 3000] = i end "
     "result = #a end"},
};

constexpr int kFrames = 20;
constexpr int kRepeats = 5;

// The byte-counting allocator over malloc that the arena replaced, kept as the
// yardstick for the arena's speed.
struct MallocMemory {
    size_t in_use = 0;
    size_t limit = kLuaMemoryLimit;
};

void* malloc_limited_allocate(void* ud, void* block, size_t old_size, size_t new_size) noexcept {
    auto* memory = static_cast<MallocMemory*>(ud);
    size_t held = block != nullptr ? old_size : 0;
    if (new_size == 0) {
        std::free(block);
        memory->in_use -= held;
        return nullptr;
    }
    if (new_size > held && (new_size > memory->limit || memory->in_use - held > memory->limit - new_size)) {
        return nullptr;
    }
    void* resized = std::realloc(block, new_size);
    if (resized == nullptr) return nullptr;
    memory->in_use = memory->in_use - held + new_size;
    return resized;
}

enum class Allocator { kBare, kMalloc, kArena };

uint64_t counted_instructions = 0;
void counting_hook(lua_State*, lua_Debug*) { counted_instructions += 1000; }

lua_State* plain_state(Allocator allocator, LuaMemory* memory, MallocMemory* malloc_memory) {
    lua_State* L = allocator == Allocator::kArena    ? lua_newstate(limited_allocate, memory)
                   : allocator == Allocator::kMalloc ? lua_newstate(malloc_limited_allocate, malloc_memory)
                                                     : luaL_newstate();
    luaL_openlibs(L);
    return L;
}

void load(lua_State* L, const char* code) {
    if (luaL_dostring(L, code) != LUA_OK) {
        std::fprintf(stderr, "load failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
}

void run_frames(lua_State* L) {
    for (int frame = 0; frame < kFrames; ++frame) {
        lua_getglobal(L, "_update");
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "frame failed: %s\n", lua_tostring(L, -1));
            std::exit(1);
        }
    }
}

// Best time of kRepeats for kFrames frames in a plain state.
double time_plain(const Workload& workload, Allocator allocator, bool hooked) {
    double best = 1e300;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        LuaMemory memory;
        memory.limit = kLuaMemoryLimit;
        MallocMemory malloc_memory;
        lua_State* L = plain_state(allocator, &memory, &malloc_memory);
        if (hooked) lua_sethook(L, [](lua_State*, lua_Debug*) {}, LUA_MASKCOUNT, 1000);
        load(L, workload.code);
        double start = now_ns();
        run_frames(L);
        best = std::min(best, now_ns() - start);
        lua_close(L);
    }
    return best;
}

double time_machine(const Workload& workload) {
    double best = 1e300;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        Cartridge cartridge;
        cartridge.code = workload.code;
        auto machine = create_machine(cartridge, 0, UINT64_MAX);
        if (!machine) {
            std::fprintf(stderr, "machine failed: %s\n", machine.error().message.c_str());
            std::exit(1);
        }
        double start = now_ns();
        for (int frame = 0; frame < kFrames; ++frame) {
            if (auto ran = machine->run_frame(); !ran) {
                std::fprintf(stderr, "frame failed: %s\n", ran.error().message.c_str());
                std::exit(1);
            }
        }
        best = std::min(best, now_ns() - start);
    }
    return best;
}

uint64_t instructions_of(const Workload& workload) {
    lua_State* L = plain_state(Allocator::kBare, nullptr, nullptr);
    load(L, workload.code);
    counted_instructions = 0;
    lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
    run_frames(L);
    lua_close(L);
    return counted_instructions;
}

}  // namespace

int main() {
    std::printf("%-16s %12s | %9s %9s %9s %9s %9s | %9s %9s %9s %9s   (M instr/s; overhead vs bare)\n",
                "workload", "instructions", "bare", "malloc", "arena", "hook", "machine", "malloc", "arena", "hook",
                "machine");
    for (const Workload& workload : kWorkloads) {
        double instructions = static_cast<double>(instructions_of(workload));
        double bare = time_plain(workload, Allocator::kBare, false);
        double malloc_limited = time_plain(workload, Allocator::kMalloc, false);
        double arena = time_plain(workload, Allocator::kArena, false);
        double hook = time_plain(workload, Allocator::kBare, true);
        double machine = time_machine(workload);
        auto rate = [&](double ns) { return instructions / ns * 1e3; };
        auto overhead = [&](double ns) { return (ns / bare - 1.0) * 100.0; };
        std::printf("%-16s %12.0f | %9.1f %9.1f %9.1f %9.1f %9.1f | %8.1f%% %8.1f%% %8.1f%% %8.1f%%\n",
                    workload.name, instructions, rate(bare), rate(malloc_limited), rate(arena), rate(hook),
                    rate(machine), overhead(malloc_limited), overhead(arena), overhead(hook), overhead(machine));
    }
    return 0;
}
