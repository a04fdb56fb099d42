// Capturing and restoring a console: the machine put back runs on exactly as
// it did, its arena byte for byte, across coroutines, run(), callbacks that
// overrun a frame and errors.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "console/console_session.hpp"

namespace quorlet::console {
namespace {

std::vector<std::uint8_t> cartridge(const std::string& code) {
    const std::string text = "pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n" + code;
    return {text.begin(), text.end()};
}

const std::string kCoroutines = R"(
function counter(step)
  return cocreate(function() local n = 0 while true do n += step yield(n) end end)
end
workers = {counter(1)}
total = 0
while true do
  cls(total % 16)
  for w in all(workers) do local _, v = coresume(w) total += v end
  if btn(4) then add(workers, counter(#workers)) end
  t = {} for i = 1, total % 50 do t[i] = tostr(i) end
  flip()
end
)";

const std::string kRestarts = R"(
n = 0
function _update() n += 1 if n == 7 then run() end s = "" for i = 1, n do s = s .. i end end
function _draw() cls(n % 16) print(s, 0, 0, 7) end
)";

// Each cycle of the callbacks needs about two frames of the default budget.
const std::string kOverruns = R"(
n = 0
function _update() n += 1 for i = 1, 300000 do end end
function _draw() for i = 1, 300000 do end cls(n % 16) end
)";

const std::string kFails = "function _update() n = (n or 0) + 1 if n == 12 then error('boom') end end";

struct Moment {
    machine::MemoryImage memory;
    std::array<std::uint8_t, machine::kScreenPixels> screen;
    std::vector<std::byte> arena;
    std::uint64_t frame;
    ConsoleStatus status;
    friend bool operator==(const Moment&, const Moment&) = default;
};

std::vector<Moment> run_for(ConsoleSession& session, int frames) {
    std::vector<Moment> moments;
    for (int i = 0; i < frames; ++i) {
        if (session.status() == ConsoleStatus::running) {
            EXPECT_TRUE(session.step(static_cast<std::uint16_t>((session.frame() * 7) & 0x3F), 1));
        }
        ConsoleSnapshot snapshot;
        session.capture(snapshot);
        moments.push_back(
            {session.memory(), session.screen(), snapshot.machine.arena.low, session.frame(), session.status()});
    }
    return moments;
}

class ConsoleRestore : public testing::TestWithParam<std::string> {};

TEST_P(ConsoleRestore, ReplaysByteForByte) {
    const std::vector<std::uint8_t> bytes = cartridge(GetParam());
    auto session = ConsoleSession::create(bytes, {});
    ASSERT_TRUE(session) << session.error().message;
    run_for(**session, 5);
    ConsoleSnapshot snapshot;
    (*session)->capture(snapshot);
    // The Lua state and the program's coroutine live in the arena the snapshot copies.
    const auto* base = reinterpret_cast<const std::byte*>(snapshot.machine.arena.base);
    const auto* lua = reinterpret_cast<const std::byte*>(snapshot.machine.moment.lua);
    EXPECT_TRUE(lua > base && lua < base + snapshot.machine.arena.low.size());
    if (snapshot.machine.moment.program != nullptr) {
        const auto* program = reinterpret_cast<const std::byte*>(snapshot.machine.moment.program);
        EXPECT_TRUE(program > base && program < base + snapshot.machine.arena.low.size());
    }
    const std::vector<Moment> first = run_for(**session, 20);
    ASSERT_TRUE((*session)->restore(snapshot));
    EXPECT_EQ((*session)->frame(), snapshot.machine.moment.state.frame);
    const std::vector<Moment> second = run_for(**session, 20);
    EXPECT_TRUE(first == second);
}

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleRestore, testing::Values(kCoroutines, kRestarts, kOverruns, kFails));

TEST(ConsoleRestore, RefusesAnotherConsolesSnapshot) {
    const std::vector<std::uint8_t> bytes = cartridge(kRestarts);
    auto one = ConsoleSession::create(bytes, {});
    auto other = ConsoleSession::create(bytes, {});
    ASSERT_TRUE(one && other);
    ConsoleSnapshot snapshot;
    (*one)->capture(snapshot);
    EXPECT_FALSE((*other)->restore(snapshot));
}

}  // namespace
}  // namespace quorlet::console
