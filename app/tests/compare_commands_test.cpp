// The diff and compare commands through the dispatcher: the answers' JSON forms, the option
// forms and argument refusals, job ids, the messages on the channel and its end, cancel, jobs
// leaving the table, and a remote side while no connection is open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/compare/commands.h"
#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class CompareCommands : public ::testing::Test {
 protected:
  // The page is bound to the call before the call is moved into the dispatcher; messages() later
  // reads from that same page what the job sent on its channel.
  testing::Answered call(std::string_view name, const json& args) {
    framework::Call c = testing::json_call(name, args);
    page_.bind(c);
    return harness_.call(std::move(c));
  }
  json value(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.failure_text();
    return r ? r.json() : json();
  }
  std::string failure(std::string_view name, const json& args) { return call(name, args).failure_text(); }
  // Waits for the channel's end before copying, so the list is complete and its last element is
  // the job's final message. A channel that does not end is recorded as a failure, and what had
  // arrived is still returned.
  std::vector<json> messages(std::uint32_t channel) {
    EXPECT_TRUE(page_.wait_end(channel)) << "channel " << channel << " did not end";
    std::vector<json> out;
    for (const auto& m : page_.copy(channel)) out.push_back(m.value);
    return out;
  }
  std::string p(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(fs::path(p(name)).parent_path());
    std::ofstream(p(name), std::ios::binary) << text;
  }
  // The text form in which a channel argument is passed, for example "__CHANNEL__:3".
  static std::string channel(int n) { return "__CHANNEL__:" + std::to_string(n); }

  // Declaration order matters: compare_ and ssh_ must exist before harness_ builds its table from
  // them, and, being destroyed in reverse, they outlive the harness and its worker threads.
  compare::Compare compare_;
  ssh::Ssh ssh_;
  testing::Harness harness_{compare::commands(compare_, ssh_)};
  testing::TestPage page_;
  testing::TempDir dir_;
};

TEST_F(CompareCommands, DiffHunksAndTheirOptions) {
  EXPECT_EQ(value("diff_hunks", {{"old", "a\nx\nc"}, {"new", "a\ny\nc"}}).dump(), "[[1,1,1,1]]");
  EXPECT_EQ(value("diff_hunks", {{"old", ""}, {"new", ""}}).dump(), "[]");
  const json plain = value("diff_hunks", {{"old", "  a\nb\n"}, {"new", "a\nb\n"}});
  EXPECT_EQ(plain.dump(), "[[0,1,0,1]]");
  for (const json& none : {json(nullptr), json::object(), json::array(), json({{"other", 1}})})
    EXPECT_EQ(value("diff_hunks", {{"old", "  a\nb\n"}, {"new", "a\nb\n"}, {"options", none}}), plain) << none;
  // Options may also come as a list by position, and a short list leaves the rest off. The first
  // entry makes "  a" equal "a".
  EXPECT_EQ(value("diff_hunks", {{"old", "  a\nb\n"}, {"new", "a\nb\n"}, {"options", {true}}}).dump(), "[]");
  // The second and third entries together make "A b" equal "ab": case and inner blanks no longer
  // count.
  EXPECT_EQ(value("diff_hunks", {{"old", "A b\n"}, {"new", "ab\n"}, {"options", {false, true, true}}}).dump(), "[]");
  EXPECT_EQ(value("diff_hunks", {{"old", "A\n"}, {"new", "a\n"}, {"options", {{"ignoreCase", true}}}}).dump(), "[]");
  EXPECT_EQ(failure("diff_hunks", {{"old", "a"}, {"new", "b"}, {"options", {true, false, false, true}}}),
            "invalid args `options` for command `diff_hunks`: invalid length 4, expected at most 3 elements");
  EXPECT_EQ(failure("diff_hunks", {{"old", "a"}, {"new", "b"}, {"options", "trim"}}),
            "invalid args `options` for command `diff_hunks`: invalid type: string \"trim\", expected struct DiffOptions");
  // Numbers are not converted to booleans, so 1 is refused rather than read as true.
  EXPECT_EQ(failure("diff_hunks", {{"old", "a"}, {"new", "b"}, {"options", {{"ignoreTrim", 1}}}}),
            "invalid args `options` for command `diff_hunks`: invalid type: integer `1`, expected a boolean");
  EXPECT_NE(failure("diff_hunks", {{"old", "a"}}).find("invalid args `new` for command `diff_hunks`"), std::string::npos);
}

TEST_F(CompareCommands, DiffUnifiedAndWords) {
  EXPECT_EQ(value("diff_unified", {{"old", "a\n"}, {"new", "b\n"}, {"oldName", "x"}, {"newName", "y"}}),
            "--- x\n+++ y\n@@ -1 +1 @@\n-a\n+b\n");
  // Equal texts give an empty string, without even the two header lines.
  EXPECT_EQ(value("diff_unified", {{"old", "same"}, {"new", "same"}, {"oldName", "x"}, {"newName", "y"}}), "");
  EXPECT_NE(failure("diff_unified", {{"old", "a"}, {"new", "b"}, {"oldName", "x"}}).find("`newName`"), std::string::npos);

  EXPECT_EQ(value("diff_words", {{"pairs", json::array()}}).dump(), "[]");
  // The explicit arrays are needed: the JSON library turns a braced list of two-element lists that
  // start with a string into an object, which would lose the pair form.
  const auto pairs = [](std::vector<json> list) { return json{{"pairs", json(list)}}; };
  EXPECT_EQ(value("diff_words", pairs({json::array({"", ""})})).dump(), "[[[],[]]]");
  // Spans are start and exclusive end. In "foo bar" both words change and the single space between
  // them is absorbed, giving [0,7]; the two spaces in "a  b" keep [0,1] and [3,4] apart. A
  // difference in blanks alone marks nothing.
  EXPECT_EQ(value("diff_words", pairs({json::array({"foo bar", "baz qux"}), json::array({"a  b", "c  d"}),
                                       json::array({"a b", "a  b"})})).dump(),
            "[[[[0,7]],[[0,7]]],[[[0,1],[3,4]],[[0,1],[3,4]]],[[],[]]]");
  EXPECT_EQ(failure("diff_words", pairs({json::array({"a", "b", "c"})})),
            "invalid args `pairs` for command `diff_words`: invalid length 3, expected a tuple of size 2");
  EXPECT_EQ(failure("diff_words", pairs({json::array({"a", 1})})),
            "invalid args `pairs` for command `diff_words`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(failure("diff_words", pairs({"ab"})),
            "invalid args `pairs` for command `diff_words`: invalid type: string \"ab\", expected a tuple of size 2");
}

TEST_F(CompareCommands, LargeCompareJobs) {
  write("a", "one\ntwo\nthree\n");
  write("b", "one\n2\nthree\n");
  EXPECT_EQ(value("compare_large", {{"left", p("a")}, {"right", p("b")}, {"options", nullptr}, {"channel", channel(1)}}), 1);
  auto m = messages(1);
  ASSERT_FALSE(m.empty());
  // Offsets are positions in the file: "one" and its newline take 4 bytes, so the changed line
  // starts at 4 on both sides.
  EXPECT_EQ(m.back().dump(),
            R"({"kind":"large","identical":false,"leftLines":3,"rightLines":3,"truncated":false,"hunks":[{"hunk":[1,1,1,1],"leftOffset":4,"rightOffset":4,"leftLines":["two"],"rightLines":["2"]}]})");
  // Progress messages are optional, since a small job may send none. Writing i + 1 < size avoids
  // the unsigned wrap of size - 1.
  for (size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i]["kind"], "progress");

  // An unreadable file does not refuse the call: the job gets id 2 and reports the error on its
  // channel.
  EXPECT_EQ(value("compare_large", {{"left", p("missing")}, {"right", p("b")}, {"channel", channel(2)}}), 2);
  EXPECT_EQ(messages(2), std::vector<json>{json::parse(R"j({"kind":"error","message":"No such file or directory (os error 2)"})j")});

  // A job ended by itself has left the table; cancelling it, or an id never given, is nothing.
  for (int i = 0; i < 200 && compare_.running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The channel can end shortly before the job leaves the table, so the loop above allows up to
  // 200 waits of 10 ms, about 2 s.
  EXPECT_EQ(compare_.running(), 0u);
  EXPECT_EQ(value("compare_cancel", {{"id", 1}}), nullptr);
  EXPECT_EQ(value("compare_cancel", {{"id", 999}}), nullptr);

  // Cancelled while reading a file of 2 GiB: one error message, "cancelled".
  { std::ofstream(p("big")); }
  // Growing the file by its size alone avoids writing 2 GiB. The cast comes before the shift
  // because 2 << 30 overflows a 32-bit int.
  fs::resize_file(p("big"), std::uint64_t{2} << 30);
  const json id = value("compare_large", {{"left", p("big")}, {"right", p("b")}, {"options", {true}}, {"channel", channel(3)}});
  EXPECT_EQ(id, 3);
  EXPECT_EQ(value("compare_cancel", {{"id", id}}), nullptr);
  m = messages(3);
  EXPECT_EQ(m.back(), json::parse(R"({"kind":"error","message":"cancelled"})"));
  for (size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i]["kind"], "progress");

  EXPECT_EQ(failure("compare_large", {{"left", p("a")}, {"right", p("b")}, {"channel", "nope"}}),
            "invalid args `channel` for command `compare_large`: a channel was expected");
  EXPECT_EQ(failure("compare_large", {{"left", p("a")}, {"right", p("b")}, {"options", {1, 2}}, {"channel", channel(4)}}),
            "invalid args `options` for command `compare_large`: invalid type: integer `1`, expected a boolean");
  // A NUL would cut the path short in system calls. It is answered as an "io" error object, not as
  // an argument refusal, and before any job starts.
  EXPECT_EQ(call("compare_large", {{"left", p("a") + std::string(1, '\0')}, {"right", p("b")}, {"channel", channel(4)}}).json(),
            json::parse(R"({"zova":"io","detail":"the path holds a NUL character","message":"the path holds a NUL character"})"));
  EXPECT_NE(failure("compare_cancel", {{"id", -1}}).find("invalid args `id`"), std::string::npos);
  // Refused calls took no id.
  EXPECT_EQ(value("compare_large", {{"left", p("a")}, {"right", p("a")}, {"channel", channel(5)}}), 4);
  // The same file stands on both sides, so the final message must report them as identical.
  EXPECT_TRUE(messages(5).back()["identical"].get<bool>());
}

TEST_F(CompareCommands, FolderCompareJobs) {
  write("L/a.txt", "same");
  write("R/a.txt", "same");
  write("L/only", "x");
  EXPECT_EQ(value("compare_folders", {{"left", p("L")}, {"right", p("R")}, {"skip", json::array()}, {"channel", channel(1)}}), 1);
  // The whole list is compared, so this job sends one message and no progress. A file missing on
  // one side has null as its size there.
  EXPECT_EQ(messages(1), std::vector<json>{json::parse(R"({"kind":"folders","entries":[
      {"rel":"a.txt","isDir":false,"kind":"same","leftSize":4,"rightSize":4},
      {"rel":"only","isDir":false,"kind":"left","leftSize":1,"rightSize":null}],"cancelled":false})")});
  // Skipping "only" by name leaves a.txt as the single entry.
  EXPECT_EQ(value("compare_folders", {{"left", p("L")}, {"right", p("R")}, {"skip", {"only"}}, {"channel", channel(2)}}), 2);
  EXPECT_EQ(messages(2)[0]["entries"].size(), 1u);

  // A side on a server whose connection is not open: the call fails and no job starts.
  for (const auto& [left, right, id] : {std::tuple{std::string("ssh://c1/srv"), p("R"), "c1"},
                                       std::tuple{p("L"), std::string("ssh://web"), "web"}}) {
    const auto r = call("compare_folders", {{"left", left}, {"right", right}, {"skip", json::array()}, {"channel", channel(3)}});
    EXPECT_EQ(r.json(), json({{"zova", "ssh.offline"}, {"detail", id}, {"message", std::string("not connected: ") + id}}));
  }
  EXPECT_EQ(compare_.running(), 0u);
  // Id 3 directly after 2 shows that the two offline calls used up no number.
  EXPECT_EQ(value("compare_folders", {{"left", p("L")}, {"right", p("R")}, {"skip", json::array()}, {"channel", channel(4)}}), 3);
  messages(4);
  // Unlike the options of compare_large, skip has no default and must be sent, even when empty.
  EXPECT_NE(failure("compare_folders", {{"left", p("L")}, {"right", p("R")}, {"channel", channel(5)}}).find("`skip`"),
            std::string::npos);
}

}  // namespace
}  // namespace app
