// Prints the probe cartridge's run, for the test that compares processes.
#include <cstdio>

#include "determinism_probe.hpp"

int main() {
    std::string out = quorlet::machine::determinism_testing::run_probe();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
