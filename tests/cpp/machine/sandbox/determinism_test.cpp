// The same cartridge gives the same bytes in every machine and every process,
// although Lua seeds its string hashes from the clock and addresses and every
// process places its memory elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "determinism_probe.hpp"

namespace quorlet::machine {
namespace {

using determinism_testing::run_probe;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every "0x" in the text is followed by exactly eight hexadecimal digits: an
// arena offset or a library function's number, never a raw address.
void expect_only_stand_ins(const std::string& text) {
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
        size_t digits = 0;
        while (at + 2 + digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2 + digits]))) {
            ++digits;
        }
        EXPECT_EQ(digits, 8u) << text.substr(at, 24);
    }
}

TEST(Determinism, TheProbeShowsOrderedKeysAndNoAddresses) {
    std::string out = run_probe();
    std::vector<std::string> keys;
    for (int i = 1; i <= 40; ++i) keys.push_back("key" + std::to_string(i));
    std::sort(keys.begin(), keys.end());
    std::string by_next;
    std::string by_pairs;
    for (const std::string& key : keys) {
        by_next += (by_next.empty() ? "" : ",") + key;
        by_pairs += (by_pairs.empty() ? "" : " ") + key + "=" + key.substr(3);
    }
    EXPECT_TRUE(contains(out, by_pairs + "\n")) << out;
    EXPECT_TRUE(contains(out, by_next + "\n")) << out;
    // Positive integers, then the other integers, floats, strings, booleans,
    // library functions; objects last.
    EXPECT_TRUE(contains(out, "1=10 2=20 3=30 -1=negative 0=zero 2.5=float x=x false=no true=yes function: 0xf0"))
        << out;
    EXPECT_TRUE(contains(out, "frame error: PICO-8 _update failed: cartridge:42: boom")) << out;
    EXPECT_TRUE(contains(out, "in function 'bar'")) << out;  // the least of bar, baz and foo
    expect_only_stand_ins(out);
}

TEST(Determinism, TwoMachinesInOneProcessGiveTheSameBytes) {
    std::string first = run_probe();
    std::string second = run_probe();
    EXPECT_EQ(first, second);
}

std::string run_probe_process(const char* probe) {
    std::string command = std::string("'") + probe + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot start the probe";
    std::string out;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    int status = pclose(pipe);
    if (status != 0) out += "probe exit status " + std::to_string(status);
    return out;
}

TEST(Determinism, TwoProcessesGiveTheSameBytes) {
    const char* probe = std::getenv("QUORLET_DETERMINISM_PROBE");
    if (probe == nullptr) GTEST_SKIP() << "QUORLET_DETERMINISM_PROBE is not set";
    std::string first = run_probe_process(probe);
    std::string second = run_probe_process(probe);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, run_probe());
}

}  // namespace
}  // namespace quorlet::machine
