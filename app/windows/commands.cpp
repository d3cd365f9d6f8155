/*
 * Serves four page commands: two read and replace the stored window list, one opens a window, one
 * tells a page its own key. The list commands work on a file under the hot-exit root and go no
 * further than checking that it is a JSON array. Opening starts in an async task, crosses to the
 * main thread through a posted closure and returns through a promise; the decision between raising
 * and creating sits behind the host interface, apart from the application. Keys and window labels
 * are turned into each other by one pair of functions, which must stay inverse.
 */
#include "app/windows/commands.h"

#include <future>
#include <memory>

#include "app/hot_exit/store.h"
#include "app/lib/private_files.h"
#include "framework/application.h"

namespace app::windows {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

class ApplicationHost : public WindowHost {
 public:
  explicit ApplicationHost(framework::Application& app) : app_(app) {}
  bool exists(const std::string& label) override { return app_.window(label) != nullptr; }
  void bring_up(const std::string& label) override {
    (void)app_.unminimize(label);
    (void)app_.show(label);
    (void)app_.focus(label);
  }
  std::expected<void, std::string> create(const framework::WindowConfig& config) override {
    auto made = app_.create_window(config);
    if (!made) return std::unexpected(made.error());
    return {};
  }

 private:
  framework::Application& app_;
};

// Only an unknown root is an error. A file that cannot be read, does not parse or holds something
// other than an array reads as an empty list.
Result windows_read(hot_exit::HotExit& state, CommandContext&) {
  auto root = hot_exit::root_of(state);
  if (!root) return std::unexpected(root.error());
  auto text = read_utf8_file(*root / "windows.json");
  if (!text) return ordered::array();
  // With exceptions off, bad JSON comes back as a discarded value, which the next test catches.
  auto value = ordered::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return ordered::array();
  return value;
}

Result windows_write(hot_exit::HotExit& state, CommandContext& c) {
  auto list = c.args.required<std::vector<json>>("list");
  if (!list) return std::unexpected(list.error());
  auto root = hot_exit::root_of(state);
  if (!root) return std::unexpected(root.error());
  json array = json::array();
  for (auto& item : *list) array.push_back(std::move(item));
  const fs::path target = *root / "windows.json";
  // Windows write the list on their own; one at a time through the shared temporary name.
  auto lock = state.lock_for(target.string());
  std::lock_guard guard(*lock);
  // The replace handler turns invalid UTF-8 inside a string into U+FFFD; the default handler would
  // throw here.
  if (auto r = hot_exit::write_through_temp(target, array.dump(-1, ' ', false, json::error_handler_t::replace)); !r)
    return std::unexpected(r.error());
  return null_result();
}

Result window_open(CommandContext& c) {
  auto key = c.args.required<std::string>("key");
  if (!key) return std::unexpected(key.error());
  auto title = c.args.required<std::string>("title");
  if (!title) return std::unexpected(title.error());
  // Checked before posting, so a bad key is answered without a trip to the main thread.
  if (!hot_exit::valid_name(*key, kMaxWindowKey))
    return std::unexpected(CommandError("window", "bad window key " + *key));
  framework::Application* app = c.app;
  if (!app) return std::unexpected(CommandError("window", "the event loop is not running"));
  // Window work belongs to the main thread; this task waits for it there.
  auto done = std::make_shared<std::promise<std::expected<std::string, CommandError>>>();
  auto answer = done->get_future();
  // The closure owns copies of the key and title and a share of the promise, so it does not depend
  // on this frame.
  app->post([app, done, key = *key, title = *title] {
    ApplicationHost host(*app);
    done->set_value(open_window(host, key, title));
  });
  // Blocks until the posted closure has run, so this must not be called on the main thread: it
  // would wait for itself.
  auto opened = answer.get();
  if (!opened) return std::unexpected(opened.error());
  return ordered(*opened);
}

Result window_key(CommandContext& c) {
  if (c.call.window.empty()) return std::unexpected(ArgError{"the calling page has no window", std::nullopt});
  return ordered(window_key_of(c.call.window));
}

}  // namespace

std::string window_label(std::string_view key) { return key == "main" ? std::string("main") : "w-" + std::string(key); }

// Strips one prefix only, so the key "w-x" becomes the label "w-w-x" and comes back as "w-x".
std::string window_key_of(std::string_view label) {
  if (label.starts_with("w-")) return std::string(label.substr(2));
  return std::string(label);
}

framework::WindowConfig window_config(const std::string& label, const std::string& title) {
  framework::WindowConfig config;
  config.label = label;
  config.page = "index.html";
  config.title = title;
  config.width = 1280;
  config.height = 800;
  config.min_size = {800, 500};
  config.visible = false;
  config.decorations = false;
  config.theme = framework::Theme::Dark;
  config.background = framework::Rgba{30, 31, 34, 255};
  return config;
}

// The title counts only for a new window; one already open is raised and keeps its own. The
// look-up and the creation are separate steps, so calls for the same key must not run at the same
// time; posting them to the main thread sees to that.
std::expected<std::string, CommandError> open_window(WindowHost& host, std::string_view key, const std::string& title) {
  if (!hot_exit::valid_name(key, kMaxWindowKey))
    return std::unexpected(CommandError("window", "bad window key " + std::string(key)));
  const std::string label = window_label(key);
  if (host.exists(label)) {
    host.bring_up(label);
    return label;
  }
  if (auto made = host.create(window_config(label, title)); !made) return std::unexpected(CommandError("window", made.error()));
  return label;
}

std::vector<Command> commands(hot_exit::HotExit& state) {
  return {
      {"windows_read", CommandKind::Async, [&state](CommandContext& c) { return windows_read(state, c); }},
      {"windows_write", CommandKind::Async, [&state](CommandContext& c) { return windows_write(state, c); }},
      {"window_open", CommandKind::Async, window_open},
      {"window_key", CommandKind::Sync, window_key},
  };
}

}  // namespace app::windows
