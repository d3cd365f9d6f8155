// The tray icon under a StatusNotifierWatcher of the test's own, on a D-Bus daemon of its
// own: what a panel reads (title, icon file, menu through dbusmenu), a menu click arriving
// as the item's id, changed texts and images, and the icon gone once released. Needs a
// display (the test run has Xvfb); the badge's pixels need none.
#include "framework/tray.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace framework {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

RgbaImage filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

const std::uint8_t* pixel(const RgbaImage& image, int x, int y) {
  return image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
}

TEST(TrayBadge, RedDotRingedInWhiteInTheTopRightCorner) {
  const auto badge = badge_image(filled(32, 32, 10, 20, 30));
  struct Case {
    int x, y;
    std::array<std::uint8_t, 4> rgba;
  } cases[] = {
      {31, 11, {255, 255, 255, 255}},  // distance about 10.55: the ring
      {21, 11, {229, 43, 43, 255}},    // near the centre (20.96, 11.04)
      {0, 31, {10, 20, 30, 255}},      // far away: unchanged
      {31, 0, {10, 20, 30, 255}},      // the corner itself is outside the ring
      {20, 0, {255, 255, 255, 255}},   // the ring touches the top edge
  };
  for (const auto& c : cases) {
    const auto* p = pixel(badge, c.x, c.y);
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.rgba) << c.x << "," << c.y;
  }
  // A wide image takes its measure from the shorter side.
  const auto wide = badge_image(filled(64, 32, 0, 0, 0));
  EXPECT_EQ(pixel(wide, 53, 11)[0], 229);
  EXPECT_EQ(pixel(wide, 21, 11)[0], 0);
}

// How long a step may take before the test calls it lost: long enough for a loaded 2-core
// machine to start Python and the bus, and for the sanitized process to answer the panel.
constexpr auto kPatience = std::chrono::seconds(120);

// A child with pipes to its standard input and output.
struct Child {
  GPid pid = 0;
  int in = -1, out = -1;
  std::string pending;
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr, &pid, &in,
                                  &out, nullptr, &error))
      throw std::runtime_error(error->message);
  }
  ~Child() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
  }
  // The next line, while the main loop runs; empty when none comes in time (a fault).
  std::string line() {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      if (std::chrono::steady_clock::now() > give_up) return {};
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buf[4096];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) return {};
        pending.append(buf, static_cast<size_t>(n));
      }
    }
  }
  json ask(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    return json::parse(line(), nullptr, false);
  }
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    std::string tmpl = (fs::temp_directory_path() / "kiv-tray-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir = tmpl;
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    bus = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + (dir / "bus").string()});
    const std::string address = bus->line();
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    watcher = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", KIV_SNI_WATCHER});
    ASSERT_EQ(json::parse(watcher->line(), nullptr, false), (json{{"ready", true}}));
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    watcher.reset();
    bus.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Runs the main loop until `done` holds; false when it does not in time (a fault).
  template <typename F>
  bool pump_until(F done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }
  static RgbaImage load(const fs::path& png) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    auto out = rgba_from_pixbuf(p);
    if (p) g_object_unref(p);
    return out;
  }

  fs::path dir;
  std::unique_ptr<Child> bus, watcher;
};

TEST_F(TrayTest, APanelSeesTheIconItsMenuAndItsChanges) {
  const auto plain = filled(32, 32, 38, 198, 182);
  std::vector<std::string> clicked;
  auto made = Tray::create("kiv-code",
                           {{"tray-open", "Open Kiv Zova"}, {"tray-mcp", "Turn on MCP (AI agents)"}, {"", ""},
                            {"tray-exit", "Exit"}},
                           "Kiv Zova", &plain, [&](const std::string& id) { clicked.push_back(id); });
  ASSERT_TRUE(made) << made.error();
  auto& tray = **made;
  EXPECT_TRUE(tray.image_folder().starts_with((dir / "run").string()));
  EXPECT_EQ((fs::status(tray.image_folder()).permissions() & fs::perms::all), fs::perms::owner_all);

  ASSERT_TRUE(watcher->ask("wait").contains("service"));
  auto props = watcher->ask("props");
  EXPECT_EQ(props["Id"], "kiv-code");
  EXPECT_EQ(props["Title"], "Kiv Zova");
  EXPECT_EQ(props["IconThemePath"], tray.image_folder());
  const auto icon_file = fs::path(tray.image_folder()) / (props["IconName"].get<std::string>() + ".png");
  EXPECT_EQ(load(icon_file).pixels, plain.pixels);

  auto layout = watcher->ask("layout");
  ASSERT_EQ(layout.size(), 4u) << layout.dump();
  EXPECT_EQ(layout[0]["label"], "Open Kiv Zova");
  EXPECT_EQ(layout[1]["label"], "Turn on MCP (AI agents)");
  EXPECT_EQ(layout[2]["type"], "separator");
  EXPECT_EQ(layout[3]["label"], "Exit");

  ASSERT_TRUE(watcher->ask("click Exit").contains("clicked"));
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"tray-exit"});
  ASSERT_TRUE(watcher->ask("click Turn on MCP (AI agents)").contains("clicked"));
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked[1], "tray-mcp");

  tray.set_label("tray-mcp", "Turn off MCP (AI agents)");
  tray.set_tooltip("Kiv Zova · MCP on (AI agents)");
  const auto badge = badge_image(plain);
  tray.set_image(badge);
  EXPECT_EQ(watcher->ask("layout")[1]["label"], "Turn off MCP (AI agents)");
  props = watcher->ask("props");
  EXPECT_EQ(props["Title"], "Kiv Zova · MCP on (AI agents)");
  const auto badge_file = fs::path(tray.image_folder()) / (props["IconName"].get<std::string>() + ".png");
  EXPECT_NE(badge_file, icon_file);  // a new name, so hosts load it again
  EXPECT_EQ(load(badge_file).pixels, badge.pixels);
  EXPECT_FALSE(fs::exists(icon_file));

  const std::string folder = tray.image_folder();
  made->reset();
  EXPECT_EQ(watcher->ask("alive"), false);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace framework
