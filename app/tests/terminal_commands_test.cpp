// Local terminals through their commands, with real children and a page that receives the
// channels: output then exactly one end message, flow control against unacknowledged
// output, the registry's ids and windows, and the argument and error texts.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/tests/terminal_fixture.h"
#include "core/terminal/terminal_handle.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using json = nlohmann::ordered_json;

// Each test starts terminals with terminal_spawn and judges them by what page_ receives on two
// channels, one for the output bytes and one for the end message. Waiting for the end message with
// exit_of comes before comparing bytes, because by then the output is complete. The flow control
// tests hold back acknowledgements until the output stalls, then acknowledge or kill. The rest
// check the registry in terminals_: which ids are given, which window owns a terminal, and what a
// call on a missing id answers. ClosingWhileStarting swaps in a fake SSH session so that a window
// can close in the middle of a spawn.
class TerminalCommands : public testing::TerminalTest {};

TEST_F(TerminalCommands, OutputComesBeforeExactlyOneEndMessage) {
  struct Case {
    std::vector<std::string> argv;
    std::string output;
    // The exit code, or null for a child that died by a signal, as the shell that kills itself
    // with -9 does.
    json code;
  } cases[] = {
      {{"sh", "-c", "printf hello"}, "hello", 0},
      {{"sh", "-c", "exit 3"}, "", 3},
      {{"sh", "-c", "kill -9 $$"}, "", nullptr},
      {{"true"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The first word is the program and the rest its arguments; for {"true"} the rest is an empty
    // range.
    auto t = run(c.argv.front(), {c.argv.begin() + 1, c.argv.end()});
    EXPECT_EQ(exit_of(t), (json{{"type", "exit"}, {"zova", c.code}}));
    EXPECT_EQ(page_.bytes(t.output), c.output);
    auto order = page_.order();
    // All cases share page_, so its order still holds the messages of earlier terminals; those are
    // dropped before looking at the last one.
    std::erase_if(order, [&](std::uint32_t ch) { return ch != t.output && ch != t.events; });
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), t.events) << "the end message is the last of the terminal";
    if (c.output.empty()) {
      EXPECT_EQ(order.size(), 1u) << "a silent child sends no output message";
    }
    // An empty batch would cost the page a message and carry nothing to acknowledge.
    for (const auto& m : page_.copy(t.output)) EXPECT_FALSE(m.data.empty());
  }
  // The formatter is called directly for a negative code, which must stay a number and not turn
  // into the null of a missing code.
  EXPECT_EQ(core::terminal::exit_message(-2), R"({"type":"exit","zova":-2})");
  EXPECT_EQ(core::terminal::exit_message(std::nullopt), R"({"type":"exit","zova":null})");
}

// Bytes received by the page so far.
std::size_t received(testing::TestPage& page, std::uint32_t channel) { return page.bytes(channel).size(); }

// Waits until the output has passed the in-flight limit (a loaded machine may start the child
// late, or stall it for seconds), then until it stops growing for a while; answers its size.
std::size_t settle(testing::TestPage& page, std::uint32_t channel) {
  (void)eventually([&] { return received(page, channel) > core::terminal::kMaxInFlight; }, std::chrono::seconds(120));
  std::size_t last = received(page, channel);
  // Five samples in a row, 100 ms apart, must show the same size. One that differs sets the count
  // back to 0, so a reader that is merely slow is not taken for a paused one unless it stalls for
  // half a second.
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = received(page, channel);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

TEST_F(TerminalCommands, UnacknowledgedOutputStopsJustPastTheLimitAndAnAckToTheLimitResumes) {
  // Three times the limit, so the child cannot finish while nothing is acknowledged. The bytes are
  // zeros, which the terminal passes on unchanged, so sizes and contents compare exactly.
  constexpr std::size_t kTotal = 3 * core::terminal::kMaxInFlight;
  auto t = run("head", {"-c", std::to_string(kTotal), "/dev/zero"});
  const std::size_t paused = settle(page_, t.output);
  EXPECT_GT(paused, core::terminal::kMaxInFlight);
  // The reader may overshoot the limit by what it had already taken, but by less than 256 KiB.
  EXPECT_LT(paused, core::terminal::kMaxInFlight + (256u << 10));
  EXPECT_FALSE(page_.ended(t.events));

  // In flight exactly at the limit is allowed: the reader goes on.
  ack(t, paused - core::terminal::kMaxInFlight);
  EXPECT_TRUE(eventually([&] { return received(page_, t.output) > paused; }));
  // Bytes acknowledged so far, so that each turn of the loop sends just the difference. With
  // paused at the limit + 1000, the first ack was 1000; if the limit + 5000 has arrived by the
  // next turn, that turn acknowledges the limit + 4000.
  std::size_t acked = paused - core::terminal::kMaxInFlight;
  while (!page_.ended(t.events)) {
    const std::size_t now = received(page_, t.output);
    // When nothing new has arrived this acknowledges 0 bytes, which must succeed too.
    ack(t, now - acked);
    acked = now;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(exit_of(t)["zova"], 0);
  EXPECT_EQ(page_.bytes(t.output), std::string(kTotal, '\0'));
}

TEST_F(TerminalCommands, AKillWhilePausedDrainsTheOutputAndEnds) {
  auto t = run("head", {"-c", std::to_string(8u << 20), "/dev/zero"});
  const std::size_t paused = settle(page_, t.output);
  // Shows that the child is held back by flow control and has not simply finished its 8 MiB, as
  // otherwise the kill would test nothing.
  ASSERT_FALSE(page_.ended(t.events));
  kill(t);
  // The child dies by a signal, so the code is null, not 0.
  EXPECT_EQ(exit_of(t)["zova"], nullptr);
  EXPECT_GE(received(page_, t.output), paused);
  // Only one terminal wrote to this page, so its whole order can be used without filtering.
  EXPECT_EQ(page_.order().back(), t.events);
  // Acknowledging a killed id is no error; writing to it is.
  ack(t, 1);
  EXPECT_EQ(error_of(call("terminal_write", {{"id", t.id}, {"data", "x"}}))["message"],
            "no terminal " + std::to_string(t.id));
}

// What the terminal delivers of a file: the line discipline turns each "\n" into "\r\n".
std::string as_terminal_shows(const std::string& text) {
  std::string out;
  // The extra fortieth is a guess at the number of line ends; a text with more of them just makes
  // the string grow again.
  out.reserve(text.size() + text.size() / 40);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(TerminalCommands, SixtyFourMebibytesOfCatArriveByteForByte) {
  // A mebibyte of source-like lines, repeated behind a numbered line so that a batch lost or
  // delivered out of order shows.
  std::string block;
  // The fixed seed gives the same text on each run, so a reported byte offset can be found again.
  std::mt19937 random(7);
  static const std::string kWords[] = {"let", "value", "=", "compute(", "index", ");", "// note", "{", "}", "\t"};
  while (block.size() < (1u << 20)) {
    const size_t start = block.size();
    while (block.size() - start < 50) block.append(kWords[random() % std::size(kWords)]).push_back(' ');
    block.push_back('\n');
  }
  std::string text, want;
  // Converted once and appended for each repetition, since only the numbered line differs between
  // blocks.
  const std::string shown = as_terminal_shows(block);
  // The size is checked before a block is added, so the text ends with the first whole block that
  // reaches 64 MiB.
  for (int i = 0; text.size() < (64u << 20); ++i) {
    const std::string tag = "block " + std::to_string(i) + "\n";
    text.append(tag).append(block);
    want.append(as_terminal_shows(tag)).append(shown);
  }
  const std::string file = dir_.path() + "/source.txt";
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before cat opens it.
  std::ofstream(file, std::ios::binary) << text;

  // The page acknowledges every message as it takes it, as the terminal view does.
  std::atomic<std::uint32_t> id{0};
  // Bytes received but not yet acknowledged. Output can arrive before the spawn's answer has told
  // the test the id, and is counted here until then.
  std::atomic<std::uint64_t> unacked{0};
  auto send_ack = [&] {
    // Taking the count and clearing it is one step, so two threads sending at the same time cannot
    // acknowledge the same bytes twice.
    const std::uint64_t n = unacked.exchange(0);
    if (n == 0) return;
    auto c = testing::json_call("terminal_ack", {{"id", id.load()}, {"bytes", n}});
    harness_.dispatcher().dispatch(std::move(c), framework::Reply([](framework::Answer) {}));
  };
  testing::TestPage page([&](std::uint32_t, const std::string& data) {
    // The bytes are counted before the id is looked at. Either this callback sees the id and
    // acknowledges them, or the test stores the id afterwards and its own send_ack finds them. The
    // other order could leave bytes unacknowledged and the reader paused.
    unacked += data.size();
    if (id.load()) send_ack();
  });
  // Built by hand because spawn_call binds the channels to page_, which has no callback that
  // acknowledges.
  framework::Call c = testing::json_call("terminal_spawn", {{"custom", {{"program", "cat"}, {"args", {file}}}},
                                                            {"cols", 80}, {"rows", 24},
                                                            {"output", "__CHANNEL__:1"}, {"events", "__CHANNEL__:2"}});
  page.bind(c);
  auto r = harness_.call(std::move(c));
  ASSERT_TRUE(r) << r.failure_text();
  id = r.json()["id"].get<std::uint32_t>();
  // Acknowledges what came in while the id was still 0.
  send_ack();
  ASSERT_TRUE(page.wait_end(2, 120s));
  EXPECT_EQ(page.copy(2).front().value["zova"], 0);
  const std::string got = page.bytes(1);
  // Equal sizes are asserted first, so the search for a difference below cannot run past the end
  // of want.
  ASSERT_EQ(got.size(), want.size());
  // Compared as a bool, because EXPECT_EQ would print both texts, 64 MiB each, on a failure.
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

TEST_F(TerminalCommands, IdsCountFromOneAndAFailedSpawnUsesNone) {
  // The failing spawn goes first: had it used an id, the next terminal would get 2 instead of 1.
  Spawned failed;
  auto bad = spawn_call({{"custom", {{"program", "/nonexistent/program"}}}}, failed);
  EXPECT_EQ(error_of(bad),
            (json{{"zova", "terminal"},
                  {"message", "/nonexistent/program: Unable to spawn /nonexistent/program because it doesn't exist on "
                              "the filesystem (No such file or directory (os error 2))"},
                  {"detail", nullptr}}));
  auto first = run("true");
  auto second = run("true");
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  ASSERT_TRUE(first.pid);
  EXPECT_NE(*first.pid, 0u);
}

TEST_F(TerminalCommands, ResetEndsOnlyTheCallingWindowsTerminals) {
  // Both children sleep far longer than the test waits, so an end message can only come from the
  // terminal being ended.
  auto mine = spawn({{"custom", {{"program", "sleep"}, {"args", {"1000"}}}}}, "main");
  auto other = spawn({{"custom", {{"program", "sleep"}, {"args", {"1000"}}}}}, "w-2");
  EXPECT_TRUE(call("terminal_reset", json::object(), "main"));
  EXPECT_EQ(exit_of(mine)["zova"], nullptr);
  // Writing nothing succeeds only for a registered id, so this shows that the other window's
  // terminal is still there.
  EXPECT_TRUE(call("terminal_write", {{"id", other.id}, {"data", ""}}));
  EXPECT_FALSE(page_.ended(other.events));
  // A window without terminals is no error.
  EXPECT_TRUE(call("terminal_reset", json::object(), "w-none"));
  terminal::close_window_terminals(terminals_, "w-2");
  EXPECT_EQ(exit_of(other)["zova"], nullptr);
  EXPECT_EQ(terminals_.size(), 0u);
}

// A terminal whose window closes while it starts: the shell of a connection, opened while
// the window's terminals are taken out.
class FakeShell : public core::terminal::TerminalHandle {
 public:
  // The flag is shared with the test, which can read it after the command has dropped the shell.
  explicit FakeShell(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  std::expected<void, CommandError> write(std::string) override { return {}; }
  std::expected<void, CommandError> resize(std::uint16_t, std::uint16_t) override { return {}; }
  void ack(std::uint64_t) override {}
  void end() override { ended_->store(true); }
  std::optional<std::uint32_t> pid() const override { return std::nullopt; }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

class ClosingWhileStarting : public testing::TerminalTest {
 protected:
  class Session : public terminal::RemoteSession {
   public:
    explicit Session(ClosingWhileStarting* test) : test_(test) {}
    // Opening a shell without persist must not depend on a line being run, so this just refuses.
    std::expected<terminal::SshExecOutput, CommandError> exec(const std::string&) override {
      return std::unexpected(CommandError("ssh.offline", "no"));
    }
    std::expected<std::shared_ptr<core::terminal::TerminalHandle>, CommandError> open_shell(
        terminal::RemoteShellRequest) override {
      // The window closes before the handle is returned, so the terminal is not registered yet and
      // this call cannot find it. The spawn has to notice the closing itself and end the shell.
      terminal::close_window_terminals(test_->terminals_, test_->closing_);
      return std::make_shared<FakeShell>(test_->ended_);
    }

   private:
    ClosingWhileStarting* test_;
  };

  // The lookup captures this before closing_ and ended_ are constructed, so it must not be called
  // until a test spawns.
  ClosingWhileStarting()
      : TerminalTest([this](const std::string&) -> std::expected<std::shared_ptr<terminal::RemoteSession>, CommandError> {
          return std::make_shared<Session>(this);
        }) {}

  std::string closing_;
  // The base destructor ends the remaining terminals after this member is gone; the shell's own
  // reference keeps the flag alive until then.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ClosingWhileStarting, ATerminalWhoseWindowClosedIsEndedNotRegistered) {
  closing_ = "main";
  Spawned s;
  auto r = spawn_call({{"remote", "c1"}}, s, "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.json()["message"], "the window closed while the terminal started");
  EXPECT_TRUE(ended_->load());
  EXPECT_EQ(terminals_.size(), 0u);

  // Another window closing leaves it alone.
  closing_ = "w-2";
  // The first half set the flag, and both halves share it.
  ended_->store(false);
  EXPECT_TRUE(spawn_call({{"remote", "c1"}}, s, "main"));
  EXPECT_FALSE(ended_->load());
  EXPECT_EQ(terminals_.size(), 1u);
}

TEST_F(TerminalCommands, AnEndedTerminalStaysListedUntilKilled) {
  auto t = run("true");
  // Waits for the end message, so what follows runs on a terminal whose child is gone but whose id
  // is still listed.
  exit_of(t);
  // Resizing an ended terminal does nothing; acknowledging works as usual.
  EXPECT_TRUE(call("terminal_resize", {{"id", t.id}, {"cols", 5}, {"rows", 5}}));
  ack(t, 10);
  // Writing goes on until the write thread learns the terminal is gone: then "broken pipe".
  json failure;
  EXPECT_TRUE(eventually([&] {
    auto r = call("terminal_write", {{"id", t.id}, {"data", "x"}});
    if (!r) failure = error_of(r);
    return !r;
  }));
  EXPECT_EQ(failure, (json{{"zova", "io"}, {"message", "broken pipe"}, {"detail", "broken pipe"}}));
  kill(t);
  kill(t);  // twice: nothing the second time
  // Resizing succeeded above while the id was listed; after the kill the same call is an error.
  EXPECT_EQ(error_of(call("terminal_resize", {{"id", t.id}, {"cols", 5}, {"rows", 5}}))["message"],
            "no terminal " + std::to_string(t.id));
}

TEST_F(TerminalCommands, ArgumentsAndRequestsAreRefusedBeforeAnythingStarts) {
  struct Case {
    json args;
    std::string failure;
  } cases[] = {
      {{{"rows", 2}}, "invalid args `cols` for command `terminal_spawn`: command terminal_spawn missing required key cols"},
      {{{"cols", 65536}, {"rows", 2}},
       "invalid args `cols` for command `terminal_spawn`: invalid value: integer `65536`, expected u16"},
      {{{"cols", 80}, {"rows", -1}},
       "invalid args `rows` for command `terminal_spawn`: invalid value: integer `-1`, expected u16"},
      {{{"cols", 80}, {"rows", 2}, {"output", "nope"}},
       "invalid args `output` for command `terminal_spawn`: a channel was expected"},
      {{{"custom", {{"args", json::array()}}}, {"cols", 80}, {"rows", 2}},
       "invalid args `custom` for command `terminal_spawn`: missing field `program`"},
      {{{"custom", json::array()}, {"cols", 80}, {"rows", 2}},
       "invalid args `custom` for command `terminal_spawn`: invalid length 0, expected struct CustomProfile with 3 "
       "elements"},
      {{{"custom", {{"program", "x"}, {"env", {{"A", 1}}}}}, {"cols", 80}, {"rows", 2}},
       "invalid args `custom` for command `terminal_spawn`: invalid type: integer `1`, expected a string"},
      {{{"persist", {"tmux"}}, {"cols", 80}, {"rows", 2}},
       "invalid args `persist` for command `terminal_spawn`: invalid length 1, expected struct PersistSpec with 2 "
       "elements"},
      {{{"persist", {{"tool", "tmux"}}}, {"cols", 80}, {"rows", 2}},
       "invalid args `persist` for command `terminal_spawn`: missing field `name`"},
      {{{"integrate", "yes"}, {"cols", 80}, {"rows", 2}},
       "invalid args `integrate` for command `terminal_spawn`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    // Filled in only when absent, so that the case with "nope" keeps its bad value. The call goes
    // through call and not spawn_call, which would replace the channels and add the missing cols.
    if (!args.contains("output")) args["output"] = "__CHANNEL__:90";
    args["events"] = "__CHANNEL__:91";
    auto r = call("terminal_spawn", args);
    EXPECT_EQ(r.failure_text(), c.failure) << c.args.dump();
  }

  // These arguments parse, so the refusal comes from the command as an error object. The first
  // case names both an unknown tool and a connection that does not exist, and the tool is
  // reported. The second shows that a session name is checked even when a custom program is given.
  struct Refusal {
    json args;
    json error;
  } refusals[] = {
      {{{"persist", {{"tool", "byobu"}, {"name", "x"}}}, {"remote", "srv"}},
       {{"zova", "terminal"}, {"message", "unknown tool: byobu"}, {"detail", nullptr}}},
      {{{"persist", {"tmux", "!!!"}}, {"custom", {{"program", "true"}}}},
       {{"zova", "terminal"}, {"message", "bad session name: !!!"}, {"detail", nullptr}}},
      {{{"remote", "srv"}}, {{"zova", "ssh.offline"}, {"message", "not connected: srv"}, {"detail", nullptr}}},
  };
  for (const auto& c : refusals) {
    Spawned s;
    EXPECT_EQ(error_of(spawn_call(c.args, s)), c.error) << c.args.dump();
  }
  EXPECT_EQ(terminals_.size(), 0u);
  EXPECT_EQ(run("true").id, 1u) << "no refused spawn used an id";

  // Of the calls on an unknown id, a write is an error while an ack and a kill succeed.
  EXPECT_EQ(error_of(call("terminal_write", {{"id", 77}, {"data", "x"}})),
            (json{{"zova", "terminal"}, {"message", "no terminal 77"}, {"detail", nullptr}}));
  EXPECT_TRUE(call("terminal_ack", {{"id", 77}, {"bytes", 5}}));
  EXPECT_TRUE(call("terminal_kill", {{"id", 77}}));
  EXPECT_EQ(call("terminal_ack", {{"id", 77}, {"bytes", -5}}).failure_text(),
            "invalid args `bytes` for command `terminal_ack`: invalid value: integer `-5`, expected u64");
}

TEST_F(TerminalCommands, ACustomProgramTakesThePositionalFormAndIgnoresProfileAndPersist) {
  auto t = spawn({{"profile", "/bin/bash"},
                  {"custom", {"sh", {"-c", "echo \"$0 $KIV_A\""}, {{"KIV_A", "set"}}}},
                  {"persist", {"tmux", "ignored"}}});
  EXPECT_EQ(exit_of(t)["zova"], 0);
  // With no argument after the command string, $0 is the shell's own name, "sh". KIV_A comes from
  // the third element of custom, the environment. The terminal turns the newline into "\r\n".
  EXPECT_EQ(page_.bytes(t.output), "sh set\r\n");
}

}  // namespace
}  // namespace app
