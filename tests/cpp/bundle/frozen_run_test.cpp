// prepare_from_json: the JSON texts with their defaults, the order of parsing
// and of validation, the observation's joined messages and the frozen result.
#include <gtest/gtest.h>

#include <string>

#include "bundle/contract.hpp"
#include "bundle/frozen_run.hpp"
#include "fixtures.hpp"

namespace quorlet::bundle {
namespace {

using testing::text_cartridge;

const Bytes cartridge = text_cartridge();

RunTexts nulls() { return RunTexts{"null", "null", "null", "null"}; }

std::string failure(const RunTexts& texts, const Bytes& artifact = cartridge, std::string_view run_id = "run-1") {
    auto frozen = prepare_from_json(artifact, run_id, texts);
    return frozen ? std::string("prepared") : frozen.error().message;
}

TEST(PrepareFromJson, AllNullsGiveTheDefaults) {
    auto frozen = prepare_from_json(cartridge, "run-1", nulls());
    ASSERT_TRUE(frozen.has_value()) << frozen.error().message;
    const ExecutionRequest& request = frozen->request;
    EXPECT_EQ(request.schema_version, (SchemaVersion{1, 0, 0}));
    EXPECT_EQ(request.run_id, "run-1");
    EXPECT_EQ(request.machine_id, "pico8");
    EXPECT_EQ(request.artifact, cartridge);
    auto defaults = default_configuration(contract()->configuration_schema);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(request.configuration, *defaults);
    EXPECT_EQ(request.input_schedule, InputSchedule{});
    EXPECT_EQ(request.input_schedule.schema, (SchemaRef{"quorlet.input_schedule", {1, 0, 0}}));
    EXPECT_EQ(request.execution_controls, ExecutionControls{});
    EXPECT_EQ(request.observation, ObservationRequest{});
    EXPECT_EQ(request.prepared_observation_id, frozen->observation.id);
    EXPECT_EQ(request.prepared_run_identity, frozen->prepared.identity);
    EXPECT_TRUE(check_execution_request(request).has_value());
    EXPECT_TRUE(verify_prepared_run(frozen->prepared).has_value());
    EXPECT_TRUE(verify_prepared_observation(frozen->observation).has_value());
    EXPECT_EQ(frozen->observation.request, request.observation);
}

TEST(PrepareFromJson, ExplicitTextsEqualToTheDefaults) {
    const RunTexts explicit_texts{
        R"({"schema":{"id":"pico8.machine_configuration","version":{"major":1,"minor":0,"patch":0}},
            "value":{"Map":{"cycles_per_frame":{"Unsigned":1},"instruction_budget":{"Unsigned":500000},
                            "machine_seed":{"Unsigned":0}}}})",
        R"({"schema":{"id":"quorlet.input_schedule","version":{"major":1,"minor":0,"patch":0}},"entries":[]})",
        R"({"frame_limit":null,"step_limit":null,"bundle_limits":[]})",
        R"({"schema_version":{"major":2,"minor":1,"patch":0},"guarantee":"summary",
            "normalized_events":{"events":"none","access_detail":"none","state_diffs":false},
            "capabilities":[],"native_evidence":{"enabled":false,"all":false,"kinds":[]},
            "frames":{"capture":"none"},"snapshots":{"capture":"none"},
            "input_value_evidence":{"enabled":false},"budgets":{},"overflow":"fail"})"};
    auto defaults = prepare_from_json(cartridge, "run-1", nulls());
    auto given = prepare_from_json(cartridge, "run-1", explicit_texts);
    ASSERT_TRUE(defaults.has_value());
    ASSERT_TRUE(given.has_value()) << given.error().message;
    EXPECT_EQ(given->request, defaults->request);
    EXPECT_EQ(given->prepared.identity.canonical_bytes, defaults->prepared.identity.canonical_bytes);
    EXPECT_EQ(given->observation.id, defaults->observation.id);
}

TEST(PrepareFromJson, MalformedTextsNameTheirArgument) {
    struct Case {
        RunTexts texts;
        std::string message;
    };
    const Case cases[] = {
        {{" \t null \r\n", "null", "null\n", "null"}, "prepared"},
        {{"null x", "null", "null", "null"}, "configuration is invalid JSON: "},
        {{"null", "{}{}", "null", "null"}, "input_schedule is invalid JSON: "},
        {{"null", "null", "", "null"}, "execution_controls is invalid JSON: "},
        {{"null", "null", "null", "[1,"}, "observation is invalid JSON: "},
        // Parse order: the configuration is reported although the observation is malformed too.
        {{"{", "null", "null", "{"}, "configuration is invalid JSON: "},
        {{"null", "null", "{\n  \"frame_limit\": 1\n}", "null"},
         "execution_controls is invalid JSON: missing field `bundle_limits` at line 3 column 1"},
        {{"null", "null", R"({"frame_limit":1,"bundle_limits":[],"colour":2})", "null"},
         "execution_controls is invalid JSON: unknown field `colour`, expected one of `frame_limit`, "
         "`step_limit`, `bundle_limits` at line 1 column 44"},
        {{"null", "null", R"({"frame_limit":-1,"bundle_limits":[]})", "null"},
         "execution_controls is invalid JSON: invalid value: integer `-1`, expected u64 at line 1 column 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = failure(c.texts);
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        if (message != "prepared") {
            EXPECT_NE(message.find(" at line "), std::string::npos) << message;
        }
    }
}

// Texts that parse but fail their checks; every other text is null.
std::string configuration_with(std::string_view schema_id, std::string_view budget = "500000") {
    return R"({"schema":{"id":")" + std::string(schema_id) +
           R"(","version":{"major":1,"minor":0,"patch":0}},"value":{"Map":{"instruction_budget":{"Unsigned":)" +
           std::string(budget) + "}}}}";
}
const std::string blank_configuration = configuration_with("  ");
const std::string small_budget = configuration_with("pico8.machine_configuration", "999");
const std::string repeated_ordinal =
    R"({"schema":{"id":"quorlet.input_schedule","version":{"major":1,"minor":0,"patch":0}},"entries":[)"
    R"({"ordinal":1,"coordinate":{"kind":"frame","value":{"frame":0}},"input_id":"pico8.button.0",)"
    R"("payload":{"schema":{"id":"pico8.input.button","version":{"major":1,"minor":0,"patch":0}},"value":{"Bool":true}}},)"
    R"({"ordinal":1,"coordinate":{"kind":"frame","value":{"frame":0}},"input_id":"pico8.button.0",)"
    R"("payload":{"schema":{"id":"pico8.input.button","version":{"major":1,"minor":0,"patch":0}},"value":{"Bool":true}}}]})";
const std::string old_observation =
    R"({"schema_version":{"major":2,"minor":0,"patch":0},"guarantee":"summary",)"
    R"("normalized_events":{"events":"none","access_detail":"none","state_diffs":false},)"
    R"("capabilities":[],"native_evidence":{"enabled":false,"all":false,"kinds":[]},)"
    R"("frames":{"capture":"none"},"snapshots":{"capture":"none"},)"
    R"("input_value_evidence":{"enabled":false},"budgets":{},"overflow":"fail"})";

TEST(PrepareFromJson, ValidationOrder) {
    struct Case {
        RunTexts texts;
        const char* message;
    };
    const Case cases[] = {
        {{blank_configuration, repeated_ordinal, "null", old_observation},
         "unsupported emission request schema 2.0.0; expected 2.1.0"},
        {{blank_configuration, repeated_ordinal, "null", "null"}, "machine configuration has an empty schema ID"},
        // Bounds are checked by the run's preparation, after the schedule's own checks.
        {{small_budget, repeated_ordinal, "null", "null"}, "input schedule repeats ordinal 1"},
        {{small_budget, "null", "null", "null"}, "configuration field instruction_budget has an invalid value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.texts), c.message);
    }
    // The artifact is looked at after the texts' own checks but before the contract's bounds.
    EXPECT_EQ(failure({blank_configuration, "null", "null", "null"}, Bytes{}),
              "machine configuration has an empty schema ID");
    EXPECT_EQ(failure({small_budget, "null", "null", "null"}, Bytes{}), "artifact has 0 bytes; minimum is 1");
    EXPECT_EQ(failure(nulls(), Bytes{}), "artifact has 0 bytes; minimum is 1");
    EXPECT_EQ(failure(nulls(), cartridge, " "), "execution request has an empty run ID");
}

}  // namespace
}  // namespace quorlet::bundle
