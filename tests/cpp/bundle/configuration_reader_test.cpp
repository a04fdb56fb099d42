// Reading cycles_per_frame, instruction_budget, machine_seed and
// compatibility_level out of a configuration value.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bundle/configuration_reader.hpp"
#include "bundle/contract.hpp"
#include "core/records/configuration.hpp"

namespace quorlet::bundle {
namespace {

StructuredValue u(std::uint64_t value) { return StructuredValue::unsigned_integer(value); }
StructuredValue s(std::int64_t value) { return StructuredValue::signed_integer(value); }

StructuredValue configuration(StructuredValue cycles, StructuredValue budget, StructuredValue seed,
                              StructuredValue level = {}) {
    StructuredMap map;
    if (!level.is_null()) map.insert_or_assign("compatibility_level", std::move(level));
    if (!cycles.is_null()) map.insert_or_assign("cycles_per_frame", std::move(cycles));
    if (!budget.is_null()) map.insert_or_assign("instruction_budget", std::move(budget));
    if (!seed.is_null()) map.insert_or_assign("machine_seed", std::move(seed));
    return StructuredValue::map(std::move(map));
}

TEST(ConfigurationReader, ReadsTheDefaults) {
    const auto& pico8 = contract();
    ASSERT_TRUE(pico8.has_value());
    auto defaults = default_configuration(pico8->configuration_schema);
    ASSERT_TRUE(defaults.has_value());
    auto prepared = prepare_configuration(*defaults, pico8->configuration_schema);
    ASSERT_TRUE(prepared.has_value());
    auto read = read_configuration(prepared->value);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, (Pico8Configuration{1, 500000, 0}));
}

TEST(ConfigurationReader, TheCompatibilitySchemaDefaultsToLevelZero) {
    const auto& pico8 = contract();
    ASSERT_TRUE(pico8.has_value());
    const ConfigurationSchema& declaration = pico8->compatibility_configuration_schema;
    EXPECT_EQ(to_string(declaration.schema), "pico8.machine_configuration 1.1.0");
    auto defaults = default_configuration(declaration);
    ASSERT_TRUE(defaults.has_value());
    auto prepared = prepare_configuration(*defaults, declaration);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    auto read = read_configuration(prepared->value);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, (Pico8Configuration{1, 500000, 0, 0}));
}

TEST(ConfigurationReader, ARequestPicksTheDeclarationOfItsVersion) {
    const auto& pico8 = contract();
    ASSERT_TRUE(pico8.has_value());
    const SchemaRef declared = pico8->configuration_schema.schema;
    const SchemaRef level = pico8->compatibility_configuration_schema.schema;
    EXPECT_EQ(&configuration_schema_for(*pico8, declared), &pico8->configuration_schema);
    EXPECT_EQ(&configuration_schema_for(*pico8, level), &pico8->compatibility_configuration_schema);
    EXPECT_EQ(&configuration_schema_for(*pico8, SchemaRef{declared.id, {1, 2, 0}}), &pico8->configuration_schema);
    EXPECT_EQ(&configuration_schema_for(*pico8, SchemaRef{"other", level.version}), &pico8->configuration_schema);
}

TEST(ConfigurationReader, Cases) {
    struct Case {
        const char* name;
        StructuredValue value;
        std::optional<Pico8Configuration> read;
        std::string message;
    };
    const StructuredValue absent;
    const Case cases[] = {
        {"unsigned", configuration(u(1), u(1000), u(7)), Pico8Configuration{1, 1000, 7}, ""},
        {"signed non-negative", configuration(s(1), s(2000), s(5)), Pico8Configuration{1, 2000, 5}, ""},
        {"largest seed", configuration(u(1), u(1000), u(UINT64_MAX)), Pico8Configuration{1, 1000, UINT64_MAX}, ""},
        {"not a map", StructuredValue::array({}), std::nullopt, "PICO-8 machine configuration must be a map"},
        {"cycles absent", configuration(absent, u(1000), u(0)), std::nullopt,
         "PICO-8 configuration field cycles_per_frame must be an integer"},
        {"cycles a float", configuration(StructuredValue::floating(1.0), u(1000), u(0)), std::nullopt,
         "PICO-8 configuration field cycles_per_frame must be an integer"},
        {"cycles negative", configuration(s(-1), u(1000), u(0)), std::nullopt,
         "PICO-8 configuration field cycles_per_frame must be non-negative"},
        {"cycles two, before the other fields", configuration(u(2), StructuredValue::text("x"), s(-1)), std::nullopt,
         "PICO-8 requires cycles_per_frame=1"},
        {"budget text", configuration(u(1), StructuredValue::text("1000"), s(-1)), std::nullopt,
         "PICO-8 configuration field instruction_budget must be an integer"},
        {"budget absent", configuration(u(1), absent, u(0)), std::nullopt,
         "PICO-8 configuration field instruction_budget must be an integer"},
        {"seed negative", configuration(u(1), u(1000), s(-1)), std::nullopt,
         "PICO-8 configuration field machine_seed must be non-negative"},
        {"seed a bool", configuration(u(1), u(1000), StructuredValue::boolean(true)), std::nullopt,
         "PICO-8 configuration field machine_seed must be an integer"},
        {"level one", configuration(u(1), u(1000), u(3), u(1)), Pico8Configuration{1, 1000, 3, 1}, ""},
        {"level zero, signed", configuration(u(1), u(1000), u(3), s(0)), Pico8Configuration{1, 1000, 3, 0}, ""},
        {"level two", configuration(u(1), u(1000), u(3), u(2)), std::nullopt,
         "PICO-8 requires compatibility_level 0 or 1"},
        {"level negative", configuration(u(1), u(1000), u(3), s(-1)), std::nullopt,
         "PICO-8 configuration field compatibility_level must be non-negative"},
        {"level text", configuration(u(1), u(1000), u(3), StructuredValue::text("1")), std::nullopt,
         "PICO-8 configuration field compatibility_level must be an integer"},
        {"seed read before level", configuration(u(1), u(1000), s(-1), u(9)), std::nullopt,
         "PICO-8 configuration field machine_seed must be non-negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_configuration(c.value);
        if (c.read) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.message);
        }
    }
}

// Preparation reads the level before anything is validated: a level 1 beside
// faulty fields is still 1, and anything but an integer 1 is 0.
TEST(ConfigurationReader, RawCompatibilityLevel) {
    const struct {
        const char* name;
        StructuredValue value;
        std::uint64_t level;
    } cases[] = {
        {"1 beside faulty fields", configuration(u(2), StructuredValue::text("x"), {}, u(1)), 1},
        {"signed 1", configuration({}, {}, {}, s(1)), 1},
        {"absent", configuration(u(1), u(1000), u(3)), 0},
        {"2", configuration({}, {}, {}, u(2)), 0},
        {"text", configuration({}, {}, {}, StructuredValue::text("1")), 0},
        {"not a map", u(1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_compatibility_level(c.value), c.level);
        EXPECT_EQ(decode_options(c.level).code_only_rom, c.level == 1);
    }
}

}  // namespace
}  // namespace quorlet::bundle
