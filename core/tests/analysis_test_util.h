// The run of rules written as text over a snapshot, shared by the rule-evaluation tests.
#pragma once

#include "core/analysis/run.h"

#include <gtest/gtest.h>

#include <string_view>

namespace core::analysis::test_util {

// The report as JSON; null, with a failure, when the rules do not read.
inline nlohmann::json run(std::string_view rules_text, const ProjectSnapshot& snap) {
  auto rules = read_rules(rules_text);
  EXPECT_TRUE(rules) << rules.error();
  if (!rules) return nullptr;
  return nlohmann::json::parse(run_rules(*rules, snap).value());
}

}  // namespace core::analysis::test_util
