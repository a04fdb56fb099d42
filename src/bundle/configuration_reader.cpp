#include "bundle/configuration_reader.hpp"

#include <string>
#include <string_view>

namespace quorlet::bundle {
namespace {

Result<std::uint64_t> read_integer(const StructuredMap& map, std::string_view field) {
    const StructuredValue* value = map.find(field);
    if (value != nullptr) {
        if (const std::uint64_t* unsigned_value = value->as_unsigned()) return *unsigned_value;
        if (const std::int64_t* signed_value = value->as_signed()) {
            if (*signed_value < 0) {
                return fail("PICO-8 configuration field " + std::string(field) + " must be non-negative");
            }
            return static_cast<std::uint64_t>(*signed_value);
        }
    }
    return fail("PICO-8 configuration field " + std::string(field) + " must be an integer");
}

}  // namespace

Result<Pico8Configuration> read_configuration(const StructuredValue& value) {
    const StructuredMap* map = value.as_map();
    if (map == nullptr) return fail("PICO-8 machine configuration must be a map");
    auto cycles = read_integer(*map, "cycles_per_frame");
    if (!cycles) return std::unexpected(std::move(cycles.error()));
    if (*cycles != 1) return fail("PICO-8 requires cycles_per_frame=1");
    auto budget = read_integer(*map, "instruction_budget");
    if (!budget) return std::unexpected(std::move(budget.error()));
    auto seed = read_integer(*map, "machine_seed");
    if (!seed) return std::unexpected(std::move(seed.error()));
    std::uint64_t level = 0;
    if (map->find("compatibility_level") != nullptr) {
        auto read = read_integer(*map, "compatibility_level");
        if (!read) return std::unexpected(std::move(read.error()));
        if (*read > 1) return fail("PICO-8 requires compatibility_level 0 or 1");
        level = *read;
    }
    return Pico8Configuration{1, *budget, *seed, static_cast<std::uint32_t>(level)};
}

std::uint64_t raw_compatibility_level(const StructuredValue& value) {
    const StructuredMap* map = value.as_map();
    const StructuredValue* level = map == nullptr ? nullptr : map->find("compatibility_level");
    if (level == nullptr) return 0;
    if (const std::uint64_t* unsigned_value = level->as_unsigned()) return *unsigned_value == 1 ? 1 : 0;
    if (const std::int64_t* signed_value = level->as_signed()) return *signed_value == 1 ? 1 : 0;
    return 0;
}

machine::DecodeOptions decode_options(std::uint64_t compatibility_level) {
    return {.code_only_rom = compatibility_level == 1};
}

}  // namespace quorlet::bundle
