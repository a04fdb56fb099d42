// drive_run: the outcome shapes of a run, what is left on disk, and the
// report's JSON form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bundle/frozen_run.hpp"
#include "core/encoding/json_writer.hpp"
#include "driver/run_driver.hpp"
#include "recorder/published_run.hpp"
#include "../recorder/test_records.hpp"
#include "../recorder/test_run.hpp"

namespace quorlet::driver {
namespace {

using recorder::testing::list_directory;
using recorder::testing::path_exists;
using recorder::testing::TempDir;

constexpr std::string_view kRunningCart =
    "pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n"
    "n = 0\nfunction _update() n += 1 end\nfunction _draw() cls(n % 16) end\n";
constexpr std::string_view kFailingCart =
    "pico-8 cartridge // http://www.pico-8.com\nversion 41\n__lua__\n"
    "function _update() error(\"kaput\") end\n";

constexpr std::string_view kEveryEventObservation =
    R"({"schema_version":{"major":2,"minor":1,"patch":0},"guarantee":"summary",
        "normalized_events":{"events":"all","access_detail":"none","state_diffs":false},
        "capabilities":[],"native_evidence":{"enabled":false,"all":false,"kinds":[]},
        "frames":{"capture":"none"},"snapshots":{"capture":"none"},
        "input_value_evidence":{"enabled":false},"budgets":{},"overflow":"fail"})";

constexpr std::string_view kLevelOne =
    R"({"schema":{"id":"pico8.machine_configuration","version":{"major":1,"minor":1,"patch":0}},
        "value":{"Map":{"compatibility_level":{"Unsigned":1}}}})";

bundle::FrozenRun frozen_run(std::string_view cart, std::string_view configuration = "null") {
    const Bytes artifact(cart.begin(), cart.end());
    auto frozen = bundle::prepare_from_json(
        artifact, "run-1",
        bundle::RunTexts{configuration, "null", R"({"frame_limit":40,"step_limit":null,"bundle_limits":[]})",
                         kEveryEventObservation});
    EXPECT_TRUE(frozen.has_value()) << frozen.error().message;
    return std::move(*frozen);
}

// A sink group whose calls are recorded; `fails` decides which call raises.
struct FakeDelivery final : recorder::SinkGroupDelivery {
    std::function<bool(std::string_view)> fails = [](std::string_view) { return false; };
    std::vector<std::string>* calls = nullptr;

    std::optional<recorder::SinkCallFailure> deliver(recorder::SinkCallback, std::string_view json_array,
                                                     std::uint64_t) override {
        if (calls != nullptr) calls->emplace_back(json_array);
        if (fails(json_array)) return recorder::SinkCallFailure{0, "ValueError", "ValueError: boom"};
        return std::nullopt;
    }
};

std::vector<recorder::PythonSinkGroup> one_sink(std::function<bool(std::string_view)> fails,
                                                std::vector<std::string>* calls = nullptr) {
    auto delivery = std::make_unique<FakeDelivery>();
    delivery->fails = std::move(fails);
    delivery->calls = calls;
    std::vector<recorder::PythonSinkGroup> groups;
    groups.push_back({std::nullopt, {python_sink_identity(0)}, std::move(delivery)});
    return groups;
}

RunReport run(std::string_view cart, std::vector<recorder::PythonSinkGroup> groups,
              const std::optional<std::string>& output_path, std::string_view configuration = "null") {
    const bundle::FrozenRun frozen = frozen_run(cart, configuration);
    auto opened = open_run(frozen);
    EXPECT_TRUE(opened.has_value());
    auto report = drive_run(std::move(*opened), std::move(groups), output_path);
    EXPECT_TRUE(report.has_value()) << report.error().message;
    return std::move(*report);
}

std::string reason_of(const PublicationOutcome& outcome) {
    const auto* not_published = std::get_if<NotPublished>(&outcome);
    return not_published != nullptr ? not_published->reason : "published";
}

std::string reason_of(const RecorderFinalizationOutcome& outcome) {
    if (const auto* not_finalized = std::get_if<RecorderNotFinalized>(&outcome)) return not_finalized->reason;
    if (std::holds_alternative<RecorderNotRequested>(outcome)) return "not requested";
    if (std::holds_alternative<RecorderFinalized>(outcome)) return "finalized";
    return "failed: " + std::get<RecorderFinalizationFailed>(outcome).message;
}

bool carries_receipt(std::string_view batch) { return batch.find(R"("kind":"evidence_receipt")") != batch.npos; }

TEST(DriveRun, CompletedRunWithoutOutputReportsNothingRequested) {
    std::vector<std::string> calls;
    const RunReport report = run(kRunningCart, one_sink([](std::string_view) { return false; }, &calls), {});
    ASSERT_TRUE(std::holds_alternative<MachineCompleted>(report.result.machine_execution));
    EXPECT_EQ(std::get<MachineCompleted>(report.result.machine_execution).outcome.common.frames, 40u);
    EXPECT_EQ(report.result.evidence_fulfillment.status, EvidenceStatus::complete);
    EXPECT_EQ(reason_of(report.result.recorder_finalization), "not requested");
    EXPECT_EQ(reason_of(report.result.publication), "file recorder was not requested");
    EXPECT_FALSE(report.published_path);
    EXPECT_EQ(report.result.python_sink_delivery.status, recorder::PythonSinkStatus::complete);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(carries_receipt(calls.back())) << "the evidence receipt is delivered last";
}

TEST(DriveRun, PublishedRunVerifiesAndNamesTheGivenPath) {
    TempDir dir;
    const std::string target = dir / "missing/parent/run";
    const RunReport report = run(kRunningCart, {}, target);
    ASSERT_TRUE(std::holds_alternative<RecorderFinalized>(report.result.recorder_finalization))
        << reason_of(report.result.recorder_finalization);
    EXPECT_TRUE(std::holds_alternative<Published>(report.result.publication));
    EXPECT_EQ(report.published_path, target);
    EXPECT_TRUE(recorder::verify_published_run(target).has_value());
    EXPECT_TRUE(list_directory(dir / "missing/parent/.staging").empty());
}

// At level 1 a cartridge error ends the run: it is still reported as failed,
// and its evidence is receipted and published. Level 0's is in the table below.
TEST(DriveRun, CartridgeErrorAtLevelOneIsPublished) {
    TempDir dir;
    const std::string target = dir / "run";
    const RunReport report = run(kFailingCart, {}, target, kLevelOne);
    ASSERT_TRUE(std::holds_alternative<MachineFailed>(report.result.machine_execution));
    EXPECT_NE(std::get<MachineFailed>(report.result.machine_execution).message.find("kaput"), std::string::npos);
    EXPECT_EQ(report.result.evidence_fulfillment.status, EvidenceStatus::complete);
    EXPECT_EQ(reason_of(report.result.recorder_finalization), "finalized");
    EXPECT_TRUE(std::holds_alternative<Published>(report.result.publication));
    EXPECT_EQ(report.published_path, target);
    EXPECT_TRUE(recorder::verify_published_run(target).has_value());
}

// Runs that stop before finalization leave nothing at the target.
TEST(DriveRun, UnfinishedRunsAreNotPublished) {
    struct Case {
        const char* name;
        std::string_view cart;
        std::function<bool(std::string_view)> fails;
        bool target_exists;
        const char* machine;  // "completed", "failed" or "interrupted"
        const char* recorder_reason;
        EvidenceStatus evidence;
        bool staging_left;
    };
    const auto never = [](std::string_view) { return false; };
    const std::vector<Case> cases = {
        {"cartridge error", kFailingCart, never, false, "failed", "execution did not reach recorder finalization",
         EvidenceStatus::complete, true},
        {"sink raises at once", kRunningCart, [](std::string_view) { return true; }, false, "interrupted",
         "execution did not reach recorder finalization", EvidenceStatus::failed, true},
        {"sink refuses the receipt", kRunningCart, carries_receipt, false, "completed",
         "evidence receipt emission failed", EvidenceStatus::failed, true},
        {"target exists", kRunningCart, never, true, "interrupted", "execution did not reach recorder finalization",
         EvidenceStatus::failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / "run";
        if (c.target_exists) recorder::testing::write_text(target, "keep");
        const RunReport report = run(c.cart, one_sink(c.fails), target);
        const auto& machine = report.result.machine_execution;
        const std::string status = std::holds_alternative<MachineCompleted>(machine) ? "completed"
                                   : std::holds_alternative<MachineFailed>(machine)  ? "failed"
                                                                                     : "interrupted";
        EXPECT_EQ(status, c.machine);
        EXPECT_EQ(report.result.evidence_fulfillment.status, c.evidence);
        EXPECT_EQ(reason_of(report.result.recorder_finalization), c.recorder_reason);
        EXPECT_EQ(reason_of(report.result.publication), "recorder was not finalized");
        EXPECT_FALSE(report.published_path);
        if (c.target_exists) {
            EXPECT_EQ(recorder::testing::read_text(target), "keep");
        } else {
            EXPECT_FALSE(path_exists(target));
        }
        EXPECT_EQ(list_directory(dir / ".staging").size(), c.staging_left ? 1u : 0u);
    }
}

TEST(DriveRun, ReceiptRefusalLatchesAFailureWithoutChannel) {
    const RunReport report = run(kRunningCart, one_sink(carries_receipt), {});
    ASSERT_TRUE(report.result.evidence_fulfillment.failure.has_value());
    EXPECT_FALSE(report.result.evidence_fulfillment.failure->channel.has_value());
    EXPECT_EQ(reason_of(report.result.recorder_finalization), "not requested");
}

TEST(DriveRun, ReportListsItsMembersInKeyOrder) {
    const RunReport report = run(kRunningCart, {}, {});
    std::string text;
    JsonWriter writer(text, JsonStyle::canonical);
    writer.value(report);
    ASSERT_TRUE(writer.status().has_value());
    std::vector<std::size_t> positions;
    for (const char* key : {"\"evidence_fulfillment\"", "\"machine_execution\"", "\"publication\"",
                            "\"published_run\":null", "\"python_sink_delivery\"", "\"recorder_finalization\""}) {
        positions.push_back(text.find(key));
        EXPECT_NE(positions.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_NE(
        text.find(R"("publication":{"details":{"reason":"file recorder was not requested"},"status":"not_published"})"),
        std::string::npos);
}

}  // namespace
}  // namespace quorlet::driver
