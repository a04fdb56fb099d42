// Through a whole machine: the hardened functions are the ones cartridges
// reach, ordinary calls work, and runaway calls fail the frame with the
// budget error instead of hanging it.
#include <gtest/gtest.h>

#include <string>

#include "machine/runtime/pico8_machine.hpp"

namespace quorlet::machine {
namespace {

Result<Pico8Machine> machine_running(const std::string& update_body, uint64_t budget = 10'000'000) {
    Cartridge cartridge;
    cartridge.code = "k = 0 function _update() k = k + 1 if k == 1 then " + update_body + " end end";
    return create_machine(cartridge, 0, budget);
}

TEST(MachineRunaways, RunawayLibraryCallsFailTheFrameWithTheBudgetError) {
    const char* runaways[] = {
        "string.rep('', 1e12)",
        "table.move({}, 1, 1e12, 2)",
        "local a, b = ('a'):rep(20000):find(('a-'):rep(6) .. 'b')",
        "local a = ('a'):rep(1e5):find(('a'):rep(5e4) .. 'b', 1, true)",
        "table.insert(setmetatable({}, {__len = function() return 1000000000000 end}), 1, 'x')",
    };
    for (const char* runaway : runaways) {
        auto machine = machine_running(runaway);
        ASSERT_TRUE(machine) << runaway << ": " << machine.error().message;
        auto frame = machine->run_frame();
        ASSERT_FALSE(frame) << runaway;
        EXPECT_TRUE(frame.error().message.starts_with("PICO-8 _update failed: ")) << frame.error().message;
        EXPECT_NE(frame.error().message.find(kBudgetExhausted), std::string::npos) << frame.error().message;
        EXPECT_TRUE(machine->run_frame()) << runaway;
    }
}

TEST(MachineRunaways, OrdinaryLibraryCallsWork) {
    auto machine = machine_running(
        "local s = ('a,b,c'):gsub(',', ';') "
        "local t = {3, 1, 2} table.sort(t) "
        "assert(s == 'a;b;c' and table.concat(t) == '123' and ('x'):rep(3) == 'xxx') "
        "assert(select(2, ('key=1'):find('(%w+)=')) == 4)",
        1000);
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_TRUE(machine->run_frame());
}

}  // namespace
}  // namespace quorlet::machine
