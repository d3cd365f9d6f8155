// The windows list and window opening: "windows.json" read and written through the dispatcher,
// the window-key rule, and bringing up or creating windows over a host that records its calls.
#include "app/windows/commands.h"

#include <gtest/gtest.h>

#include "app/hot_exit/store.h"
#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app::windows {
namespace {

namespace fs = std::filesystem;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs the list commands over a temporary session folder. state_ is declared before harness_,
// whose commands are built from it; the folder is set after that, so the commands must look it up
// when called.
class WindowsListTest : public ::testing::Test {
 protected:
  WindowsListTest() : harness_(commands(state_)) { state_.folder.set((dir_.path() / "Session").string()); }
  fs::path list_file() const { return dir_.path() / "Session" / "windows.json"; }

  TempDir dir_;
  hot_exit::HotExit state_;
  testing::Harness harness_;
};

TEST_F(WindowsListTest, AMissingOrDamagedListReadsEmptyAndStaysUntouched) {
  EXPECT_EQ(harness_.json("windows_read", json::object()).text(), "[]");
  EXPECT_FALSE(fs::exists(dir_.path() / "Session")) << "a read creates nothing";
  fs::create_directories(list_file().parent_path());
  // An object, plain text, two values in a row and invalid UTF-8 all fail to read as one list. The
  // damaged file is left byte for byte as it was.
  for (std::string text : {R"({"key":"a"})", "not json", "[1] [2]", "\xff["}) {
    write_file(list_file(), text);
    EXPECT_EQ(harness_.json("windows_read", json::object()).text(), "[]") << text;
    EXPECT_EQ(read_file(list_file()), text);
  }
  // The file is parsed and written out again compact, so the blanks go. The elements aren't
  // checked: a number, a string and an empty object pass.
  write_file(list_file(), "  [1,\"two\",{}]\n");
  EXPECT_EQ(harness_.json("windows_read", json::object()).text(), R"([1,"two",{}])");
}

TEST_F(WindowsListTest, TheListIsStoredCompactWithMembersInKeyOrder) {
  // The session folder does not exist yet, so the write has to create it.
  ASSERT_TRUE(harness_.json("windows_write", {{"list", json::array()}}));
  EXPECT_EQ(read_file(list_file()), "[]");
  // The ordered type sends title, project, key; the file must show key, project, title.
  ordered_json entry = {{"title", "P — Kiv Zova"}, {"project", "/home/u/P"}, {"key", "p-1a"}};
  ASSERT_TRUE(harness_.json("windows_write", {{"list", ordered_json::array({entry, 7})}}));
  EXPECT_EQ(read_file(list_file()), R"([{"key":"p-1a","project":"/home/u/P","title":"P — Kiv Zova"},7])");
  EXPECT_EQ(harness_.json("windows_read", json::object()).text(), read_file(list_file()));
  // windows.json is the sole entry, so writing leaves no temporary file behind.
  EXPECT_EQ(list_dir(list_file().parent_path()), std::vector<std::string>{"windows.json"});

  auto not_a_list = harness_.json("windows_write", {{"list", json::object()}});
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.failure_text(), "invalid args `list` for command `windows_write`: invalid type: map, expected a sequence");
}

TEST(WindowsList, WithoutARootTheListCommandsFail) {
  // No folder is set on this state, and both commands then fail alike, where a missing file alone
  // would read as an empty list.
  hot_exit::HotExit state;
  testing::Harness harness(commands(state));
  for (auto [name, args] : std::initializer_list<std::pair<std::string_view, ordered_json>>{
           {"windows_read", json::object()}, {"windows_write", {{"list", json::array()}}}})
    EXPECT_EQ(json::parse(harness.json(name, args).text()), json::parse(R"({"zova":"io","message":"no session folder","detail":null})"));
}

TEST(WindowKey, IsTheLabelWithoutItsPrefix) {
  hot_exit::HotExit state;
  testing::Harness harness(commands(state));
  struct Case {
    std::string label, key;
  } cases[] = {{"main", "main"}, {"w-p-1a", "p-1a"}, {"w-", ""}, {"other", "other"}};
  // The label goes in as the calling window. Just a leading w- is cut: w-p-1a gives p-1a, and
  // labels without it, such as main, are their own key.
  for (const auto& c : cases) EXPECT_EQ(harness.json("window_key", json::object(), c.label).text(), json(c.key).dump()) << c.label;
}

// Records what window_open asks of the windows.
class FakeHost : public WindowHost {
 public:
  std::set<std::string> windows{"main"};
  std::vector<std::string> calls;
  // When set, create fails with this text before it records the call or adds the window.
  std::optional<std::string> refuse;
  framework::WindowConfig last;

  bool exists(const std::string& label) override { return windows.contains(label); }
  void bring_up(const std::string& label) override { calls.push_back("up " + label); }
  std::expected<void, std::string> create(const framework::WindowConfig& config) override {
    if (refuse) return std::unexpected(*refuse);
    calls.push_back("create " + config.label + " " + config.title);
    // From now on exists() finds the label, so a second open of the same key brings the window up.
    windows.insert(config.label);
    last = config;
    return {};
  }
};

TEST(WindowOpen, KeysFollowTheirRule) {
  FakeHost host;
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {{std::string(60, 'k'), true}, {std::string(61, 'k'), false}, {"a.b", false}, {"a/b", false},
               {"", false},                  {"n-1a_B", true}};
  // Sixty characters pass and 61 do not; letters, digits, hyphen and underscore are allowed, dot
  // and slash are not.
  for (const auto& c : cases) {
    auto r = open_window(host, c.key, "T");
    EXPECT_EQ(r.has_value(), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_EQ(r.error(), CommandError("window", "bad window key " + c.key));
    }
  }
  hot_exit::HotExit state;
  testing::Harness harness(commands(state));
  auto refused = harness.json("window_open", {{"key", "a.b"}, {"title", "T"}});
  EXPECT_EQ(json::parse(refused.text()), json::parse(R"({"zova":"window","message":"bad window key a.b","detail":null})"));
}

TEST(WindowOpen, AnExistingWindowComesUpAndANewOneIsCreatedHidden) {
  FakeHost host;
  // The key p-1 becomes the label w-p-1, while main stays main. bring_up is given no title, so the
  // one in the second call goes unused.
  EXPECT_EQ(*open_window(host, "p-1", "P — Kiv Zova"), "w-p-1");
  EXPECT_EQ(*open_window(host, "p-1", "Other title"), "w-p-1");
  EXPECT_EQ(*open_window(host, "main", "ignored"), "main");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"create w-p-1 P — Kiv Zova", "up w-p-1", "up main"}));
  const auto& c = host.last;
  EXPECT_EQ(c.page, "index.html");
  EXPECT_EQ(std::pair(c.width, c.height), std::pair(1280, 800));
  EXPECT_EQ(c.min_size, std::optional(std::pair(800, 500)));
  EXPECT_FALSE(c.visible);
  EXPECT_FALSE(c.decorations);
  EXPECT_EQ(c.theme, framework::Theme::Dark);
  EXPECT_EQ(c.background, std::optional(framework::Rgba{30, 31, 34, 255}));

  // The key must be new here, as an existing window would come up without create being asked.
  host.refuse = "the window system said no";
  EXPECT_EQ(open_window(host, "n-2", "T").error(), CommandError("window", "the window system said no"));
}

}  // namespace
}  // namespace app::windows
