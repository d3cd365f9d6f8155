// Language-server processes against scripted Node.js servers: framing both ways, the limits
// of what a server writes, the error tail, exit statuses, process groups, reused ids and a
// server that stops reading.
#include "app/lsp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/packages.h"
#include "app/tests/command_harness.h"
#include "app/version.h"

namespace app::lsp {
namespace {

using Json = nlohmann::ordered_json;
using app::testing::Harness;
namespace fs = std::filesystem;

// Every event the servers emitted, for the test thread to wait on.
struct Recorder {
  // Guards `events`, which the servers' side fills while the test thread reads.
  std::mutex mutex;
  std::condition_variable cv;
  // Only ever appended to, so a position in one server's message list stays valid; `Rpc::seen_`
  // depends on this.
  std::vector<std::pair<std::string, Json>> events;

  // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
  // last event.
  Emit emitter() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
      cv.notify_all();
    };
  }
  // The "lsp-exit" of `id` (the `nth` one), waited for.
  Json exit_of(const std::string& id, int nth = 0) {
    std::unique_lock lock(mutex);
    Json found;
    // Each wake-up scans from the first event with `seen` back at 0, so an exit that arrived
    // before the call is found too. `seen` grows only on exits of this id: with `nth` 1 the first
    // is passed over and the second is returned.
    cv.wait(lock, [&] {
      int seen = 0;
      for (const auto& [name, p] : events)
        if (name == "lsp-exit" && p["id"] == id && seen++ == nth) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::string> messages_of(const std::string& id) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [name, p] : events)
      if (name == "lsp-message" && p["id"] == id) out.push_back(p["message"].get<std::string>());
    return out;
  }
  // Waits until `id` has sent `n` messages.
  std::vector<std::string> wait_messages(const std::string& id, size_t n) {
    {
      // The inner scope drops the lock before `messages_of` takes the same mutex, which is not
      // recursive; holding on to it would deadlock.
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] {
        size_t count = 0;
        for (const auto& [name, p] : events) count += name == "lsp-message" && p["id"] == id;
        // At least `n`, so the list returned may be longer when messages arrive quickly.
        return count >= n;
      });
    }
    return messages_of(id);
  }
};

// Wires servers, recorder and command harness together, so that tests act through the commands and
// observe through the events.
class LspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers.emit = recorder.emitter();
    harness.add(commands(servers));
    // Only for `core_version`, which the backlog test calls to see that other commands are still
    // answered.
    harness.add(version::commands());
  }
  // Stopping all silences the servers: no event reaches the recorder once it returns.
  void TearDown() override { servers.stop_all(); }

  // Starts node with `script`; answers the call.
  app::testing::Answered start(const std::string& id, const std::string& script, Json extra = Json::object()) {
    // By default node runs the prelude and the script as one `-e` program. Members of `extra`
    // replace those of the same name, so a test that passes its own `args` runs without the
    // prelude.
    Json args = {{"id", id}, {"program", "node"}, {"args", {"-e", kPrelude + script}}, {"cwd", nullptr}, {"env", nullptr}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto answer = harness.json("lsp_start", args);
    if (answer) started.push_back(id);
    return answer;
  }
  app::testing::Answered send(const std::string& id, const std::string& message) {
    return harness.json("lsp_send", {{"id", id}, {"message", message}});
  }

  // Helpers every script may use: `out(bytes)` writes raw bytes, `frame(text)` one message,
  // `onMessage(fn)` reads the frames we send.
  static inline const std::string kPrelude = R"JS(
const fs = require('fs');
const out = (s) => fs.writeSync(1, typeof s === 'string' ? Buffer.from(s, 'latin1') : s);
const frame = (t) => { const b = Buffer.from(t, 'utf8'); out('Content-Length: ' + b.length + '\r\n\r\n'); out(b); };
const onMessage = (fn) => {
  let buf = Buffer.alloc(0);
  process.stdin.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    for (;;) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const len = parseInt(/Content-Length: (\d+)/.exec(buf.slice(0, end).toString())[1]);
      if (buf.length < end + 4 + len) return;
      fn(buf.slice(end + 4, end + 4 + len).toString('utf8'));
      buf = buf.slice(end + 4 + len);
    }
  });
};
)JS";

  // Members are destroyed in reverse order, so the recorder goes before the servers that hold its
  // emitter. That is why TearDown stops the servers first.
  Servers servers;
  Recorder recorder;
  Harness harness;
  std::vector<std::string> started;
};

// A header block without a usable length is skipped and reading goes on with the next one, as
// "bad_length_then_good" shows. An overlong line or invalid UTF-8 in a header ends the reading
// instead: the good message after it is not delivered. Invalid bytes in a body are only replaced,
// and the length still counts raw bytes: a, 0xff and b make 3.
TEST_F(LspTest, HeaderFormsAndBodies) {
  // The 9 taken off are the 7 bytes of "X-Pad: " and the 2 of the line end, so the two lines fall
  // on either side of the limit by a single byte.
  const std::string long_ok = "X-Pad: " + std::string(65536 - 9, 'a') + "\r\n";    // 65,536 bytes with "\r\n"
  const std::string too_long = "X-Pad: " + std::string(65537 - 9, 'a') + "\r\n";  // 65,537
  struct Case {
    // Also serves as the server id and the file name, so it has to be unique in the table.
    std::string name;
    std::string raw;  // latin1: one char per byte
    // Empty when the server must end without any message having been reported.
    std::vector<std::string> messages;
  } cases[] = {
      {"canonical", "Content-Length: 2\r\n\r\n{}", {"{}"}},
      {"lower", "content-length: 2\r\n\r\n{}", {"{}"}},
      {"spaces_plus", "CONTENT-LENGTH : +2  \r\n\r\n{}", {"{}"}},
      {"lf_only", "Content-Length: 2\n\n{}Content-Length: 1\n\nx", {"{}", "x"}},
      {"content_type", "Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", {"{}"}},
      {"later_length_wins", "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", {"{}"}},
      {"zero", "Content-Length: 0\r\n\r\nContent-Length: 1\r\n\r\nz", {"", "z"}},
      {"blank_first", "\r\n\r\nContent-Length: 1\r\n\r\nb", {"b"}},
      {"bad_utf8_body", "Content-Length: 3\r\n\r\na\xff" "b", {"a\xEF\xBF\xBD" "b"}},
      {"bad_length_then_good", "Content-Length: x\r\n\r\nContent-Length: 1\r\n\r\nq", {"q"}},
      {"line_at_limit", long_ok + "Content-Length: 1\r\n\r\nk", {"k"}},
      {"line_over_limit", too_long + "Content-Length: 1\r\n\r\nk", {}},
      {"bad_utf8_header", "X-\xff: 1\r\nContent-Length: 1\r\n\r\nk", {}},
      {"short_body", "Content-Length: 10\r\n\r\nabc", {}},
      {"too_large", "Content-Length: 268435457\r\n\r\nabc", {}},
      {"beyond_64_bits", "Content-Length: 18446744073709551616\r\n\r\nContent-Length: 1\r\n\r\nm", {"m"}},
  };
  // The raw bytes travel in files, because the script text passes through JSON, which cannot carry
  // a lone 0xff.
  app::testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string file = dir.path() + "/" + c.name;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // node reads it.
    std::ofstream(file, std::ios::binary) << c.raw;
    ASSERT_TRUE(start(c.name, "out(fs.readFileSync(" + Json(file).dump() + "));")) << c.name;
  }
  // A second loop, so that all the servers run side by side before the first wait.
  for (const auto& c : cases) {
    // Waiting for the exit first makes the message list final, so `messages_of` needs no wait of
    // its own.
    const Json exit = recorder.exit_of(c.name);
    EXPECT_EQ(recorder.messages_of(c.name), c.messages) << c.name;
    EXPECT_EQ(exit["zova"], 0) << c.name;
  }
  // The exit comes after the last message.
  std::lock_guard lock(recorder.mutex);
  bool exited = false;
  for (const auto& [name, p] : recorder.events) {
    // This server sends two messages, enough to show an exit reported between them.
    if (p["id"] != "lf_only") continue;
    if (name == "lsp-exit") exited = true;
    else EXPECT_FALSE(exited);
  }
}

TEST_F(LspTest, StderrTailExitStatusAndSignal) {
  // The script exits from the callback of the write, so all 20,001 bytes (10,000 times two, and
  // the x) are handed over before the process ends.
  ASSERT_TRUE(start("tail", "process.stderr.write(Buffer.from('\u00e9'.repeat(10000) + 'x', 'utf8'), () => process.exit(3));"));
  ASSERT_TRUE(start("signal", "process.kill(process.pid, 'SIGKILL');"));
  const Json tail = recorder.exit_of("tail");
  EXPECT_EQ(tail["zova"], 3);
  // The tail is the last 8,192 bytes: the x, 4,095 whole characters of two bytes (8,190) and one
  // byte left over. That byte is the second half of a character cut in two, so it turns into
  // U+FFFD.
  std::string expected = "\xEF\xBF\xBD";
  for (int i = 0; i < 4095; ++i) expected += "\xC3\xA9";
  expected += "x";
  EXPECT_EQ(tail["stderr"], expected);
  const Json sig = recorder.exit_of("signal");
  // A process ended by a signal has no exit status, hence null and not a number.
  EXPECT_TRUE(sig["zova"].is_null());
  EXPECT_EQ(sig["stderr"], "");
  // Payload members come in the documented order.
  EXPECT_EQ(tail.dump().substr(0, 12), "{\"id\":\"tail\"");
}

// Whether the process is gone (or a zombie nobody has reaped yet), waited for.
bool ends(pid_t pid) {
  // 1,000 rounds of 10 ms, so it gives up after about 10 seconds.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    if (!stat || all.empty()) return true;
    // The command name stands in parentheses and may itself hold a ')', so the last one is
    // searched for. The state letter follows after a space: in "42 (sleep) Z 1" the ')' is at 9
    // and the Z at 11.
    const auto close = all.rfind(')');
    if (close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LspTest, GrandchildrenGoWithTheGroup) {
  // Each server starts a `sleep` and reports its pid as a message. The interval keeps node alive
  // when its input or output closes, so these servers end only by being killed.
  const std::string script =
      "const c = require('child_process').spawn('sleep', ['1000'], {stdio: 'ignore'});"
      "frame(String(c.pid)); onMessage(() => {}); setInterval(() => {}, 1000);";
  // Stopped on request, at exit, and when its output ends.
  ASSERT_TRUE(start("stopped", script));
  ASSERT_TRUE(start("at_exit", script));
  // The delay lets the pid message out before the output is closed.
  ASSERT_TRUE(start("closed_output", script + "setTimeout(() => fs.closeSync(1), 100);"));
  const pid_t stopped = std::stoi(recorder.wait_messages("stopped", 1)[0]);
  const pid_t at_exit = std::stoi(recorder.wait_messages("at_exit", 1)[0]);
  const pid_t closed = std::stoi(recorder.wait_messages("closed_output", 1)[0]);

  ASSERT_TRUE(harness.json("lsp_stop", {{"id", "stopped"}}));
  EXPECT_TRUE(ends(stopped));
  EXPECT_TRUE(recorder.exit_of("stopped")["zova"].is_null()) << "killed after the grace period";

  const Json closed_exit = recorder.exit_of("closed_output");
  EXPECT_TRUE(closed_exit["zova"].is_null()) << "still running 2 s after its output ended";
  EXPECT_TRUE(ends(closed));

  // "at_exit" is still running here. TearDown calls `stop_all` once more, so a second call has to
  // be harmless.
  servers.stop_all();
  EXPECT_TRUE(ends(at_exit));
}

TEST_F(LspTest, MessagesRoundTripInOrder) {
  ASSERT_TRUE(start("echo", "onMessage((m) => frame('echo ' + m));"));
  std::vector<std::string> sent;
  // The padding grows by 97 bytes a message, from 0 to 29,003 for the last, so frames end at many
  // different places within the reads.
  for (int i = 0; i < 300; ++i) sent.push_back(fmt::format("{{\"n\":{},\"pad\":\"{}\"}}", i, std::string(i * 97 % 70000, 'p')));
  // Here bytes and characters differ (2 and 3 bytes for the two letters), so a length counted in
  // characters would cut the body short.
  sent.push_back("{\"text\":\"\u00e9\u4e2d\"}");
  // Far more than a pipe holds at once, so it has to be written and read in pieces. It is not JSON
  // either: bodies pass through as plain text.
  sent.push_back(std::string(3 << 20, 'L'));
  // Nothing is read back until everything is sent. The echoes pile up meanwhile, so the servers'
  // side must keep reading while it writes, or both ends would block.
  for (const auto& m : sent) ASSERT_TRUE(send("echo", m));
  const auto got = recorder.wait_messages("echo", sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], "echo " + sent[i]) << i;
}

TEST_F(LspTest, EnvironmentPathAndWorkingFolder) {
  app::testing::TempDir dir;
  const std::string report = "frame(JSON.stringify({path: process.env.PATH, cwd: process.cwd(), k: process.env.KIV_K}));";
  const std::string node = "/usr/bin/node";
  // With an absolute program the PATH pair is not used: the child sees a PATH that starts with the
  // program's own folder, /usr/bin. KIV_K is given twice and the later pair wins.
  ASSERT_TRUE(start("absolute", report,
                    {{"program", node}, {"cwd", dir.path()}, {"env", Json::array({Json::array({"PATH", "/nowhere"}), Json::array({"KIV_K", "1"}), Json::array({"KIV_K", "2"})})}}));
  // A bare name leaves the given PATH exactly as it is. The working folder does not exist, so the
  // child runs in the test's own, and the next server shows the same for a path that is a file.
  ASSERT_TRUE(start("bare", report, {{"env", Json::array({Json::array({"PATH", "/usr/bin:/bin"})})}, {"cwd", dir.path() + "/missing"}}));
  ASSERT_TRUE(start("file_cwd", report, {{"cwd", "/etc/hostname"}}));
  const Json absolute = Json::parse(recorder.wait_messages("absolute", 1)[0]);
  EXPECT_TRUE(absolute["path"].get<std::string>().starts_with("/usr/bin:")) << absolute;
  EXPECT_EQ(absolute["path"].get<std::string>().find("/nowhere"), std::string::npos);
  EXPECT_EQ(absolute["cwd"], dir.path());
  EXPECT_EQ(absolute["k"], "2");
  const Json bare = Json::parse(recorder.wait_messages("bare", 1)[0]);
  EXPECT_EQ(bare["path"], "/usr/bin:/bin");
  EXPECT_EQ(bare["cwd"], std::filesystem::current_path().string());
  EXPECT_EQ(Json::parse(recorder.wait_messages("file_cwd", 1)[0])["cwd"], std::filesystem::current_path().string());
}

TEST_F(LspTest, ABareNameIsFoundThroughTheChildsOwnPath) {
  app::testing::TempDir dir;
  // A program that only the child's PATH holds; this process's PATH does not.
  const fs::path own = fs::path(dir.path()) / "own";
  fs::create_directories(own);
  // A link under a name that exists nowhere else, so finding it proves which PATH was searched.
  fs::create_symlink("/usr/bin/node", own / "kiv-own-server");
  const Json in_own = Json::array({Json::array({"PATH", own.string()})});
  ASSERT_TRUE(start("own", "frame('found');", {{"program", "kiv-own-server"}, {"env", in_own}}));
  EXPECT_EQ(recorder.wait_messages("own", 1)[0], "found");

  // A later PATH pair wins, and a name it does not hold is missing even where ours has it.
  const Json elsewhere = Json::array({Json::array({"PATH", own.string()}), Json::array({"PATH", dir.path()})});
  auto missing = start("elsewhere", "", {{"program", "kiv-own-server"}, {"env", elsewhere}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.json()["message"], "No such file or directory (os error 2)");
  // The reverse case: node is on this process's PATH but not in the child's, and the search must
  // not fall back to ours.
  auto not_ours = start("not_ours", "", {{"program", "node"}, {"env", in_own}});
  ASSERT_FALSE(not_ours);
  EXPECT_EQ(not_ours.json()["detail"], "node");

  // A file there that may not run is refused as exec refuses it.
  std::ofstream(own / "kiv-plain") << "#!/bin/sh\n";
  // A file made by ofstream has no execute bit, so it is found but cannot be run: error 13 and not
  // 2.
  auto denied = start("denied", "", {{"program", "kiv-plain"}, {"env", in_own}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.json()["message"], "Permission denied (os error 13)");
}

TEST_F(LspTest, StartAndSendFailures) {
  // `cwd` and `env` are left out here, and the call gets as far as looking for the program.
  auto missing = harness.json("lsp_start", {{"id", "m"}, {"program", "/no/such/server"}, {"args", Json::array()}});
  ASSERT_FALSE(missing);
  // Parsed into the sorted JSON type, so this comparison does not depend on the order of the
  // members.
  EXPECT_EQ(nlohmann::json::parse(missing.text()),
            nlohmann::json({{"zova", "lsp.start"}, {"message", "No such file or directory (os error 2)"}, {"detail", "/no/such/server"}}));
  // Arguments must be strings and every `env` entry a pair, so a number and a one-element entry
  // are both refused.
  EXPECT_FALSE(harness.json("lsp_start", {{"id", "m"}, {"program", "node"}, {"args", {1}}}));
  EXPECT_FALSE(harness.json("lsp_start", {{"id", "m"}, {"program", "node"}, {"args", Json::array()}, {"env", Json::array({Json::array({"A"})})}}));

  auto gone = send("nobody", "{}");
  EXPECT_EQ(nlohmann::json::parse(gone.text()), nlohmann::json({{"zova", "lsp.gone"}, {"message", "server not running"}, {"detail", nullptr}}));
  // Stopping an unknown id succeeds with null, unlike sending to one, so a caller may stop without
  // knowing whether the server still runs.
  EXPECT_TRUE(harness.json("lsp_stop", {{"id", "nobody"}}));
  EXPECT_EQ(harness.json("lsp_stop", {{"id", "nobody"}}).text(), "null");

  // Its input closed but still running: the write meets a broken pipe, answered at once.
  auto deaf = start("deaf", "fs.closeSync(0); frame('ready'); setInterval(() => {}, 1000);");
  ASSERT_TRUE(deaf);
  // `lsp_start` answers with the process id, used below to check on the process directly.
  const auto deaf_pid = static_cast<pid_t>(deaf.json().get<uint32_t>());
  // "ready" is sent after the input was closed, so from here on the pipe has no reader and the
  // write must fail.
  recorder.wait_messages("deaf", 1);
  auto broken = send("deaf", "{}");
  EXPECT_EQ(nlohmann::json::parse(broken.text()), nlohmann::json({{"zova", "lsp.gone"}, {"message", "Broken pipe (os error 32)"}, {"detail", nullptr}}));

  ASSERT_TRUE(harness.json("lsp_stop", {{"id", "deaf"}}));
  // The id is given up as soon as the stop is answered, even if the process is still in its grace
  // period.
  EXPECT_EQ(send("deaf", "{}").json()["message"], "server not running");
  // Ending the application within the stop's grace still ends the server.
  servers.stop_all();
  // Signal 0 only asks whether the process exists. A zombie would still count as existing, so
  // `stop_all` must also have reaped it.
  EXPECT_NE(::kill(deaf_pid, 0), 0) << "the stopped server outlived stop_all";
}

TEST_F(LspTest, AReusedIdReplacesTheServerAtOnce) {
  ASSERT_TRUE(start("same", "onMessage((m) => frame('first ' + m)); frame('first up');"));
  recorder.wait_messages("same", 1);
  ASSERT_TRUE(start("same", "onMessage((m) => frame('second ' + m)); frame('second up');"));
  const Json first_exit = recorder.exit_of("same", 0);
  EXPECT_TRUE(first_exit["zova"].is_null()) << "killed";
  // The two start-up messages, one from each server under the shared id; after them only the
  // second can answer.
  recorder.wait_messages("same", 2);
  ASSERT_TRUE(send("same", "ping"));
  const auto got = recorder.wait_messages("same", 3);
  // Had the message reached the replaced server, this would be "first ping".
  EXPECT_EQ(got.back(), "second ping");
}

// A server that never reads: every send answers at once while its backlog is under the bound;
// the send past it fails, the server is stopped with its group and its end is reported.
TEST_F(LspTest, AServerThatStopsReadingIsStoppedAtTheBoundOfItsBacklog) {
  // Set before the server starts. At 1 MiB a message, 16 MiB is reached after about sixteen sends.
  servers.max_queued_bytes = 16u << 20;
  const size_t bound = servers.max_queued_bytes;
  // The script never listens on its input, so the pipe fills up and everything after that waits in
  // the queue.
  ASSERT_TRUE(start("stuck", "frame('up'); setInterval(() => {}, 1000);"));
  recorder.wait_messages("stuck", 1);
  // The body is built once: the test's own JSON writer is not what is measured here.
  constexpr size_t kMessage = 1u << 20;
  const std::string body = "{\"id\":\"stuck\",\"message\":\"" + std::string(kMessage, 's') + "\"}";
  size_t sent = 0;
  app::testing::Answered refused;
  // The ceiling of four times the bound ends the loop even if no send is ever refused.
  while (sent <= 4 * bound) {
    auto call = app::testing::json_call("lsp_send", Json::object());
    call.body.assign(body.begin(), body.end());
    auto answer = harness.call(std::move(call));
    if (!answer) {
      refused = answer;
      break;
    }
    sent += kMessage;
    // Another command between the sends shows that the growing backlog does not hold up the rest.
    ASSERT_TRUE(harness.json("core_version", Json::object()));
  }
  ASSERT_FALSE(refused) << sent << " bytes sent, none refused";
  // One message of slack on either side, as the pipe itself takes some bytes and the refused
  // message is not counted in `sent`.
  EXPECT_GE(sent, bound - kMessage);
  EXPECT_LE(sent, bound + kMessage);
  EXPECT_EQ(refused.json(), (Json{{"zova", "lsp.gone"}, {"detail", nullptr}, {"message", "server stopped reading its input"}}));
  EXPECT_TRUE(recorder.exit_of("stuck")["zova"].is_null());
  EXPECT_EQ(send("stuck", "x").json()["zova"], "lsp.gone");
}

// The real peer: typescript-language-server, installed by packages_npm_install from the npm
// cache that scripts/deps.sh fills, spoken to through the commands and events.
namespace real {

// A small JSON-RPC client on top of `lsp_send` and the recorded messages. It handles one request
// at a time and refers to the fixture's harness and recorder, so it must not outlive them.
class Rpc {
 public:
  Rpc(Harness& harness, Recorder& recorder, std::string id) : harness_(harness), recorder_(recorder), id_(std::move(id)) {}

  void notify(const std::string& method, Json params) {
    // Without an id this is a notification, for which no answer comes.
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  // Sends a request and waits for its answer, answering the server's own requests meanwhile.
  Json request(const std::string& method, Json params) {
    const int id = ++next_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      // Waits for one message beyond those already handled; several may have come, and the inner
      // loop goes through them in order.
      const auto messages = recorder_.wait_messages(id_, seen_ + 1);
      for (; seen_ < messages.size(); ++seen_) {
        const Json m = Json::parse(messages[seen_]);
        // The server numbers its own requests and may use an id equal to ours, so `method` is what
        // tells a request from an answer. The null result keeps the server from waiting; its
        // notifications, which have no id, are passed over.
        if (m.contains("method") && m.contains("id")) {
          send({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", nullptr}});
        } else if (m.contains("id") && m["id"] == id && !m.contains("method")) {
          // The return skips the loop's own increment, so the answer is counted here; otherwise
          // the next request would read it again.
          ++seen_;
          EXPECT_FALSE(m.contains("error")) << m.dump();
          return m.value("result", Json());
        }
      }
    }
  }

 private:
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this function, not
  // the calling test.
  void send(const Json& message) { ASSERT_TRUE(harness_.json("lsp_send", {{"id", id_}, {"message", message.dump()}})); }

  Harness& harness_;
  Recorder& recorder_;
  std::string id_;
  int next_ = 0;
  size_t seen_ = 0;
};

TEST_F(LspTest, TypescriptLanguageServer) {
  const fs::path cache = fs::path(KIV_SOURCE_DIR) / ".stamps" / "npm-lsp-cache";
  // The marker file stands for a filled cache; without it the offline install could not succeed,
  // so the test is skipped.
  if (!fs::exists(cache / ".filled")) GTEST_SKIP() << "scripts/deps.sh fills " << cache;
  app::testing::TempDir dir;
  const fs::path project = fs::path(dir.path()) / "project";
  // The positions used below count from zero into this text, so changing a line here means
  // changing them too.
  const std::string source =
      "function greet(name: string): string {\n"
      "  return \"hi \" + name;\n"
      "}\n"
      "const message = greet(\"x\");\n"
      "message.toUpperCase();\n";
  fs::create_directories(project);
  std::ofstream(project / "main.ts") << source;

  // Installed offline, as a package's npm dependencies are.
  ::setenv("npm_config_offline", "true", 1);
  ::setenv("npm_config_cache", cache.c_str(), 1);
  auto config = std::make_shared<packages::Config>();
  config->packages_dir = [&]() -> std::expected<fs::path, CommandError> { return fs::path(dir.path()) / "Packages"; };
  config->emit = [](std::string_view, const Json&) {};
  harness.add(packages::commands(config));
  // The command gets up to 180 seconds, since installing the packages takes far longer than the
  // other calls.
  auto installed = harness.call(
      app::testing::json_call("packages_npm_install",
                              {{"id", "typescript"},
                               {"node", "/usr/bin/node"},
                               {"dependencies", {{"typescript", "5.9.3"}, {"typescript-language-server", "5.3.0"}}}}),
      std::chrono::seconds(180));
  ::unsetenv("npm_config_offline");
  ::unsetenv("npm_config_cache");
  // Checked only after both variables are cleared, because a failed ASSERT leaves the test at once
  // and would pass them on to later tests.
  ASSERT_TRUE(installed) << installed.text();
  const fs::path modules = fs::path(dir.path()) / "Packages" / "runtime" / "typescript" / "node_modules";

  ASSERT_TRUE(start("ts", "", {{"program", "/usr/bin/node"},
                               {"args", {(modules / "typescript-language-server/lib/cli.mjs").string(), "--stdio"}},
                               {"cwd", project.string()}}));
  Rpc rpc(harness, recorder, "ts");
  const std::string uri = "file://" + (project / "main.ts").string();
  // The protocol wants this request first, and `initialized` only once it has been answered.
  const Json init = rpc.request("initialize", {{"processId", ::getpid()},
                                               {"rootUri", "file://" + project.string()},
                                               {"capabilities", Json::object()},
                                               {"initializationOptions", Json::object()}});
  EXPECT_TRUE(init["capabilities"].contains("completionProvider")) << init.dump();
  rpc.notify("initialized", Json::object());
  // The text goes along with the message, so the server works on this copy and not on the file.
  rpc.notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"languageId", "typescript"}, {"version", 1}, {"text", source}}}});
  auto at = [&](int line, int character) {
    return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
  };

  const Json completion = rpc.request("textDocument/completion", at(4, 8));
  // The protocol allows a plain array or an object with `items`; both are accepted.
  const Json& items = completion.is_array() ? completion : completion["items"];
  bool upper = false;
  for (const auto& item : items) upper = upper || item["label"] == "toUpperCase";
  EXPECT_TRUE(upper) << completion.dump().substr(0, 500);

  const Json hover = rpc.request("textDocument/hover", at(3, 17));
  EXPECT_NE(hover.dump().find("function greet(name: string): string"), std::string::npos) << hover.dump();

  const Json definition = rpc.request("textDocument/definition", at(3, 17));
  const Json& first = definition.is_array() ? definition[0] : definition;
  EXPECT_EQ(first["uri"], uri) << definition.dump();
  EXPECT_EQ(first["range"]["start"]["line"], 0) << definition.dump();

  Json rename = at(0, 10);
  rename["newName"] = "salute";
  const Json edit = rpc.request("textDocument/rename", rename);
  const std::string text = edit.dump();
  size_t count = 0;
  for (size_t at_ = text.find("\"salute\""); at_ != std::string::npos; at_ = text.find("\"salute\"", at_ + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;

  // The order matters: by the protocol a server ends with status 0 only when `shutdown` came
  // before `exit`, and with 1 otherwise.
  rpc.request("shutdown", nullptr);
  rpc.notify("exit", nullptr);
  EXPECT_EQ(recorder.exit_of("ts")["zova"], 0);
}

}  // namespace real

}  // namespace
}  // namespace app::lsp
