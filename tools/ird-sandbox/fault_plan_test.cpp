/*
 * Tests FaultPlan's order of scripted faults, forced codes and random draws, and how
 * ApplyFaultChange parses and rejects settings. Each plan is built from settings changed through
 * ApplyFaultChange. Next is then called a set number of times, and each decision's fault, forced
 * code and judge flag are checked.
 */
#include "fault_plan.h"

#include <gtest/gtest.h>

#include <map>

#include "base/error.h"

namespace dravo::sandbox {
namespace {

using nlohmann::json;

TEST(FaultPlan, ScriptedFaultThenForcedCodeThenNormal) {
  FaultSettings settings;
  ApplyFaultChange(settings, {{"fault", "reset"},
                              {"fault_count", 2},
                              {"code", 105},
                              {"code_count", 1},
                              {"latency_ms", 7}});
  FaultPlan plan(settings);
  for (int i = 0; i < 2; ++i) {
    FaultDecision d = plan.Next();
    EXPECT_EQ(d.fault, Fault::kReset);
    EXPECT_FALSE(d.judge);
    EXPECT_EQ(d.latency_ms, 7);
  }
  // Reached only after both resets are spent, and a forced code is not judged either.
  FaultDecision forced = plan.Next();
  EXPECT_EQ(forced.fault, Fault::kNone);
  EXPECT_EQ(forced.forced_code, "105");
  EXPECT_FALSE(forced.judge);
  FaultDecision normal = plan.Next();
  EXPECT_EQ(normal.fault, Fault::kNone);
  EXPECT_FALSE(normal.forced_code);
  EXPECT_TRUE(normal.judge);
}

TEST(FaultPlan, ForcedAnswerMayBeAnyText) {
  FaultSettings settings;
  ApplyFaultChange(settings, {{"code", " 200.5"}});
  EXPECT_EQ(FaultPlan(settings).Next().forced_code, " 200.5");
  // ToJson passes the code through AnswerJson: " 200.5" stays text while 101 comes back as a
  // number.
  EXPECT_EQ(settings.ToJson()["code"], " 200.5");
  ApplyFaultChange(settings, {{"code", 101}});
  EXPECT_EQ(settings.ToJson()["code"], 101);
  ApplyFaultChange(settings, {{"code", nullptr}});
  EXPECT_FALSE(FaultPlan(settings).Next().forced_code);
}

TEST(FaultPlan, RecordFaultedStillJudges) {
  FaultSettings settings;
  ApplyFaultChange(settings, {{"fault", "hang"}, {"record_faulted", true}});
  FaultPlan plan(settings);
  for (int i = 0; i < 3; ++i) {
    FaultDecision d = plan.Next();
    EXPECT_EQ(d.fault, Fault::kHang) << "no count means every request";
    EXPECT_TRUE(d.judge);
  }
}

TEST(FaultPlan, RandomFaultsFollowTheirProbabilitiesAndSeed) {
  FaultSettings settings;
  ApplyFaultChange(settings, {{"fault_500", 0.2}, {"fault_reset", 0.1}, {"seed", 42}});
  // Each call builds a new plan, which seeds its generator afresh, so two calls must give equal
  // sequences.
  auto draw = [&] {
    FaultPlan plan(settings);
    std::vector<Fault> faults;
    for (int i = 0; i < 2000; ++i) faults.push_back(plan.Next().fault);
    return faults;
  };
  std::vector<Fault> first = draw();
  EXPECT_EQ(first, draw()) << "the same seed gives the same sequence";
  std::map<Fault, int> counts;
  for (Fault f : first) ++counts[f];
  // 2000 draws at 0.2 and 0.1 expect about 400 and 200; hang and garbage have probability 0 and
  // never appear.
  EXPECT_NEAR(counts[Fault::kHttp500], 400, 80);
  EXPECT_NEAR(counts[Fault::kReset], 200, 60);
  EXPECT_EQ(counts[Fault::kHang] + counts[Fault::kGarbage], 0);
}

TEST(FaultPlan, RejectsBadChangesAndKeepsTheOldSettings) {
  FaultSettings settings;
  settings.latency_ms = 5;
  // Every change must throw and leave latency_ms at 5, the last included, whose valid latency_ms
  // 10 is dropped with its bad count.
  const json bad[] = {
      json::array(),
      {{"latency", 1}},
      {{"latency_ms", -1}},
      {{"hang_ms", kMaxDelayMs + 1}},
      {{"fault", "explode"}},
      {{"fault_500", 1.5}},
      {{"fault_500", 0.6}, {"fault_hang", 0.6}},
      {{"latency_ms", "fast"}},
      {{"latency_ms", 10}, {"fault_count", -2}},
  };
  for (const json& change : bad) {
    EXPECT_THROW(ApplyFaultChange(settings, change), Error) << change.dump();
    EXPECT_EQ(settings.latency_ms, 5) << change.dump();
  }
  EXPECT_THROW(ApplyFaultChange(settings, {{"code", 1.5}}), Error) << "a fraction must be text";
  EXPECT_EQ(ParseFault("garbage"), Fault::kGarbage);
  EXPECT_EQ(FaultName(Fault::kHttp500), "http500");
}

}  // namespace
}  // namespace dravo::sandbox
