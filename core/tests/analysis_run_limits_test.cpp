// Rule evaluation within its bounds: budgets, patterns too large, the stop and the threads of a run.
#include "core/tests/analysis_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace core::analysis {
namespace {

using nlohmann::json;
using test_util::run;

// A run is bounded: a replacement that multiplies its text, a template that repeats a long
// group, a wildcard pointer over a wide file and time all end it with their error.
TEST(AnalysisRun, BudgetsEndTheRunWithTheirError) {
  ProjectSnapshot s;
  s.files["a.txt"] = std::string(20000, 'x');
  s.files["b.txt"] = std::string(100000, 'x');
  std::string wide = "[";
  for (int i = 0; i < 100000; ++i) wide += i ? ",1" : "1";
  s.files["wide.json"] = wide + "]";
  const auto amplify_over = [](const std::string& file) {
    return R"J({"id":"p","sections":[{"id":"s","source":{"kind":"files","include":[")J" + file + R"J("],
      "fields":{"f":{"regex":"(?s)(.*)","replace":[["", ")J" +
           std::string(1000, 'y') + R"J("]]}}}}]})J";
  };
  const std::string amplify = amplify_over("a.txt");
  const std::string repeat = R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["a.txt"],
      "regex":"(x+)","name":")J" + [] { std::string t; for (int i = 0; i < 200; ++i) t += "$1"; return t; }() + R"J("}}]})J";
  const std::string pointer = R"J({"id":"p","sections":[{"id":"s","source":{"kind":"json","file":"wide.json",
      "entries":[{"pointer":"/*"}]}}]})J";
  const std::string plain = R"({"id":"p","sections":[{"id":"s","source":{"kind":"files","include":["a.txt"]}}]})";
  std::atomic<bool> stop{true};
  struct Case {
    std::string rules;
    RunLimits limits;
    RunFailure::Kind kind;
    std::string message;
  } cases[] = {
      {amplify, {1 << 20}, RunFailure::Kind::TooLarge, "the analysis made more than 1 MiB of items and fields"},
      {amplify_over("b.txt"), {}, RunFailure::Kind::TooLarge, "the analysis made more than 64 MiB of items and fields"},
      {repeat, {1 << 20}, RunFailure::Kind::TooLarge, "the analysis made more than 1 MiB of items and fields"},
      {pointer, {1 << 20}, RunFailure::Kind::TooLarge, "the analysis made more than 1 MiB of items and fields"},
      {plain, {kRunByteLimit, std::chrono::seconds(0)}, RunFailure::Kind::TooLong, "the analysis ran for more than 0 s"},
      {plain, {kRunByteLimit, kRunTimeLimit, &stop}, RunFailure::Kind::Cancelled, "stopped"},
  };
  for (const auto& k : cases) {
    auto rules = read_rules(k.rules);
    ASSERT_TRUE(rules) << rules.error();
    auto got = run_rules(*rules, s, k.limits);
    ASSERT_FALSE(got) << k.rules.substr(0, 80);
    EXPECT_EQ(got.error().kind, k.kind);
    EXPECT_EQ(got.error().message, k.message);
  }
  // Within the limits the same rules answer.
  EXPECT_TRUE(run_rules(*read_rules(plain), s));
  EXPECT_TRUE(run_rules(*read_rules(pointer), s));
}

// A section pattern of very many groups fails that section with its text, rather than the
// whole program with the memory its matching would take.
TEST(AnalysisRun, APatternOfManyGroupsFailsItsSection) {
  ProjectSnapshot s;
  s.files["a.php"] = std::string(10000, 'a');
  const std::string groups = std::string(100000, '(') + "a" + std::string(100000, ')');
  auto r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["a.php"],"regex":")J" + groups +
                   R"J("}},{"id":"t","source":{"kind":"matches","include":["a.php"],"regex":"(a{10})"}}]})J",
               s);
  EXPECT_EQ(r["sections"][0]["error"], "Regex has 100000 capture groups; at most 1000 are allowed.");
  EXPECT_EQ(r["sections"][1]["items"].size(), 1000u);
}

// Sections whose files are scanned in parts on many threads answer as on one: the same items
// in the same order, the same truncation, errors and failures.
TEST(AnalysisRun, SplitSectionsAnswerAsOneThread) {
  ProjectSnapshot s;
  // Sixty files of 8 KiB, so that a section over them is scanned in several parts.
  for (int f = 0; f < 60; ++f) {
    std::string t;
    for (int i = 0; t.size() < 8192; ++i) t += "view('v" + std::to_string((f * 7 + i) % 90) + "'); // " + std::string(40, 'p') + "\n";
    s.files["src/f" + std::to_string(100 + f) + ".php"] = t;
  }
  // Matches past the item limit, the limit falling inside a later part.
  for (int f = 0; f < 30; ++f) {
    std::string t;
    for (int i = 0; i < 300; ++i) t += "hit(" + std::to_string(f * 300 + i) + ")\n";
    s.files["many/m" + std::to_string(10 + f) + ".txt"] = t + std::string(6000, '.') + "\n";
  }
  s.files[".env"] = "APP_KEY=view('secret')\nAPP_ENV=local\n";
  s.files["composer.json"] = R"({"require":{"php":"^8.2"}})";
  const std::string views = R"J({"id":"views","source":{"kind":"matches","include":["src/*.php"],"regex":"view\\('([^']+)'",
      "fields":{"kind":{"template":"$1"}}}})J";
  const std::string distinct = R"J({"id":"distinct","distinct":true,"source":{"kind":"matches","include":["src/*.php"],
      "regex":"view\\('([^']+)'","name":"$1"}})J";
  const std::string many = R"J({"id":"many","source":{"kind":"matches","include":["many/*.txt"],"regex":"hit\\((\\d+)\\)"}})J";
  const std::string failing = R"J({"id":"failing","source":{"kind":"matches","include":["src/*.php"],"regex":"view",
      "fields":{"bad":{"regex":"("}}}})J";
  const std::string others = R"J({"id":"files","source":{"kind":"files","include":["src/*.php"],"match":"v1"}},
      {"id":"env","source":{"kind":"env","file":".env"}},
      {"id":"packages","source":{"kind":"json","file":"composer.json","entries":[{"pointer":"/require"}]}},
      {"id":"masked","source":{"kind":"matches","include":[".env"],"regex":"view\\('([^']+)'"}})J";
  const auto package = [](const std::vector<std::string>& sections) {
    std::string t = R"({"id":"p","sections":[)";
    for (size_t i = 0; i < sections.size(); ++i) t += (i ? "," : "") + sections[i];
    return t + "]}";
  };
  const struct {
    std::string rules;
    RunLimits limits;
  } cases[] = {
      {package({views}), {}},
      {package({many}), {}},
      {package({distinct, views, many}), {}},
      {package({failing, views}), {}},
      {package({others, views, many, failing}), {}},
      {package({views, many}), {200000}},
  };
  for (const auto& c : cases) {
    auto rules = read_rules(c.rules);
    ASSERT_TRUE(rules) << rules.error();
    RunLimits one = c.limits, spread = c.limits;
    one.threads = 1;
    spread.threads = 8;
    const auto alone = run_rules(*rules, s, one);
    const auto side_by_side = run_rules(*rules, s, spread);
    ASSERT_EQ(alone.has_value(), side_by_side.has_value()) << c.rules.substr(0, 120);
    if (alone) {
      EXPECT_EQ(*alone, *side_by_side) << c.rules.substr(0, 120);
    } else {
      EXPECT_EQ(alone.error().kind, side_by_side.error().kind);
      EXPECT_EQ(alone.error().message, side_by_side.error().message);
    }
  }
  // What the table compares: a split section's items in the files' order, and the limit.
  auto r = run(package({views, many}), s);
  const auto& items = r["sections"][0]["items"];
  ASSERT_EQ(items.size(), 5000u);
  EXPECT_EQ(items[0]["path"], "src/f100.php");
  for (size_t i = 1; i < items.size(); ++i)
    ASSERT_TRUE(items[i - 1]["path"] < items[i]["path"] ||
                (items[i - 1]["path"] == items[i]["path"] && items[i - 1]["line"] < items[i]["line"]))
        << i;
  EXPECT_EQ(r["sections"][1]["items"].size(), 5000u);
  EXPECT_EQ(r["sections"][1]["truncated"], true);
  EXPECT_EQ(r["sections"][1]["items"][4999]["name"], "4999");
  EXPECT_FALSE(run_rules(*read_rules(package({views, many})), s, {200000}));
  // A warning sees the items of the section it tests, whichever thread made them.
  std::string warned = package({views, many});
  warned.insert(warned.size() - 1, R"(,"warnings":[{"when":[{"section":"many"}],"message":"m"}])");
  for (unsigned threads : {1u, 8u}) {
    RunLimits limits;
    limits.threads = threads;
    const auto w = json::parse(run_rules(*read_rules(warned), s, limits).value());
    EXPECT_EQ(w["warnings"], json::parse(R"([{"level":"warning","message":"m","count":5000}])")) << threads;
  }
}

// A search too costly to stop in time never holds the run: a pattern whose program is 60,000
// steps long over 256 KiB is refused at once, and a costly one searched in pieces stops at a
// cancel, the run then answering with its stop, never with a report.
TEST(AnalysisRun, CostlySearchesStopWithTheRun) {
  ProjectSnapshot s;
  std::string ab;
  for (size_t i = 0; i < (256u << 10); ++i) ab += "ab"[(i * 7 + i / 5) % 2];
  s.files["a.txt"] = ab;
  const auto section = [](const std::string& regex) {
    return R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["a.txt"],"regex":")J" + regex +
           R"J("}}]})J";
  };
  std::string slow = "[ab]*a";
  for (int i = 0; i < 60000; ++i) slow += "[ab]";
  slow += "c";
  {
    auto rules = read_rules(section(slow));
    ASSERT_TRUE(rules) << rules.error();
    auto got = run_rules(*rules, s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, RunFailure::Kind::TooLong);
    EXPECT_EQ(got.error().message, "the analysis would run for more than 60 s: a pattern too costly for the text it searches");
  }
  // A thousand steps: searched in pieces, every one of them a chance to stop.
  auto rules = read_rules(section("[ab]*a[ab]{1000}c"));
  ASSERT_TRUE(rules) << rules.error();
  for (unsigned threads : {1u, 4u}) {
    std::atomic<bool> stop{false};
    RunLimits limits;
    limits.cancelled = &stop;
    limits.threads = threads;
    std::expected<std::string, RunFailure> got;
    std::jthread run([&] { got = run_rules(*rules, s, limits); });
    stop = true;
    run.join();
    ASSERT_FALSE(got) << threads;
    EXPECT_EQ(got.error().kind, RunFailure::Kind::Cancelled);
  }
}

// 256 KiB of "a" and "b" on one line, and the two costly patterns over it: one refused at once
// (a program of 60,000 steps), one searched in pieces that a stop reaches.
struct Costly {
  ProjectSnapshot snapshot;
  std::string refused = "[ab]*a";
  std::string pieces = "[ab]*a[ab]{1000}c";
  Costly() {
    std::string ab;
    for (size_t i = 0; i < (256u << 10); ++i) ab += "ab"[(i * 7 + i / 5) % 2];
    snapshot.files["a.txt"] = ab;
    snapshot.files["composer.json"] = R"({"name":"x"})";
    for (int i = 0; i < 60000; ++i) refused += "[ab]";
    refused += "c";
  }
};

// A `matches` test over a long fact value is searched as every pattern of the run, wherever the
// condition stands: a pattern too costly for the value is refused, a stop ends the run, and
// the run never answers with a report after it.
TEST(AnalysisRun, MatchesConditionsSearchWithinTheRun) {
  const Costly c;
  // "long" holds the whole of a.txt.
  const auto with = [](const std::string& rest) {
    return R"J({"id":"p","facts":[{"id":"long","from":[{"regex":{"file":"a.txt","regex":"^([ab]+)"}}]})J" + rest + "}";
  };
  const auto when = [](const std::string& regex) { return R"J("when":[{"fact":"long","matches":")J" + regex + R"J("}])J"; };
  const auto places = [&](const std::string& regex) {
    return std::vector<std::string>{
        with(R"J(],"sections":[{"id":"s",)J" + when(regex) + R"J(,"source":{"kind":"files","include":["a.txt"]}}])J"),
        with(R"J(],"warnings":[{)J" + when(regex) + R"J(,"message":"m"}])J"),
        with(R"J(,{"id":"next","from":[{)J" + when(regex) + R"J(,"value":"v"}]}])J"),
        with(R"J(],"actions":[{"id":"a",)J" + when(regex) + "}]"),
    };
  };
  for (const auto& text : places(c.refused)) {
    auto rules = read_rules(text);
    ASSERT_TRUE(rules) << rules.error();
    auto got = run_rules(*rules, c.snapshot);
    ASSERT_FALSE(got) << text.substr(0, 160);
    EXPECT_EQ(got.error().kind, RunFailure::Kind::TooLong);
    EXPECT_EQ(got.error().message, "the analysis would run for more than 60 s: a pattern too costly for the text it searches");
  }
  // Over a short value the same tests hold or not as before.
  const json cheap = run(with(R"J(],"warnings":[{)J" + when("^(ab|ba)") + R"J(,"message":"m"},{)J" + when("c") +
                              R"J(,"message":"n"}])J"),
                         c.snapshot);
  EXPECT_EQ(cheap["warnings"], json::parse(R"([{"level":"warning","message":"m"}])"));
  for (const auto& text : places(c.pieces)) {
    auto rules = read_rules(text);
    ASSERT_TRUE(rules) << rules.error();
    std::atomic<bool> stop{false};
    RunLimits limits;
    limits.cancelled = &stop;
    std::expected<std::string, RunFailure> got;
    std::jthread run([&] { got = run_rules(*rules, c.snapshot, limits); });
    stop = true;
    run.join();
    ASSERT_FALSE(got) << text.substr(0, 160);
    EXPECT_EQ(got.error().kind, RunFailure::Kind::Cancelled);
  }
}

// A detection's regex tests are searched within a bound of the detection's own, in its main
// tests, its alternatives and its exclusion alike; running out of it is said, never a "no".
TEST(AnalysisRun, DetectionSearchesWithinItsBound) {
  const Costly c;
  const auto detect = [](const std::string& text) {
    auto rules = read_rules(R"({"id":"p","detect":)" + text + "}");
    EXPECT_TRUE(rules) << rules.error();
    return rules ? rules->detect : Detect{};
  };
  const auto at = [](const std::string& regex) { return R"({"file":"a.txt","regex":")" + regex + R"("})"; };
  std::atomic<bool> stop{true};
  const std::string refused_message = "the detection would run for more than 30 s: a pattern too costly for the text it searches";
  struct Case {
    std::string detect;
    std::chrono::steady_clock::duration time;
    const std::atomic<bool>* cancelled;
    std::optional<RunFailure::Kind> kind;  // none: it holds
    std::string message;
  } cases[] = {
      {R"({"regex":[)" + at(c.refused) + "]}", kDetectTimeLimit, nullptr, RunFailure::Kind::TooLong, refused_message},
      {R"({"any":[{"files":["x"]},{"regex":[)" + at(c.refused) + "]}]}", kDetectTimeLimit, nullptr,
       RunFailure::Kind::TooLong, refused_message},
      {R"({"files":["a.txt"],"unless":{"regex":[)" + at(c.refused) + "]}}", kDetectTimeLimit, nullptr,
       RunFailure::Kind::TooLong, refused_message},
      {R"({"regex":[)" + at(c.pieces) + "]}", kDetectTimeLimit, &stop, RunFailure::Kind::Cancelled, "stopped"},
      {R"({"files":["a.txt"]})", std::chrono::seconds(0), nullptr, RunFailure::Kind::TooLong,
       "the detection ran for more than 0 s"},
      {R"({"json":[{"file":"composer.json","pointer":"/name"}],"regex":[)" + at("^(ab|ba)") + "]}", kDetectTimeLimit,
       nullptr, std::nullopt, ""},
  };
  for (const auto& k : cases) {
    const DetectBound bound(k.time, k.cancelled);
    const auto got = bound.holds(detect(k.detect), c.snapshot);
    if (!k.kind) {
      EXPECT_EQ(got, true) << k.detect.substr(0, 120);
      continue;
    }
    ASSERT_FALSE(got) << k.detect.substr(0, 120);
    EXPECT_EQ(got.error().kind, *k.kind);
    EXPECT_EQ(got.error().message, k.message);
    // A stop or a clock run out stays so for every later test of the same detection.
    if (k.message != refused_message) EXPECT_FALSE(bound.holds(Detect{}, c.snapshot));
  }
  // Callers without a bound of their own get the default one; out of it nothing holds.
  EXPECT_FALSE(eval_detect(detect(R"({"regex":[)" + at(c.refused) + "]}"), c.snapshot));
  EXPECT_TRUE(eval_detect(detect(R"({"regex":[)" + at("^(ab|ba)") + "]}"), c.snapshot));
}

}  // namespace
}  // namespace core::analysis
