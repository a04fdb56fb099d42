// Resolving scheduled inputs into button presses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bundle/button_input.hpp"

namespace quorlet::bundle {
namespace {

ScheduledInput entry(std::string id, StructuredValue value, InputCoordinate coordinate = FrameCoordinate{3},
                     std::uint64_t ordinal = 7) {
    return ScheduledInput{ordinal, std::move(coordinate), std::move(id),
                          TypedInputPayload{SchemaRef{"pico8.input.button", {1, 0, 0}}, std::move(value)}};
}

TEST(ButtonInput, ResolvesEveryField) {
    const ScheduledInput scheduled = entry("pico8.button.c", StructuredValue::boolean(true), FrameCoordinate{42}, 9);
    auto input = resolve_button_input(scheduled);
    ASSERT_TRUE(input.has_value()) << input.error().message;
    EXPECT_EQ(*input, (ButtonInput{"pico8.button.c", scheduled.payload, 9, 42, 1u << 12, true}));
}

TEST(ButtonInput, Payloads) {
    struct Case {
        const char* name;
        StructuredValue value;
        std::optional<bool> pressed;  // empty: refused
    };
    const Case cases[] = {
        {"true", StructuredValue::boolean(true), true},
        {"false", StructuredValue::boolean(false), false},
        {"unsigned 1", StructuredValue::unsigned_integer(1), true},
        {"unsigned 0", StructuredValue::unsigned_integer(0), false},
        {"signed 1", StructuredValue::signed_integer(1), true},
        {"signed 0", StructuredValue::signed_integer(0), false},
        {"unsigned 2", StructuredValue::unsigned_integer(2), std::nullopt},
        {"signed 2", StructuredValue::signed_integer(2), std::nullopt},
        {"signed -1", StructuredValue::signed_integer(-1), std::nullopt},
        {"float 1", StructuredValue::floating(1.0), std::nullopt},
        {"text", StructuredValue::text("1"), std::nullopt},
        {"bytes", StructuredValue::bytes({1}), std::nullopt},
        {"array", StructuredValue::array({StructuredValue::boolean(true)}), std::nullopt},
        {"map", StructuredValue::map({}), std::nullopt},
        {"null", StructuredValue::null(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = resolve_button_input(entry("pico8.button.0", c.value));
        if (c.pressed) {
            ASSERT_TRUE(input.has_value()) << input.error().message;
            EXPECT_EQ(input->pressed, *c.pressed);
            EXPECT_EQ(input->mask_bit, 1u);
        } else {
            ASSERT_FALSE(input.has_value());
            EXPECT_EQ(input.error().message, "PICO-8 button payload must be boolean or 0/1");
        }
    }
}

TEST(ButtonInput, IdentifiersAndCoordinates) {
    struct Case {
        std::string id;
        InputCoordinate coordinate;
        std::uint16_t mask_bit;  // 0: refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {"pico8.button.0", FrameCoordinate{0}, 1, ""},
        {"pico8.button.f", FrameCoordinate{0}, 32768, ""},
        {"pico8.button.B", FrameCoordinate{0}, 2048, ""},
        {"pico8.button.5.", FrameCoordinate{0}, 32, ""},
        {"pico8.button.10", FrameCoordinate{0}, 2, ""},  // only the first character counts
        {"", FrameCoordinate{0}, 0, "invalid PICO-8 input ID "},
        {"pico8.button.x", FrameCoordinate{0}, 0, "invalid PICO-8 button input ID pico8.button.x"},
        {"pico8.button.", FrameCoordinate{0}, 2048, ""},  // the segment "button"
        {"pico8.x.", FrameCoordinate{0}, 0, "invalid PICO-8 button input ID pico8.x."},
        {"pico8.button..", FrameCoordinate{0}, 0, "invalid PICO-8 button input ID pico8.button.."},
        // The coordinate is tested before the ID.
        {"pico8.button.x", StepCoordinate{0}, 0, "PICO-8 input pico8.button.x must use a frame coordinate"},
        {"pico8.button.1", TickCoordinate{4}, 0, "PICO-8 input pico8.button.1 must use a frame coordinate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto input = resolve_button_input(entry(c.id, StructuredValue::boolean(true), c.coordinate));
        if (c.mask_bit != 0) {
            ASSERT_TRUE(input.has_value()) << input.error().message;
            EXPECT_EQ(input->mask_bit, c.mask_bit);
        } else {
            ASSERT_FALSE(input.has_value());
            EXPECT_EQ(input.error().message, c.message);
        }
    }
}

TEST(ButtonInput, ScheduleInOrderFirstFailureWins) {
    ResolvedInputSchedule schedule;
    schedule.entries = {entry("pico8.button.1", StructuredValue::boolean(true), FrameCoordinate{0}, 1),
                        entry("pico8.button.2", StructuredValue::unsigned_integer(2), FrameCoordinate{1}, 2),
                        entry("pico8.button.x", StructuredValue::boolean(true), FrameCoordinate{2}, 3)};
    auto inputs = resolve_button_inputs(schedule);
    ASSERT_FALSE(inputs.has_value());
    EXPECT_EQ(inputs.error().message, "PICO-8 button payload must be boolean or 0/1");

    schedule.entries.resize(1);
    inputs = resolve_button_inputs(schedule);
    ASSERT_TRUE(inputs.has_value());
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ((*inputs)[0].ordinal, 1u);
}

}  // namespace
}  // namespace quorlet::bundle
