/*
 * Sends hand-made calls through a dispatcher and checks the answers that come back. Each fixture
 * test registers a command table, dispatches calls whose reply appends to a Captured, then
 * compares status, MIME type or body. A synchronous answer can be read as soon as dispatch
 * returns, while an asynchronous one comes from a pool thread and has to be waited for. The last
 * two tests go past the dispatcher itself: one sends malformed arguments to real commands through
 * the harness, the other compares the real tables with the list of known commands.
 */
#include "app/lib/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/lib/worker_pool.h"
#include "app/shell/command_tables.h"
#include "app/shell/state.h"
#include "app/tests/command_harness.h"
#include "app/tests/known_commands.h"

namespace app {
namespace {

// Collects answers, from any thread.
struct Captured {
  // Guards answers, since an asynchronous reply appends from a pool thread while the test thread
  // waits or reads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<framework::Answer> answers;
  // The reply keeps a bare pointer to this object, so a Captured must outlive every call it was
  // handed to. For asynchronous commands that means waiting for the answer before it leaves scope.
  framework::Reply reply() {
    return framework::Reply([this](framework::Answer a) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(a));
      cv.notify_all();
    });
  }
  // The time limit turns an answer that never comes into a failure instead of a hang. A failed
  // ASSERT leaves only this helper, so the calling test goes on after it.
  void wait(size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an answer that came before the wait began is not
    // missed, and a spurious wakeup does not end the wait.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() >= n; }));
  }
  // Copies the bytes out under the lock; at() throws when there is no answer i.
  std::string body(size_t i = 0) {
    std::lock_guard lock(mutex);
    return {answers.at(i).body.begin(), answers.at(i).body.end()};
  }
};

framework::Call call(std::string name, std::string body = "{}", std::string type = "application/json") {
  framework::Call c;
  c.name = std::move(name);
  c.window = "main";
  c.body.assign(body.begin(), body.end());
  c.content_type = std::move(type);
  return c;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the dispatcher goes before the pool it was built
  // on, and the pool before the state.
  ManagedState state;
  WorkerPool pool{2};
  Dispatcher dispatcher{pool};
};

TEST_F(DispatcherTest, VersionRoundTrip) {
  for (const auto& t : command_tables(state, {})) dispatcher.add(t);
  Captured out;
  dispatcher.dispatch(call("core_version"), out.reply());
  // No wait is needed: the command is synchronous, so its reply has already run. Asking for
  // exactly one also catches a second reply.
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_EQ(out.answers[0].status, 200);
  // The body is JSON text, so a string result keeps its quotes: seven bytes for a five-character
  // version.
  EXPECT_EQ(out.body(), "\"0.8.3\"");
}

TEST_F(DispatcherTest, UnknownNamesAreRefusedWithTheNameAsSent) {
  for (const auto& t : command_tables(state, {})) dispatcher.add(t);
  // Names match exactly: other letter case or one trailing space already makes an unknown command,
  // and the message repeats the name without trimming it.
  for (std::string name : {"nope", "CORE_VERSION", "core_version ", ""}) {
    Captured out;
    dispatcher.dispatch(call(name), out.reply());
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].status, 400);
    EXPECT_EQ(out.body(), "\"Command " + name + " not found\"");
  }
}

TEST_F(DispatcherTest, FailuresBytesAndExceptionsEachAnswerOnce) {
  // Static storage keeps the table alive past the end of the test body, which the fixture's
  // dispatcher outlives. The same holds for the tables in the tests below.
  static const Command kTable[] = {
      {"fails", CommandKind::Sync, [](CommandContext&) -> Result { return std::unexpected(CommandError("x.y", "bad")); }},
      {"bytes", CommandKind::Sync, [](CommandContext&) -> Result { return std::vector<std::uint8_t>{1, 0, 2}; }},
      {"throws", CommandKind::Sync, [](CommandContext&) -> Result { throw std::runtime_error("kaput"); }},
  };
  dispatcher.add(kTable);
  Captured fails, bytes, throws;
  dispatcher.dispatch(call("fails"), fails.reply());
  dispatcher.dispatch(call("bytes"), bytes.reply());
  dispatcher.dispatch(call("throws"), throws.reply());
  // A returned error keeps its own code and a null detail. An exception, checked below, gets the
  // code "io" and its text in both detail and message.
  EXPECT_EQ(fails.body(), R"({"zova":"x.y","detail":null,"message":"bad"})");
  EXPECT_EQ(bytes.answers.at(0).mime, "application/octet-stream");
  EXPECT_EQ(bytes.answers.at(0).body, (std::vector<std::uint8_t>{1, 0, 2}));
  EXPECT_EQ(throws.body(), R"({"zova":"io","detail":"kaput","message":"kaput"})");
  // The checks above already need at least one answer from each call, so a sum of three means
  // exactly one each.
  EXPECT_EQ(fails.answers.size() + bytes.answers.size() + throws.answers.size(), 3u);
}

// A throw of something that is not an exception, on either side of the pool, is the call's
// failure too; the process goes on serving.
TEST_F(DispatcherTest, AThrowOfAnyValueIsAnsweredAndTheDispatcherKeepsServing) {
  // Neither an int nor a character pointer derives from std::exception, so a handler for that type
  // alone would let both through.
  static const Command kTable[] = {
      {"throws_int", CommandKind::Sync, [](CommandContext&) -> Result { throw 42; }},
      {"async_throws_text", CommandKind::Async, [](CommandContext&) -> Result { throw "kaput"; }},
      {"core_version", CommandKind::Sync, [](CommandContext&) -> Result { return nlohmann::ordered_json("0.8.3"); }},
  };
  dispatcher.add(kTable);
  // The text is pasted into the JSON as it stands, so this comparison relies on kUnknownFailure
  // holding nothing that JSON would escape.
  const std::string unknown = R"({"zova":"io","detail":")" + std::string(kUnknownFailure) + R"(","message":")" +
                              std::string(kUnknownFailure) + R"("})";
  // The second round shows that the failures of the first left both the dispatcher and the workers
  // usable.
  for (int round = 0; round < 2; ++round) {
    for (std::string name : {"throws_int", "async_throws_text"}) {
      SCOPED_TRACE(name);
      Captured out;
      dispatcher.dispatch(call(name), out.reply());
      // Returns at once for the synchronous command and is needed for the asynchronous one.
      out.wait(1);
      EXPECT_EQ(out.answers.at(0).status, 400);
      EXPECT_EQ(out.body(), unknown);
    }
    Captured version;
    dispatcher.dispatch(call("core_version"), version.reply());
    EXPECT_EQ(version.body(), "\"0.8.3\"");
  }
  // A task posted to the pool by other code ends alone; the pool keeps running tasks.
  pool.post([] { throw std::runtime_error("not a command"); });
  // An exception that leaves a thread's function ends the whole process through std::terminate,
  // and a bare task has no reply to carry its failure, so the pool itself has to contain the
  // throw.
  Captured after;
  dispatcher.dispatch(call("async_throws_text"), after.reply());
  after.wait(1);
  EXPECT_EQ(after.body(), unknown);
}

// Names, errors and values built from outside text (file names, OS messages) need not be
// UTF-8; each call is still answered exactly once and nothing escapes the dispatcher.
TEST_F(DispatcherTest, TextThatIsNotUtf8IsAnsweredOnceAndNeverThrows) {
  // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence that never
  // completes here. By default nlohmann's dump throws on such text, so writing the answer could
  // fail after the command has already ended.
  static const Command kTable[] = {
      {"throws_latin1", CommandKind::Sync,
       [](CommandContext&) -> Result { throw std::runtime_error("cannot open caf\xe9.txt"); }},
      {"fails_latin1", CommandKind::Sync,
       [](CommandContext&) -> Result { return std::unexpected(CommandError("io", "caf\xe9")); }},
      {"value_latin1", CommandKind::Sync,
       [](CommandContext&) -> Result { return nlohmann::ordered_json(std::string("caf\xe9")); }},
      {"async_throws_latin1", CommandKind::Async,
       [](CommandContext&) -> Result { throw std::runtime_error("caf\xe9"); }},
  };
  dispatcher.add(kTable);
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  const std::string kFffd = "\xef\xbf\xbd";  // U+FFFD
  // The bad byte becomes one replacement character and the text around it stays, so "caf\xe9.txt"
  // comes back as "caf", EF BF BD, ".txt". A successful value keeps status 200, as only its text
  // is repaired, and an unknown name is repaired in the same way.
  const Case cases[] = {
      {"throws_latin1", 400, R"({"zova":"io","detail":"cannot open caf)" + kFffd + R"(.txt","message":"cannot open caf)" + kFffd + R"(.txt"})"},
      {"fails_latin1", 400, R"({"zova":"io","detail":null,"message":"caf)" + kFffd + R"("})"},
      {"value_latin1", 200, "\"caf" + kFffd + "\""},
      {"async_throws_latin1", 400, R"({"zova":"io","detail":"caf)" + kFffd + R"(","message":"caf)" + kFffd + R"("})"},
      {"no_such_\xff", 400, "\"Command no_such_" + kFffd + " not found\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    EXPECT_NO_THROW(dispatcher.dispatch(call(c.name), out.reply()));
    out.wait(1);
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].status, c.status);
    EXPECT_EQ(out.body(), c.body);
  }
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeDispatchReturnsAsynchronousOnesLater) {
  std::mutex gate;
  gate.lock();  // holds the asynchronous command until the dispatcher has returned
  // The handlers are lambdas without captures, so they reach the gate and the thread ids through
  // static variables, which need no capture.
  static std::mutex* gate_ptr;
  gate_ptr = &gate;
  static std::thread::id sync_thread, async_thread;
  static const Command kTable[] = {
      {"now", CommandKind::Sync,
       [](CommandContext&) -> Result {
         sync_thread = std::this_thread::get_id();
         return nlohmann::ordered_json(1);
       }},
      {"later", CommandKind::Async,
       [](CommandContext&) -> Result {
         std::lock_guard lock(*gate_ptr);
         async_thread = std::this_thread::get_id();
         return nlohmann::ordered_json(2);
       }},
  };
  dispatcher.add(kTable);
  Captured now, later;
  dispatcher.dispatch(call("now"), now.reply());
  EXPECT_EQ(now.answers.size(), 1u);
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  dispatcher.dispatch(call("later"), later.reply());
  {
    // The worker cannot have answered yet, because its command needs the gate that this thread
    // still holds. The gate must be opened before the wait below, or that wait would run out.
    std::lock_guard lock(later.mutex);
    EXPECT_TRUE(later.answers.empty());
  }
  gate.unlock();
  later.wait(1);
  EXPECT_EQ(later.body(), "2");
  // Reading the id here is ordered after the worker's write: the worker set it before its reply
  // took the Captured's mutex, and wait took that mutex afterwards.
  EXPECT_NE(async_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ArgumentErrorsOfAsynchronousCommandsComeFromTheirTask) {
  static const Command kTable[] = {
      {"needs_port", CommandKind::Async,
       [](CommandContext& c) -> Result {
         // The argument is read inside the command, thus on a pool thread, and the reader's error
         // is returned unchanged. 70000 is above the u16 maximum of 65535, so it is refused rather
         // than cut down to fit.
         auto port = c.args.required<std::uint16_t>("port");
         if (!port) return std::unexpected(port.error());
         return nlohmann::ordered_json(*port);
       }},
  };
  dispatcher.add(kTable);
  Captured out;
  dispatcher.dispatch(call("needs_port", R"({"port":70000})"), out.reply());
  out.wait(1);
  EXPECT_EQ(out.answers[0].status, 400);
  EXPECT_EQ(nlohmann::json::parse(out.body()),
            "invalid args `port` for command `needs_port`: invalid value: integer `70000`, expected u16");
}

TEST_F(DispatcherTest, ManyCallsOfOneAsynchronousCommandEachGetTheirOwnAnswer) {
  static const Command kTable[] = {
      {"echo", CommandKind::Async,
       [](CommandContext& c) -> Result {
         auto n = c.args.required<std::uint32_t>("n");
         if (!n) return std::unexpected(n.error());
         return nlohmann::ordered_json(*n);
       }},
  };
  dispatcher.add(kTable);
  constexpr int kCalls = 200;
  // A Captured holds a mutex and cannot move, and its reply keeps its address, so each one lives
  // on the heap while the vector grows.
  std::vector<std::unique_ptr<Captured>> outs;
  for (int i = 0; i < kCalls; ++i) {
    outs.push_back(std::make_unique<Captured>());
    dispatcher.dispatch(call("echo", "{\"n\":" + std::to_string(i) + "}"), outs.back()->reply());
  }
  // Waiting starts only after all 200 calls are sent, so many are queued on the two workers
  // together. Each call has its own number, so a swapped answer shows as a wrong body.
  for (int i = 0; i < kCalls; ++i) {
    outs[i]->wait(1);
    EXPECT_EQ(outs[i]->body(), std::to_string(i));
    EXPECT_EQ(outs[i]->answers.size(), 1u);
  }
}

// Every command reads its arguments with the one reader: a malformed value of a type is refused
// in the same words whichever command, module or thread reads it.
TEST(ArgumentRefusals, OneTypeIsRefusedInOneWordingByEveryCommand) {
  ManagedState state;
  testing::Harness harness;
  for (const auto& t : command_tables(state, {})) harness.add(t);
  using json = nlohmann::ordered_json;
  struct Reader {
    std::string_view command, key;
    json args;  // the arguments read before `key`, all valid
  };
  // text_open must get a valid path and files_query a valid query, or the refusal would name that
  // earlier argument instead of the key under test.
  const Reader u64_readers[] = {
      {"text_open", "maxBytes", {{"path", "/nonexistent"}}},
      {"files_query", "limit", {{"query", "a"}}},
      {"find_cancel", "id", json::object()},
      {"large_set_budget", "mb", json::object()},
  };
  const Reader string_readers[] = {
      {"text_open", "path", json::object()},      {"fs_create_file", "path", json::object()},
      {"config_read", "name", json::object()},    {"tree_list", "path", json::object()},
      {"clipboard_set_text", "text", json::object()}, {"wait_done", "token", json::object()},
  };
  struct Bad {
    json value;
    std::string_view reason;
  };
  // The JSON number's kind decides, not its value: 1e15 is whole but floating point, so its type
  // is wrong, while -1 is an integer out of range, so its value is wrong. Floating-point numbers
  // are spelled without an exponent, and quotes inside a string are escaped.
  const Bad bad_u64[] = {
      {1e15, "invalid type: floating point `1000000000000000.0`, expected u64"},
      {1.5e-7, "invalid type: floating point `0.00000015`, expected u64"},
      {-1, "invalid value: integer `-1`, expected u64"},
      {"10", "invalid type: string \"10\", expected u64"},
      {"caf\xC3\xA9 \"x\"", "invalid type: string \"caf\xC3\xA9 \\\"x\\\"\", expected u64"},
  };
  // A key present with null is refused for its type, not reported as missing.
  const Bad bad_string[] = {
      {5, "invalid type: integer `5`, expected a string"},
      {2.5, "invalid type: floating point `2.5`, expected a string"},
      {json::array(), "invalid type: sequence, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
  };
  // Pairs each reader with each bad value: 4 by 5 for u64 and 6 by 4 for strings, 44 refusals in
  // all.
  const auto check = [&](std::span<const Reader> readers, std::span<const Bad> bads) {
    for (const auto& r : readers) {
      for (const auto& b : bads) {
        json args = r.args;
        args[std::string(r.key)] = b.value;
        SCOPED_TRACE(std::string(r.command) + " " + args.dump());
        EXPECT_EQ(harness.json(r.command, args).failure_text(),
                  "invalid args `" + std::string(r.key) + "` for command `" + std::string(r.command) +
                      "`: " + std::string(b.reason));
      }
    }
  };
  check(u64_readers, bad_u64);
  check(string_readers, bad_string);
}

TEST(CommandTables, EveryRegisteredCommandIsKnownWithItsKindAndRegisteredOnce) {
  std::map<std::string_view, bool> known;
  // A failed emplace means the list itself names a command twice.
  for (const auto& k : testing::kKnownCommands) ASSERT_TRUE(known.emplace(k.name, k.sync).second) << k.name;
  ASSERT_EQ(known.size(), 246u);
  ManagedState state;
  std::set<std::string_view> seen;
  // The check runs from the tables to the list only: a listed name that no table registers is not
  // reported. A new command needs its entry in the list and the count above raised.
  for (const auto& table : command_tables(state, {})) {
    for (const auto& command : table) {
      SCOPED_TRACE(std::string(command.name));
      EXPECT_TRUE(seen.insert(command.name).second) << "registered twice";
      auto it = known.find(command.name);
      ASSERT_NE(it, known.end()) << "not a command of the system";
      EXPECT_EQ(command.kind == CommandKind::Sync, it->second) << "wrong kind";
    }
  }
}

}  // namespace
}  // namespace app
