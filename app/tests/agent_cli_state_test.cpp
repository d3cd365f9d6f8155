// What command-line agents leave in their homes: the sign-in state of Gemini and Antigravity,
// Codex's limits, and following Codex's session logs. Knows no agent process.
#include <gtest/gtest.h>

#include <thread>

#include "app/tests/agent_cli_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;
using base::testing::write_file;

// ---- sign-in state ----

TEST(AgentSignIn, GeminiMethodAndAccount) {
  AgentGround g;
  const fs::path gem = g.home() / ".gemini";
  fs::create_directories(gem);
  // An API key in the environment beats everything in the folder. A selectedType that is no string
  // hides the old selectedAuthType, so 5 beside "x" falls through to oauth_creds.json and gives
  // "oauth-personal", not "x". An active account alone is no sign-in, and settings with comments
  // count as unreadable.
  struct Case {
    std::string name;
    std::optional<std::string> settings, accounts;
    bool creds;
    const char* api_key;
    const char* google_key;
    json reply;
  } cases[] = {
      {"api key wins", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", std::nullopt, true, "k", nullptr,
       {{"method", "API key"}, {"account", nullptr}}},
      {"google key", std::nullopt, std::nullopt, false, "", "g", {{"method", "API key"}, {"account", nullptr}}},
      {"pointer and account", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":"me@x.org"})",
       false, nullptr, nullptr, {{"method", "oauth-personal"}, {"account", "me@x.org"}}},
      {"old member", R"({"selectedAuthType":"vertex-ai"})", std::nullopt, false, nullptr, nullptr,
       {{"method", "vertex-ai"}, {"account", nullptr}}},
      {"number, creds", R"({"security":{"auth":{"selectedType":5}},"selectedAuthType":"x"})", std::nullopt, true, nullptr,
       nullptr, {{"method", "oauth-personal"}, {"account", nullptr}}},
      {"number, no creds", R"({"security":{"auth":{"selectedType":5}}})", std::nullopt, false, nullptr, nullptr, nullptr},
      {"account only", std::nullopt, R"({"active":"me@x.org"})", false, nullptr, nullptr, nullptr},
      {"comments", "{/* c */ \"selectedAuthType\":\"x\"}", std::nullopt, false, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, since a file left by the case before would change the
    // answer.
    fs::remove_all(gem);
    fs::create_directories(gem);
    if (c.settings) write_file(gem / "settings.json", *c.settings);
    if (c.accounts) write_file(gem / "google_accounts.json", *c.accounts);
    if (c.creds) write_file(gem / "oauth_creds.json", "{}");
    // A null pointer removes the variable, while "" sets it to an empty value; the cases use both.
    c.api_key ? ::setenv("GEMINI_API_KEY", c.api_key, 1) : ::unsetenv("GEMINI_API_KEY");
    c.google_key ? ::setenv("GOOGLE_API_KEY", c.google_key, 1) : ::unsetenv("GOOGLE_API_KEY");
    EXPECT_EQ(agent_cli::gemini_sign_in(), c.reply) << c.name;
  }
  ::unsetenv("GEMINI_API_KEY");
  ::unsetenv("GOOGLE_API_KEY");
  ::unsetenv("HOME");
  // Without HOME there is no folder to look in, and the answer is null, not an error.
  EXPECT_EQ(agent_cli::gemini_sign_in(), nullptr);
}

TEST(AgentSignIn, AntigravityTakesTheNewestLogWithAMark) {
  AgentGround g;
  const fs::path logs = g.home() / ".gemini/antigravity-cli/log";
  Agents a;
  EXPECT_EQ(a.call("agent_antigravity_auth", json::object()).json(), nullptr);  // no folder
  fs::create_directories(logs);
  // Files by age, the first the newest.
  const auto put = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      write_file(logs / files[i].first, files[i].second);
      // The times are set by hand, one minute apart, because files written in quick succession
      // could share one. Age then follows the order of the list and not the names.
      fs::last_write_time(logs / files[i].first, now - std::chrono::minutes(i));
    }
  };
  // Within a log the last mark decides, so a sign-out after a sign-in gives null, and an older log
  // is not asked. Only a log without any mark passes the question on to the next older one. An
  // address ends at a comma or at the line's end, and a file named just ".log" is not a log.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    json reply;
  } cases[] = {
      {"signed in", {{"a.log", "x applyAuthResult: email=me@x.org\nmore"}}, "me@x.org"},
      {"comma ends it", {{"a.log", "applyAuthResult: email=me@x.org, token"}}, "me@x.org"},
      {"empty address", {{"a.log", "applyAuthResult: email=\nx"}}, nullptr},
      {"signed out after", {{"a.log", "applyAuthResult: email=me@x.org\nSigned out\n"}, {"b.log", "applyAuthResult: email=old@x.org"}}, nullptr},
      {"signed in again", {{"a.log", "Logged out\napplyAuthResult: email=me@x.org"}}, "me@x.org"},
      {"newest without mark", {{"a.log", "nothing"}, {"b.log", "applyAuthResult: email=b@x.org"}}, "b@x.org"},
      {"not a log", {{"a.txt", "applyAuthResult: email=a@x.org"}, {".log", "applyAuthResult: email=b@x.org"}}, nullptr},
  };
  for (const auto& c : cases) {
    put(c.files);
    EXPECT_EQ(agent_cli::antigravity_sign_in(), c.reply) << c.name;
  }
  std::vector<std::pair<std::string, std::string>> many;
  // Twenty logs without a mark are all newer than the one that has it, which makes that one the
  // 21st.
  for (int i = 0; i < 20; ++i) many.emplace_back("n" + std::to_string(i) + ".log", "noise");
  many.emplace_back("old.log", "applyAuthResult: email=old@x.org");
  put(many);
  EXPECT_EQ(agent_cli::antigravity_sign_in(), nullptr) << "the 21st newest is not read";
  // With one log fewer the marked one is the 20th newest and is read again, so the bound is
  // exactly twenty files.
  many.erase(many.begin());
  put(many);
  EXPECT_EQ(agent_cli::antigravity_sign_in(), "old@x.org");
}

// ---- Codex limits ----

TEST(CodexLimits, TheNewestRecordOfTheSessionsLog) {
  AgentGround g;
  const fs::path sessions = g.home() / ".codex/sessions";
  const std::string id = "0199a-BEEF";
  // Pads to two digits, 7 to "07", so that folder names sort in the order of their dates.
  const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const auto day = [&](int y, int m, int d) { return sessions / std::to_string(y) / two(m) / two(d); };
  fs::create_directories(day(2026, 12, 17));
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"),
             R"({"payload":{"rate_limits":{"b":1,"a":{"z":1,"y":2}}}})" "\n"
             R"({"payload":{"info":{"rate_limits":{"primary":1}}}})" "\r\n"
             R"({"payload":{"rate_limits":null}})" "\n"
             R"({"x":{"rate_limits":1}})" "\n");
  // Sorted last of the same day: this one is read.
  write_file(day(2026, 12, 17) / ("rollout-b-" + id + ".jsonl"),
             R"({"payload":{"rate_limits":{"primary":2},"info":{"rate_limits":{"primary":3}}}})" "\n"
             R"({"rate_limits":{"top":true}})" "\n"
             "not json \"rate_limits\"\n");
  // The search runs from the end of the file. The last line names rate_limits but is no JSON and
  // is passed over; the line before it has the member at its top level and wins over the older one
  // inside payload.
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"top":true})");
  fs::remove(day(2026, 12, 17) / ("rollout-b-" + id + ".jsonl"));
  // Again from the end: the member under "x" is in a place that doesn't count, and the null is no
  // limits object. The record under payload.info is next and is taken, in spite of its CR LF
  // ending.
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"primary":1})");
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"), R"({"payload":{"rate_limits":{"b":1,"a":{"z":1,"y":2}}}})");
  // The answer lists the keys sorted at every depth, whatever their order in the log. The record
  // also counts without a line feed at its end.
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":{"y":2,"z":1},"b":1})");

  // An id becomes part of the name of the file to look for. One that is empty or holds a dot or a
  // slash gives no answer.
  for (const char* bad : {"", "../x", "a.b", "a/b", "xyz"}) EXPECT_EQ(agent_cli::codex_limits(bad), std::nullopt) << bad;

  // Read from the end in steps: a record longer than a step, split across steps, behind it
  // megabytes of other lines; a line past the line bound (all of it in memory otherwise) is
  // passed over.
  const std::string wide = R"({"rate_limits":{"w":")" + std::string(1536 << 10, 'w') + R"("}})";
  std::string filler;
  // About 3 MiB of short valid records without limits, which the search has to cross before it
  // reaches the wide one.
  for (int i = 0; filler.size() < (3u << 20); ++i) filler += R"({"n":)" + std::to_string(i) + "}\n";
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"), R"({"rate_limits":{"old":1}})" "\n" + wide + "\n" + filler);
  auto got = agent_cli::codex_limits(id);
  ASSERT_TRUE(got);
  // The answer is the object inside the record. Around it stand the 15 characters of
  // {"rate_limits": and one closing brace, 16 in all.
  EXPECT_EQ(got->size(), wide.size() - 16);
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"),
             R"({"rate_limits":{"old":1}})" "\n" + filler + R"({"rate_limits":{"x":")" + std::string(17 << 20, 'x') + "\"}}");
  // The newest record is over 17 MiB and too long to be read, so the search goes on behind it and
  // across the filler to the first line of the file.
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"old":1})");

  // Not UTF-8.
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"), "{\"rate_limits\":{\"a\":\"\xFF\"}}\n");
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);

  // Beyond the 31 newest day folders.
  fs::remove_all(sessions);
  fs::create_directories(day(2026, 1, 1));
  write_file(day(2026, 1, 1) / ("rollout-" + id + ".jsonl"), R"({"rate_limits":{"a":1}})" "\n");
  // Thirty empty folders and the one from January make 31, so the log is in the last folder still
  // searched. Empty folders count, and the names need not be real dates: there is no 30 February.
  for (int d = 1; d <= 30; ++d) fs::create_directories(day(2026, 2, d));
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":1})");
  // One more newer folder makes January the 32nd, and its log is no longer reached.
  fs::create_directories(day(2026, 2, 31));
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);

  // CODEX_HOME, and no HOME.
  ::setenv("CODEX_HOME", (g.home() / ".codex").c_str(), 1);
  // Takes the count back to 31, so that the next answer depends only on where the sessions folder
  // is looked for.
  fs::remove_all(day(2026, 2, 31));
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":1})");
  ::unsetenv("HOME");
  // CODEX_HOME is still set and still points to the log, yet without HOME there is no answer.
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);
}

// A record nested 30,000 levels deep, in its limits or beside them, is answered through the
// command like any other: the limits object whole, or the older record.
TEST(CodexLimits, DeepRecordsAreAnsweredWhole) {
  AgentGround g;
  const fs::path day = g.home() / ".codex/sessions/2026/12/17";
  fs::create_directories(day);
  const std::string id = "0199a-beef";
  // Code that calls itself once per level could run out of stack at this depth, while reading,
  // writing or freeing the value.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  Agents a;
  struct Case {
    std::string log;
    std::string answer;
  };
  // In the first case the nesting is inside the limits and must come back in full. In the second
  // the limits are an array and not an object, so the older line answers. In the third the nesting
  // stands beside the limits and must not hinder them.
  const std::vector<Case> cases = {
      {R"({"rate_limits":{"primary":{"deep":)" + deep + R"(}}})" "\n", R"({"primary":{"deep":)" + deep + "}}"},
      {R"({"rate_limits":{"primary":1}})" "\n" R"({"rate_limits":)" + deep + "}\n", R"({"primary":1})"},
      {R"({"rate_limits":{"a":1},"other":)" + deep + "}\n", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    write_file(day / ("rollout-" + id + ".jsonl"), c.log);
    auto answer = a.call("agent_codex_limits", {{"thread", id}});
    // The text is cut for the message, as an answer here can be over 60,000 characters long.
    ASSERT_TRUE(answer) << answer.text().substr(0, 200);
    EXPECT_EQ(answer.text(), c.answer);
  }
}

// ---- Codex session following ----

struct Follow {
  // The order of the members matters: the ground is made first, because the paths and the agents
  // depend on it, and it is destroyed last.
  AgentGround g;
  Agents a;
  fs::path sessions = g.root() / "codex/sessions";

  Follow() { ::setenv("CODEX_HOME", (g.root() / "codex").c_str(), 1); }
  // Logs get their times from the kernel's coarse clock, which lags the fine one the follow
  // starts by: a log written right after the follow must wait until the coarse clock has
  // passed the follow's start, else it is older than the follow by its own times.
  testing::Answered follow(std::uint32_t channel) {
    // The page names a channel by this text, so channel 1 is passed as "__CHANNEL__:1".
    auto answer = a.call("agent_codex_follow", {{"events", "__CHANNEL__:" + std::to_string(channel)}});
    struct timespec after{}, coarse{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    // The fine time is taken after the answer, so it is not earlier than the follow's start. The
    // loop leaves only when the coarse clock is strictly past it; an equal time goes round again.
    do {
      std::this_thread::yield();
      ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    } while (coarse.tv_sec < after.tv_sec || (coarse.tv_sec == after.tv_sec && coarse.tv_nsec <= after.tv_nsec));
    return answer;
  }
  // The record a log must begin with: its originator decides whether the log is followed, and its
  // id becomes the "thread" of each event.
  static std::string first_line(const std::string& originator, const std::string& id) {
    return json{{"type", "session_meta"}, {"payload", {{"id", id}, {"originator", originator}}}}.dump() + "\n";
  }
  // The stream is closed on return, so the bytes of each call are in the file before the next
  // step. Two calls are two separate growths of the log.
  static void append(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << s;
  }
  // The number is the total since the channel began, not the number of new events. A miss is noted
  // but doesn't stop the test, since ASSERT can't be used in a function that returns a value;
  // callers that index the result check its size first.
  std::vector<json> wait_lines(std::uint32_t channel, size_t n) {
    EXPECT_TRUE(a.page.wait_for([&] { return a.page.copy_unlocked(channel).size() >= n; }))
        << "got " << a.page.copy(channel).size() << " of " << n;
    return a.messages(channel);
  }
};

json codex_line(const std::string& thread, const std::string& line) { return json{{"thread", thread}, {"line", line}}; }

TEST(CodexFollow, SendsTheLinesOfOurSessionsOnly) {
  Follow f;
  // A log made before the follow began, and written to afterwards, stays silent.
  const fs::path old_day = f.sessions / "2026/12/16";
  fs::create_directories(old_day);
  const fs::path old_log = old_day / "rollout-old.jsonl";
  // This log carries our originator, so nothing but its age can keep it silent.
  write_file(old_log, Follow::first_line("kiv-code", "old"));
  ASSERT_TRUE(f.follow(1));
  EXPECT_TRUE(fs::is_directory(f.sessions));
  Follow::append(old_log, "{\"late\":1}\n");

  // Day folders that appear later are watched too.
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  write_file(day / "rollout-other.jsonl", Follow::first_line("codex_cli_rs", "other") + "{\"n\":1}\n");
  // Our originator again, but the name doesn't begin with "rollout-", so the file must not be
  // followed.
  write_file(day / "notes.jsonl", Follow::first_line("kiv-code", "n"));
  // Created empty, written a moment later; a record in two pieces; blank lines; a CR.
  const fs::path ours = day / "rollout-ours.jsonl";
  // An empty log has no first line yet, so whether it is ours can't be decided when it appears and
  // must stay open until that line is complete.
  write_file(ours, "");
  Follow::append(ours, Follow::first_line("kiv-code", "T1"));
  auto got = f.wait_lines(1, 1);
  EXPECT_EQ(got, std::vector<json>{codex_line("T1", json::parse(Follow::first_line("kiv-code", "T1")).dump())});
  Follow::append(ours, "{\"part\":");
  // This completes {"part":1} and drops its CR, adds two blank lines that send nothing, and a
  // record whose outer spaces are trimmed. The piece {"cut" has no line feed and is held back, so
  // the total is three.
  Follow::append(ours, "1}\r\n\n   \n  {\"b\":2}  \n{\"cut\"");
  got = f.wait_lines(1, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], codex_line("T1", "{\"part\":1}"));
  EXPECT_EQ(got[2], codex_line("T1", "{\"b\":2}"));
  // The rest of the held piece arrives, and the two parts are sent as one line.
  Follow::append(ours, ":3}\n");
  got = f.wait_lines(1, 4);
  EXPECT_EQ(got.back(), codex_line("T1", "{\"cut\":3}"));

  // Another originator stays silent when it grows; a log without an id sends "".
  Follow::append(day / "rollout-other.jsonl", "{\"n\":2}\n");
  // The originator alone makes a log ours; a missing id only leaves the thread empty.
  write_file(day / "rollout-noid.jsonl", "{\"payload\":{\"originator\":\"kiv-code\"}}\n");
  got = f.wait_lines(1, 5);
  EXPECT_EQ(got.back(), codex_line("", "{\"payload\":{\"originator\":\"kiv-code\"}}"));
  // Four lines of T1 and one of the log without an id. The foreign log grew before that last one
  // was written.
  EXPECT_EQ(got.size(), 5u) << "only our logs send";
  for (const auto& m : got) EXPECT_NE(m["thread"], "old");
}

// A record within the cap arrives whole; one past it, still unended, leaves its log unfollowed
// rather than held in memory while it grows, and the other logs go on.
TEST(CodexFollow, ALogWithARecordPastTheCapIsLeft) {
  Follow f;
  ASSERT_TRUE(f.follow(1));
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  const fs::path big = day / "rollout-big.jsonl";
  write_file(big, Follow::first_line("kiv-code", "A"));
  f.wait_lines(1, 1);
  const std::string large = "{\"big\":\"" + std::string(8u << 20, 'x') + "\"}";
  Follow::append(big, large + "\n");
  auto got = f.wait_lines(1, 2);
  ASSERT_EQ(got.size(), 2u);
  // Sizes are compared and not texts, so a failure doesn't print 8 MiB.
  EXPECT_EQ(got[1]["line"].get<std::string>().size(), large.size());
  // 17 MiB without a line feed: the record is past the cap before anyone can know where it ends.
  Follow::append(big, std::string(17u << 20, 'y'));
  // The line feed comes too late. The log has been given up, so the complete record behind it is
  // not sent either.
  Follow::append(big, "\n{\"after\":1}\n");
  write_file(day / "rollout-next.jsonl", Follow::first_line("kiv-code", "B"));
  // The three are A's first line, the 8 MiB record and B's first line; nothing came from the part
  // past the cap.
  got = f.wait_lines(1, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["thread"], "B");
  Follow::append(big, "{\"later\":1}\n");
  // This is written after the big log has grown again, so when its event arrives, the silence of
  // the other log means something.
  Follow::append(day / "rollout-next.jsonl", "{\"mark\":1}\n");
  got = f.wait_lines(1, 4);
  EXPECT_EQ(got.back(), codex_line("B", "{\"mark\":1}"));
  EXPECT_EQ(got.size(), 4u) << "nothing more of the log past the cap";
}

TEST(CodexFollow, ASecondFollowReplacesTheFirst) {
  Follow f;
  // Ending a follow when there is none succeeds.
  ASSERT_TRUE(f.a.call("agent_codex_unfollow", json::object()));  // none yet: null
  ASSERT_TRUE(f.follow(1));
  ASSERT_TRUE(f.follow(2));
  EXPECT_TRUE(f.a.page.wait_end(1)) << "the first follower's channel ends";
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  write_file(day / "rollout-x.jsonl", Follow::first_line("kiv-code", "X"));
  f.wait_lines(2, 1);
  // Channel 2 has its line by now, so the same log had its chance to reach channel 1 as well.
  EXPECT_TRUE(f.a.messages(1).empty());
  ASSERT_TRUE(f.a.call("agent_codex_unfollow", json::object()));
  EXPECT_TRUE(f.a.page.wait_end(2));
}

TEST(CodexFollow, NeedsAHomeAndAFolder) {
  Follow f;
  ::unsetenv("HOME");
  // HOME is required even though CODEX_HOME is set and would be enough to find the folder.
  EXPECT_EQ(error_members(f.follow(1)), (json{{"zova", "agent.cli"}, {"message", "No home folder."}, {"detail", "No home folder."}}));
  ::setenv("HOME", f.g.home().c_str(), 1);
  write_file(f.g.root() / "afile", "");
  ::setenv("CODEX_HOME", (f.g.root() / "afile").c_str(), 1);
  // The sessions folder can't be made below a plain file, so the error is the system's and has
  // another kind than the one for a missing home.
  EXPECT_EQ(error_members(f.follow(2))["zova"], "io");
  // Without CODEX_HOME: .codex/sessions below HOME.
  ::unsetenv("CODEX_HOME");
  ASSERT_TRUE(f.follow(3));
  // The follow makes the folder itself when it is missing, so it can begin before the first
  // session exists.
  EXPECT_TRUE(fs::is_directory(f.g.home() / ".codex/sessions"));
}

}  // namespace
}  // namespace app
