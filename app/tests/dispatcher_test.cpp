#include "app/lib/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/lib/version.h"

namespace app {
namespace {

struct Captured {
  std::vector<framework::Answer> answers;
  framework::Reply reply() {
    return framework::Reply([this](framework::Answer a) { answers.push_back(std::move(a)); });
  }
  std::string body(size_t i = 0) const { return {answers.at(i).body.begin(), answers.at(i).body.end()}; }
};

framework::Call call(std::string name) {
  framework::Call c;
  c.name = std::move(name);
  c.window = "main";
  return c;
}

TEST(Dispatcher, VersionRoundTrip) {
  Dispatcher d;
  d.add(version_commands());
  Captured out;
  d.dispatch(call("core_version"), out.reply());
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_EQ(out.answers[0].status, 200);
  EXPECT_EQ(out.body(), "\"0.8.3\"");
}

TEST(Dispatcher, UnknownNamesAreRefusedWithTheFrameworkText) {
  Dispatcher d;
  d.add(version_commands());
  for (std::string name : {"nope", "Core_version", "core_version "}) {
    Captured out;
    d.dispatch(call(name), out.reply());
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].status, 400);
    EXPECT_EQ(out.body(), "\"Command " + name + " not found\"");
  }
}

TEST(Dispatcher, FailuresBytesAndExceptionsEachAnswerOnce) {
  static const Command kTable[] = {
      {"fails", CommandKind::Sync, [](CommandContext&) -> Result { return std::unexpected(CommandError("x.y", "bad")); }},
      {"bytes", CommandKind::Sync, [](CommandContext&) -> Result { return std::vector<std::uint8_t>{1, 0, 2}; }},
      {"throws", CommandKind::Sync, [](CommandContext&) -> Result { throw std::runtime_error("kaput"); }},
  };
  Dispatcher d;
  d.add(kTable);
  Captured fails, bytes, throws;
  d.dispatch(call("fails"), fails.reply());
  d.dispatch(call("bytes"), bytes.reply());
  d.dispatch(call("throws"), throws.reply());
  ASSERT_EQ(fails.answers.size(), 1u);
  EXPECT_EQ(fails.body(), R"({"zova":"x.y","detail":null,"message":"bad"})");
  ASSERT_EQ(bytes.answers.size(), 1u);
  EXPECT_EQ(bytes.answers[0].mime, "application/octet-stream");
  EXPECT_EQ(bytes.answers[0].body, (std::vector<std::uint8_t>{1, 0, 2}));
  ASSERT_EQ(throws.answers.size(), 1u);
  EXPECT_EQ(throws.body(), R"({"zova":"io","detail":"kaput","message":"kaput"})");
}

}  // namespace
}  // namespace app
