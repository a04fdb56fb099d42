// Which machine a cartridge runs on. Level 0 is the documented headless
// subset, kept exactly as it is; level 1 reads the PICO-8 0.2 language
// natively and grows towards everything real cartridges use.
#pragma once

#include <cstdint>

namespace quorlet::machine {

enum class CompatibilityLevel : std::uint8_t {
    headless_subset = 0,
    pico8 = 1,  // as PICO-8 0.2 does: the cartridges people have
};

}  // namespace quorlet::machine
