// What the machine costs Lua code, against a bare VM built from the same
// sources. Each workload runs as a plain Lua function in seven settings:
//   stock          stock Lua (Debian's patches only), Lua's allocator, no hook:
//                  the bare VM
//   stock+hook     the same with a count hook that does nothing, every 1000
//                  instructions; stock Lua traps every instruction to count
//   patched        the machine's Lua (the countdown in the loop), Lua's
//                  allocator, no hook
//   patched+hook   the same with that count hook
//   patched+arena  the machine's Lua over limited_allocate, no hook
//   machine        create_machine and run_frame: arena, count hook, sandbox, API
//   patched copy   the machine's Lua compiled a second time, inside a namespace
//                  as stock Lua is: the two builds of the same sources differ
//                  only in where the code lands, which moves the figures too
// A round times every setting of every workload once, after one untimed frame,
// in an order that rotates from round to round. The figures are medians over
// the rounds: million VM instructions per second, and each cost as the median
// of the per-round ratios of the two settings that differ by it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <time.h>

extern "C" {
#include <lua.h>
}

#include "machine/state/budget.hpp"
#include "machine/state/lua_memory.hpp"
#include "machine/runtime/pico8_machine.hpp"
#include "plain_lua.hpp"

namespace quorlet::machine {

// The friend the tests use; here it lends the machine's state, whose budget
// shows how many instructions the machine ran.
struct Pico8MachineTestAccess {
    static lua_State* lua(Pico8Machine& machine) { return machine.moment_->lua; }
};

}  // namespace quorlet::machine

namespace {

using namespace quorlet::machine;

// Thread processor time: the machine is shared, and time spent descheduled is
// not the code's cost.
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
    {"arithmetic",
     "function _update() local s = 0 for i = 1, 200000 do s = s + (i * 3) % 7 - (s >> 1) end result = s end"},
    {"calls",
     "local function add(a, b) return a + b end\n"
     "function _update() local s = 0 for i = 1, 100000 do s = add(s, i) end result = s end"},
    {"table writes", "function _update() local t = {} for i = 1, 100000 do t[i % 256 + 1] = i end result = #t end"},
    {"allocation",
     "function _update() local keep for i = 1, 20000 do keep = {i, i + 1, x = i} end result = keep.x end"},
    {"strings", "function _update() local n = 0 for i = 1, 5000 do n = n + #(tostring(i) .. 'x') end result = n end"},
    {"table growth",
     "function _update() local a, h = {}, {} for i = 1, 20000 do a[i] = i h['k' .. i % 3000] = i end "
     "result = #a end"},
};
constexpr size_t kWorkloadCount = std::size(kWorkloads);

constexpr int kFrames = 20;
constexpr int kRounds = 11;
constexpr int kHookInterval = 1000;

enum Setting { kStock, kStockHook, kPatched, kPatchedHook, kPatchedArena, kMachine, kCopy, kSettingCount };
const char* const kSettingNames[kSettingCount] = {"stock",       "stock+hook", "patched", "patch+hook",
                                                  "patch+arena", "machine",    "copy"};

[[noreturn]] void fail(const char* what, const std::string& message) {
    std::fprintf(stderr, "%s failed: %s\n", what, message.c_str());
    std::exit(1);
}

Pico8Machine make_machine(const Workload& workload) {
    Cartridge cartridge;
    cartridge.code = workload.code;
    auto machine = create_machine(cartridge, 0, UINT64_MAX);
    if (!machine) fail("create_machine", machine.error().message);
    return std::move(*machine);
}

// The budget a frame spent: the instructions it ran, to the hook's interval.
uint64_t run_machine_frame(Pico8Machine& machine) {
    if (auto ran = machine.run_frame(); !ran) fail("run_frame", ran.error().message);
    return UINT64_MAX - static_cast<uint64_t>(budget_of(Pico8MachineTestAccess::lua(machine))->remaining);
}

double time_machine(const Workload& workload) {
    Pico8Machine machine = make_machine(workload);
    run_machine_frame(machine);
    double start = now_ns();
    for (int frame = 0; frame < kFrames; ++frame) run_machine_frame(machine);
    return now_ns() - start;
}

double time_plain(const PlainLua& lua, const PlainLuaSetup& setup, const Workload& workload) {
    void* state = lua.open(setup, workload.code);
    lua.call(state, "_update", 1);
    double start = now_ns();
    lua.call(state, "_update", kFrames);
    double elapsed = now_ns() - start;
    lua.close(state);
    return elapsed;
}

double time_setting(Setting setting, const Workload& workload) {
    switch (setting) {
        case kStock: return time_plain(kStockLua, {}, workload);
        case kStockHook: return time_plain(kStockLua, {.hook_interval = kHookInterval}, workload);
        case kPatched: return time_plain(kPatchedLua, {}, workload);
        case kPatchedHook: return time_plain(kPatchedLua, {.hook_interval = kHookInterval}, workload);
        case kPatchedArena: {
            auto memory = std::make_unique<LuaMemory>();
            memory->limit = kLuaMemoryLimit;
            return time_plain(kPatchedLua, {.allocate = limited_allocate, .allocator_data = memory.get()}, workload);
        }
        case kMachine: return time_machine(workload);
        case kCopy: return time_plain(kPatchedCopy, {}, workload);
        case kSettingCount: break;
    }
    std::abort();
}

// Instructions of kFrames frames after the first, counted by stock Lua's count
// hook and by the machine's budget: a check that the machine runs the same code
// and that its countdown counts what stock Lua counts.
struct Instructions {
    uint64_t stock = 0;
    uint64_t machine = 0;
};

Instructions instructions_of(const Workload& workload) {
    Instructions counted;
    void* state = kStockLua.open({}, workload.code);
    kStockLua.call(state, "_update", 1);
    counted.stock = kStockLua.count(state, "_update", kFrames);
    kStockLua.close(state);
    Pico8Machine machine = make_machine(workload);
    run_machine_frame(machine);
    for (int frame = 0; frame < kFrames; ++frame) counted.machine += run_machine_frame(machine);
    return counted;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

using Samples = std::array<std::vector<double>, kSettingCount>;  // ns per round

// Percent by which `setting` is slower than `baseline`, median over rounds.
double overhead(const Samples& samples, Setting setting, Setting baseline) {
    std::vector<double> ratios;
    for (size_t round = 0; round < samples[setting].size(); ++round) {
        ratios.push_back(samples[setting][round] / samples[baseline][round]);
    }
    return (median(ratios) - 1.0) * 100.0;
}

}  // namespace

int main() {
    std::array<Instructions, kWorkloadCount> instructions;
    for (size_t w = 0; w < kWorkloadCount; ++w) instructions[w] = instructions_of(kWorkloads[w]);

    std::array<Samples, kWorkloadCount> samples;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t w = 0; w < kWorkloadCount; ++w) {
            for (int i = 0; i < kSettingCount; ++i) {
                auto setting = static_cast<Setting>((i + round) % kSettingCount);
                samples[w][setting].push_back(time_setting(setting, kWorkloads[w]));
            }
        }
    }

    std::printf("runtime_bench: %d frames per setting, %d rounds, thread processor time, medians\n\n", kFrames,
                kRounds);
    std::printf("%-12s %6s %7s |", "M instr/s", "instr", "check");
    for (const char* name : kSettingNames) std::printf(" %11s", name);
    std::printf("\n");
    for (size_t w = 0; w < kWorkloadCount; ++w) {
        double counted = static_cast<double>(instructions[w].stock);
        double machine = static_cast<double>(instructions[w].machine);
        std::printf("%-12s %5.2fM %+6.1f%% |", kWorkloads[w].name, counted / kFrames / 1e6,
                    (machine / counted - 1.0) * 100.0);
        for (size_t s = 0; s < kSettingCount; ++s) std::printf(" %11.1f", counted / median(samples[w][s]) * 1e3);
        std::printf("\n");
    }
    std::printf(
        "  instr: VM instructions per frame (stock's count hook)   check: the machine's count against it\n"
        "  stock: Debian's Lua   patched: the machine's Lua (with the countdown)   copy: patched built twice\n\n");

    std::printf("%-12s %10s %10s %10s %10s %10s %10s\n", "overhead", "machine", "patch", "countdown", "arena",
                "stock hook", "copy");
    for (size_t w = 0; w < kWorkloadCount; ++w) {
        const Samples& s = samples[w];
        std::printf("%-12s %9.1f%% %9.1f%% %9.1f%% %9.1f%% %9.1f%% %9.1f%%\n", kWorkloads[w].name,
                    overhead(s, kMachine, kStock), overhead(s, kPatched, kStock), overhead(s, kPatchedHook, kPatched),
                    overhead(s, kPatchedArena, kPatched), overhead(s, kStockHook, kStock),
                    overhead(s, kCopy, kPatched));
    }
    std::printf(
        "  machine: machine vs stock   patch: patched vs stock, no hook (the countdown runs hook or not)\n"
        "  countdown: patch+hook vs patched   arena: patch+arena vs patched\n"
        "  stock hook: stock+hook vs stock, every instruction trapped (before the countdown)\n"
        "  copy: copy vs patched, the same sources built twice: where the code lands moves figures too\n");
    return 0;
}
