/*
 * Tests of the state shared by the app's windows, run against real files, pipes and processes
 * rather than mocks. Each test builds its own ManagedState, passes it to lifecycle functions or to
 * commands through call_sync, and then reads the state's fields to see the effect. The lifecycle
 * tests follow a window from focus to destruction and the app to its exit, using small fakes that
 * report through pointers into the test. The last test covers the resize signal, which needs a
 * second thread.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/large/commands.h"
#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "app/shell/lifecycle.h"
#include "app/shell/state.h"
#include "app/tests/command_harness.h"
#include "app/version.h"
#include "large/session/open.h"

namespace app {
namespace {

// Builds a new harness for each call, so whatever carries over from one call to the next lives in
// the ManagedState. The body has to be valid JSON, since parse throws on anything else.
testing::Answered call_sync(ManagedState& state, std::string name, std::string body = "{}") {
  testing::Harness harness(version::commands());
  harness.add(large::commands(state.large_sessions, state.large_clipboard));
  return harness.json(name, nlohmann::ordered_json::parse(body));
}

std::string json_of(const testing::Answered& r) { return r.text(); }

TEST(LargeBudget, ClampedStoredAndShared) {
  ManagedState state;
  EXPECT_EQ(json_of(call_sync(state, "large_memory")), R"({"budget":268435456,"files":[]})");
  struct Case {
    std::string mb;
    std::uint64_t bytes;
  } cases[] = {{"10", 33554432}, {"0", 33554432}, {"20000", 17179869184ull}, {"256", 268435456}};
  // The argument counts MiB and the stored budget counts bytes: 256 gives 256 * 1048576 =
  // 268435456. Values outside the range are moved to its ends, not refused: 10 and 0 become 32
  // MiB, and 20000 becomes 16 GiB.
  for (const auto& c : cases) {
    ASSERT_TRUE(call_sync(state, "large_set_budget", R"({"mb":)" + c.mb + "}")) << c.mb;
    EXPECT_EQ(state.large_sessions.budget.load(), c.bytes) << c.mb;
  }
  // A negative number, a fraction and a quoted number are refused outright instead of being
  // clamped as 0 is.
  for (std::string bad : {"-1", "1.5", "\"8\""}) {
    auto r = call_sync(state, "large_set_budget", R"({"mb":)" + bad + "}");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.json().is_string()) << bad;  // an argument refusal, not a command error
  }

  testing::TempDir dir;
  // Registers a real file as an open document, taking the sessions mutex for the map insert. It
  // does not share out the budget, so a share is only meaningful after the next large_set_budget
  // or rebalance_large_budgets.
  auto add = [&](std::uint64_t id, std::string name) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << "x\n";
    auto session = ::large::open_large_document(path, std::nullopt, std::nullopt);
    EXPECT_TRUE(session);
    auto doc = std::make_shared<large::Document>(std::move(*session));
    std::lock_guard lock(state.large_sessions.mutex);
    state.large_sessions.documents[id] = doc;
    return doc;
  };
  auto a = add(1, "a");
  auto b = add(2, "b");
  ASSERT_TRUE(call_sync(state, "large_set_budget", R"({"mb":256})"));
  // Each share is 96 MiB: two files together get 192 MiB, three quarters of the 256 MiB budget.
  EXPECT_EQ(a->share.load(), 100663296u);
  EXPECT_EQ(b->share.load(), 100663296u);
  EXPECT_EQ(json_of(call_sync(state, "large_memory")),
            R"({"budget":268435456,"files":[{"id":1,"path":")" + dir.path() + R"(/a","inUse":0,"budget":100663296},{"id":2,"path":")" +
                dir.path() + R"(/b","inUse":0,"budget":100663296}]})");
  // With 100 files an even split of 192 MiB would be under 2 MiB each, so the shares stop at a
  // floor of 4 MiB, even though the shares together then exceed the budget.
  for (std::uint64_t id = 3; id <= 100; ++id) add(id, "f" + std::to_string(id));
  large::rebalance_large_budgets(state.large_sessions);
  EXPECT_EQ(a->share.load(), 4194304u);
}

TEST(ProcessMemory, IsAPositiveFigure) {
  auto mb = version::process_memory_mb();
  ASSERT_TRUE(mb);
  EXPECT_GT(*mb, 1.0);
}

TEST(SyncDefaults, FixedListsAndAComputerName) {
  ManagedState state;
  auto j = call_sync(state, "sync_defaults").json();
  EXPECT_EQ(j["groups"].dump(), R"(["servers","keys","secrets","settings","themes","batches"])");
  EXPECT_EQ(j["machineSettings"].size(), 9u);
  EXPECT_EQ(j["machineSettings"].back(), "large_file_budget_mb");
  EXPECT_FALSE(j["computerName"].get<std::string>().empty());
}

TEST(Lifecycle, DataFoldersGoToTheDataFolderAndTheFirstStoreWins) {
  ManagedState state;
  // XDG_CONFIG_HOME is set to show that it has no influence here: every folder checked below is
  // under HOME's .local/share.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/home/u";
    if (std::string_view(name) == "XDG_CONFIG_HOME") return "/elsewhere";
    return std::nullopt;
  };
  ASSERT_TRUE(hand_out_data_folders(state, env));
  EXPECT_EQ(state.hot_exit.folder.get(), "/home/u/.local/share/kiv-code/Session");
  EXPECT_EQ(state.large_sessions.folder.get(), "/home/u/.local/share/kiv-code/Session/large");
  EXPECT_EQ(state.large_sessions.index_cache_folder.get(), "/home/u/.local/share/kiv-code/Cache/LineIndex");
  EXPECT_EQ(state.history.folder.get(), "/home/u/.local/share/kiv-code/History");
  auto other = [](const char* name) -> std::optional<std::string> {
    return std::string_view(name) == "HOME" ? std::optional<std::string>("/other") : std::nullopt;
  };
  // A second call with another home still succeeds, but the folder already stored stays in place.
  ASSERT_TRUE(hand_out_data_folders(state, other));
  EXPECT_EQ(state.history.folder.get(), "/home/u/.local/share/kiv-code/History");
  ManagedState fresh;
  EXPECT_EQ(hand_out_data_folders(fresh, [](const char*) { return std::optional<std::string>(); }).error(), "unknown path");
}

// Counts calls to end() in an int owned by the test, so the count can still be read after the
// terminal itself is gone. The int has to be alive whenever end() runs.
struct FakeTerminal : core::terminal::TerminalHandle {
  explicit FakeTerminal(int* ended) : ended_(ended) {}
  std::expected<void, CommandError> write(std::string) override { return {}; }
  std::expected<void, CommandError> resize(std::uint16_t, std::uint16_t) override { return {}; }
  void ack(std::uint64_t) override {}
  void end() override { ++*ended_; }
  std::optional<std::uint32_t> pid() const override { return std::nullopt; }
  int* ended_;
};

// Sets the flag from its destructor, so a true flag proves that the watcher was destroyed and not
// merely stopped being used.
struct FakeWatcher : project::Watcher {
  explicit FakeWatcher(bool* stopped) : stopped_(stopped) {}
  ~FakeWatcher() override { *stopped_ = true; }
  bool* stopped_;
};

TEST(Lifecycle, FocusIsKeptAfterTheWindowGoesAndADestroyedWindowLeavesNothing) {
  ManagedState state;
  EXPECT_EQ(state.focus.last(), std::nullopt);
  on_window_focused(state, "main");
  on_window_focused(state, "w-2");
  int ended = 0;
  bool stopped = false;
  state.terminals.insert(1, {"w-2", std::make_shared<FakeTerminal>(&ended)});
  state.terminals.insert(2, {"main", std::make_shared<FakeTerminal>(&ended)});
  state.watching.by_window["w-2"] = std::make_unique<FakeWatcher>(&stopped);
  on_window_destroyed(state, "w-2");
  // The label outlives its window on purpose; focused_window_label is where a label whose window
  // is gone gets passed over.
  EXPECT_EQ(state.focus.last(), "w-2");
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(state.terminals.lookup(2));
  EXPECT_TRUE(state.watching.by_window.empty());
  on_window_destroyed(state, "w-none");  // no watcher, no terminals
  EXPECT_EQ(state.terminals.size(), 1u);
}

// With an icon it applies (the tray tests make a real one); without one never.
TEST(Lifecycle, MinimiseToTrayNeedsTheIcon) {
  ManagedState state;
  for (bool option : {true, false}) {
    state.tray.minimize_to_tray = option;
    EXPECT_FALSE(minimise_to_tray_applies(state));
  }
}

TEST(Lifecycle, ExitKillsAgentGroupsAndClosesTheirInput) {
  ManagedState state;
  // The first pipe stands for the agent's input, and the second carries the grandchild's pid back
  // to the test.
  int fds[2], report[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::pipe(report), 0);
  // Both the child and the parent call setpgid, so the group exists whichever of them runs first.
  // The child does so before its own fork, which is how the grandchild inherits the group.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    // A grandchild in the same group must go too.
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)!::write(report[1], &grandchild, sizeof grandchild);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(pid, pid);
  ::close(fds[0]);
  pid_t grandchild = 0;
  // Blocks until the child has made its group and forked, so on_exit cannot run before there is a
  // whole group to kill.
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  // The UniqueFd takes over the pipe's write end, so the test must not close it as well.
  auto agent = std::make_shared<agent_cli::CliProcess>(pid, base::UniqueFd(fds[1]));
  state.clis.by_id["a"] = agent;
  on_exit(state);
  int status = 0;
  // The status can be collected here only if on_exit leaves the killed child unreaped; otherwise
  // waitpid would return -1.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The grandchild is dead (gone, or a zombie waiting for its new parent).
  auto dead = [&] {
    // The grandchild is not this process's child, so waitpid cannot be used on it. The third word
    // of the stat file is the state letter, and a file that cannot be read means the process is
    // gone.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid_text, name, state_letter;
    return !(stat >> pid_text >> name >> state_letter) || state_letter == "Z";
  };
  // Polls for up to 200 * 10 ms = 2 seconds, as the kill and the change of state are not
  // immediate.
  for (int i = 0; i < 200 && !dead(); ++i) usleep(10000);
  EXPECT_TRUE(dead()) << "the whole group is gone";
  EXPECT_FALSE(agent->input_open());
  EXPECT_TRUE(state.clis.by_id.empty());
}

}  // namespace
}  // namespace app

namespace app {
namespace {

TEST(Lifecycle, SecondLaunchTargetIsTheLastFocusedWindowWhileItExists) {
  ManagedState state;
  std::set<std::string> open = {"main", "w-2"};
  // Captures the set by reference, so the erase below is seen as the window closing.
  auto exists = [&](const std::string& l) { return open.contains(l); };
  EXPECT_EQ(focused_window_label(state, exists), "main");
  on_window_focused(state, "w-2");
  EXPECT_EQ(focused_window_label(state, exists), "w-2");
  open.erase("w-2");
  EXPECT_EQ(focused_window_label(state, exists), "main");
}

TEST(ResizeSignal, WakesWaitersButNotLaterOnes) {
  mcp::ResizeSignal signal;
  // Written by the waiter thread and read by the loop, hence atomic.
  std::atomic<bool> woken = false;
  std::thread waiter([&] { woken = signal.wait_for(std::chrono::seconds(10)); });
  // Wake until the waiter has seen one: it may start waiting after the first wake.
  for (int i = 0; i < 1000 && !woken; ++i) {
    signal.wake_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  EXPECT_TRUE(woken);
  signal.wake_all();
  // A wake is not stored: the one just sent found nobody waiting, so this wait runs out its 20 ms
  // and returns false.
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(20))) << "an earlier wake does not reach a later waiter";
}

}  // namespace
}  // namespace app
