// Reading the PICO-8 fields out of a prepared configuration, in which the
// framework has already applied the defaults and bounds of the contract.
#pragma once

#include <cstdint>

#include "core/encoding/error.hpp"
#include "core/encoding/structured_value.hpp"
#include "machine/cartridge/cartridge.hpp"

namespace quorlet::bundle {

struct Pico8Configuration {
    std::uint32_t cycles_per_frame = 1;
    std::uint64_t instruction_budget = 0;
    std::uint64_t machine_seed = 0;
    std::uint32_t compatibility_level = 0;  // absent (schema 1.0.0) means 0

    friend bool operator==(const Pico8Configuration&, const Pico8Configuration&) = default;
};

// The value must be a map; `cycles_per_frame` is read and must be 1 before the
// other fields are read, then `instruction_budget`, `machine_seed` and, when
// present, `compatibility_level` (0 or 1). Unsigned and non-negative signed
// integers are accepted alike.
Result<Pico8Configuration> read_configuration(const StructuredValue& value);

// The `compatibility_level` field as it was asked for, before anything is
// validated: preparation decodes the artifact before it checks the
// configuration, and the level decides what the decoder admits. Anything but
// an integer 1 reads as 0.
std::uint64_t raw_compatibility_level(const StructuredValue& value);

// What the decoder admits at a compatibility level: level 1 also reads
// code-only ROMs.
machine::DecodeOptions decode_options(std::uint64_t compatibility_level);

}  // namespace quorlet::bundle
