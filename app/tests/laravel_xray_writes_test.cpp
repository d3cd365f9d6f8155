// What a real Laravel application's own code writes as it starts, in the ways Laravel offers
// (scripts/laravel_writers.sh), is kept out of it by the X-ray's bridge, locally and over the test
// sshd: under plain artisan each way writes a file, the database or a test Redis on loopback;
// under every panel action the tree (the database and storage/ with it) and Redis stay as they
// were. So do a database in WAL mode and a model whose booted(), scope and typed relation method
// write. What the bridge cannot stop (a provider's own file_put_contents) writes just that.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/analysis/analysis.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/laravel_fixture.h"
#include "app/tests/laravel_report.h"
#include "app/tests/laravel_suites.h"

extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace laravel_fixture;

constexpr const char* kRedisPassword = "redis-password-never-shown";

// A Redis of the test's own on a free loopback port, holding nothing on disk.
class TestRedis {
 public:
  TestRedis() {
    port_ = free_port();
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                     "--requirepass", kRedisPassword, "--dir", dir_.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "redis-server", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up once it answers; a server that exited never will.
    for (int i = 0; pid_ > 0 && i < 1000 && cli("ping") != "PONG"; i++) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      else ::usleep(10000);
    }
  }
  ~TestRedis() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() { return pid_ > 0 && cli("ping") == "PONG"; }
  int port() const { return port_; }
  std::string cli(const std::string& args) {
    std::string out = run_text("redis-cli -p " + std::to_string(port_) + " -a " + kRedisPassword + " --no-auth-warning " + args + " 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  testing::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Sets KEY=value in the application's .env.
void set_env(const std::string& dir, const std::string& key, const std::string& value) {
  const fs::path env = fs::path(dir) / ".env";
  const std::string text = std::regex_replace(read_file(env), std::regex("(^|\n)" + key + "=[^\n]*"), "$1" + key + "=" + value);
  std::ofstream(env, std::ios::binary | std::ios::trunc) << text;
}

void make_writing_application(const std::string& dir, int redis_port) {
  make_application(dir);
  int status = 0;
  const std::string out =
      run_text(quoted(std::string(KIV_SOURCE_DIR) + "/scripts/laravel_writers.sh") + " " + quoted(dir) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  set_env(dir, "REDIS_URL", "redis://:" + std::string(kRedisPassword) + "@127.0.0.1:" + std::to_string(redis_port) + "/0");
}

// Each way the fixture's boot writes, and what plain artisan then changes: a path of the
// application, the database, or Redis.
struct Shape {
  const char* name;
  const char* writes;
};
const Shape kKeptOut[] = {
    {"log", "storage/logs/laravel.log"},   {"undefined-channel", "storage/logs/laravel.log"}, {"built-channel", "storage/logs/boot.log"},
    {"redis", "redis"},                    {"disk", "storage/app/booted.txt"},                {"cache", "database bytes"},
    {"listener", "storage/app/listener.txt"}, {"shutdown", "storage/app/shutdown.txt"},
};
// What the application's own code writes with PHP's functions: the bridge cannot stop it.
const Shape kNotKeptOut = {"file", "storage/app/boot.txt"};

bool mentions(const std::vector<std::string>& changes, const std::string& what) {
  return std::any_of(changes.begin(), changes.end(), [&](const std::string& c) { return c.find(what) != std::string::npos; });
}

// What the given code changes in a copy of the application (its own folder, so that what it
// leaves reaches no other run), and whether Redis got a key.
std::vector<std::string> plain_run_changes(const std::string& app, const std::string& copy, TestRedis& redis, const std::string& command) {
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::copy(app, copy, fs::copy_options::recursive);
  redis.cli("flushall");
  const auto before = tree_state(copy);
  int status = 0;
  const std::string out = run_text("cd " + quoted(copy) + " && " + command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << ": " << out;
  auto changed = changes(before, tree_state(copy));
  if (redis.cli("dbsize") != "0") changed.push_back("redis");
  redis.cli("flushall");
  fs::remove_all(copy, ec);
  return changed;
}

// The panel's questions of one application at one place (this machine or "srv").
class Panel {
 public:
  Panel(testing::Harness& harness, json connection, std::string root, TestRedis& redis)
      : harness_(harness), connection_(std::move(connection)), root_(std::move(root)), redis_(redis) {}

  json answer(const std::string& action, const json& params) {
    auto a = ask_bridge(harness_, connection_, root_, action, params);
    EXPECT_TRUE(a) << action << ": " << a.failure_text();
    return a ? a.json() : json();
  }

  // Every panel action with the boot writing as `shape` says; what they changed.
  std::vector<std::string> ask_everything(const std::string& shape) {
    set_env(root_, "SHOP_WRITES", shape);
    const auto before = tree_state(root_);
    auto actions = panel_actions();
    actions.push_back({"model", {{"class", "Comment"}, {"path", "app/Models/Comment.php"}}});
    for (const auto& [action, params] : actions) {
      const json a = answer(action, params);
      if (shape == "redis") {
        // The boot's Redis call is refused, and says so.
        EXPECT_EQ(a.value("error", ""), "boot") << a.dump();
        EXPECT_NE(a.value("message", "").find("refused"), std::string::npos) << a.dump();
      } else {
        EXPECT_FALSE(a.contains("error")) << shape << " " << action << ": " << a.dump();
      }
    }
    auto changed = changes(before, tree_state(root_));
    if (redis_.cli("dbsize") != "0") changed.push_back("redis");
    set_env(root_, "SHOP_WRITES", "none");
    return changed;
  }

  void expect_kept_out() {
    ASSERT_TRUE(redis_.ok());
    for (const auto& s : kKeptOut) EXPECT_EQ(ask_everything(s.name), std::vector<std::string>()) << s.name;
    const auto changed = ask_everything(kNotKeptOut.name);
    const std::string written = root_ + "/" + kNotKeptOut.writes;
    EXPECT_EQ(changed, (std::vector<std::string>{"changed " + fs::path(written).parent_path().string(), "new " + written}));
    fs::remove(fs::path(root_) / kNotKeptOut.writes);
  }

  // The model whose booted() and scope write, and the relations to it: described and listed, with
  // nothing of that code run.
  void expect_models_read_quietly() {
    const auto before = tree_state(root_);
    const json post = answer("model", {{"class", "Post"}, {"path", nullptr}});
    EXPECT_EQ(post["relations"], json::parse(R"([{"name":"author","type":"BelongsTo","related":"App\\Models\\User"},
                                                  {"name":"comments","type":"MorphMany","related":"App\\Models\\Comment"},
                                                  {"name":"recentComments","type":"MorphMany","related":"App\\Models\\Comment"}])"));
    const json comment = answer("model", {{"class", "Comment"}, {"path", nullptr}});
    EXPECT_EQ(comment["table"], "comments");
    EXPECT_EQ(comment["relations"], json::parse(R"([{"name":"commentable","type":"MorphTo","related":null}])"));
    EXPECT_EQ(changes(before, tree_state(root_)), std::vector<std::string>());
  }

 private:
  testing::Harness& harness_;
  json connection_;
  std::string root_;
  TestRedis& redis_;
};

class LaravelXrayWrites : public LaravelLocalTest {
 protected:
  static void SetUpTestSuite() {
    redis_ = new TestRedis();
    dir_ = new testing::TempDir();
    app_ = dir_->path() + "/shop";
    make_writing_application(app_, redis_->port());
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete redis_;
    dir_ = nullptr;
    redis_ = nullptr;
  }

  static TestRedis* redis_;
  static testing::TempDir* dir_;
  static std::string app_;
};
TestRedis* LaravelXrayWrites::redis_ = nullptr;
testing::TempDir* LaravelXrayWrites::dir_ = nullptr;
std::string LaravelXrayWrites::app_;

// The fixture's ways do write when the application starts as artisan starts it, and its model
// code when it is called: what the bridge stops is real.
TEST_F(LaravelXrayWrites, EachWayWritesUnderPlainArtisan) {
  ASSERT_TRUE(redis_->ok());
  const std::string copy = dir_->path() + "/artisan-copy";
  std::vector<Shape> shapes(std::begin(kKeptOut), std::end(kKeptOut));
  shapes.push_back(kNotKeptOut);
  for (const auto& s : shapes) {
    set_env(app_, "SHOP_WRITES", s.name);
    const auto changed = plain_run_changes(app_, copy, *redis_, "php artisan env");
    EXPECT_TRUE(mentions(changed, s.writes)) << s.name << " left " << ::testing::PrintToString(changed);
  }
  set_env(app_, "SHOP_WRITES", "none");
  const auto called = plain_run_changes(app_, copy, *redis_,
                                        "php -r 'require \"vendor/autoload.php\"; $app = require \"bootstrap/app.php\";"
                                        " $app->make(Illuminate\\Contracts\\Console\\Kernel::class)->bootstrap();"
                                        " (new App\\Models\\Post())->comments(); (new App\\Models\\Post())->recentComments();'");
  for (const char* f : {"storage/app/comment-booted.txt", "storage/app/comment-scope.txt", "storage/app/recent-comments.txt"})
    EXPECT_TRUE(mentions(called, f)) << f << " " << ::testing::PrintToString(called);
}

TEST_F(LaravelXrayWrites, TheBridgeKeepsEachWayOut) { Panel(harness_, nullptr, app_, *redis_).expect_kept_out(); }

TEST_F(LaravelXrayWrites, ModelsAreReadWithoutRunningTheirCode) { Panel(harness_, nullptr, app_, *redis_).expect_models_read_quietly(); }

// A database in WAL mode that no one has open: reading it leaves no -wal or -shm file.
TEST_F(LaravelXrayWrites, ADatabaseInWalModeGetsNoFiles) {
  const std::string wal = dir_->path() + "/wal";
  fs::copy(app_, wal, fs::copy_options::recursive);
  int status = 0;
  const std::string mode = run_text("cd " + quoted(wal) + " && php -r '$p = new PDO(\"sqlite:database/database.sqlite\");"
                                    " echo $p->query(\"pragma journal_mode = wal\")->fetchColumn();'", &status);
  ASSERT_EQ(mode, "wal");
  const auto before = tree_state(wal);
  Panel panel(harness_, nullptr, wal, *redis_);
  for (const auto& [action, params] : panel_actions()) EXPECT_FALSE(panel.answer(action, params).contains("error")) << action;
  EXPECT_EQ(panel.answer("query", {{"sql", "select count(*) from users"}, {"offset", 0}, {"limit", 100}})["rows"], json::parse("[[2]]"));
  EXPECT_EQ(changes(before, tree_state(wal)), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(wal + "/database/database.sqlite-wal"));
  EXPECT_FALSE(fs::exists(wal + "/database/database.sqlite-shm"));
}

// The same application on the test sshd, the bridge run there by the server's PHP.
class LaravelXrayWritesSsh : public LaravelSshTest {
 protected:
  LaravelXrayWritesSsh() {
    open("shop", [this](const std::string& dir) { make_writing_application(dir, redis_.port()); });
  }

  TestRedis redis_;
};

TEST_F(LaravelXrayWritesSsh, TheServersBridgeKeepsEachWayOut) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  Panel panel(harness_, "srv", app_, redis_);
  panel.expect_kept_out();
  panel.expect_models_read_quietly();
}

}  // namespace
}  // namespace app
