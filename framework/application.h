// The desktop application: one GTK application, one shared web context, the windows, the
// program's hooks, and the framework's own commands ("plugin:…") checked against the
// access table. Knows nothing of the program it hosts beyond its AppContext, its hooks
// and its invoke handler.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.h"
#include "framework/events.h"
#include "framework/ipc.h"
#include "framework/permissions.h"
#include "framework/tray.h"
#include "framework/window.h"
#include "framework/window_state.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _JSCValue JSCValue;

namespace framework {

struct DropEvent;
struct Plugins;

inline constexpr std::string_view kAppScheme = "kiv";
inline constexpr std::string_view kAppOrigin = "kiv://localhost";

struct Options {
  bool automation = false;       // WebKit automation allowed: the WebDriver creates the views
  bool dev_server = false;       // load the interface from the context's development URL
  bool single_instance = true;   // a second launch hands over to the running process
  // GLib's program name, which names the windows' class; empty: the executable's name.
  std::string program_name;
  // Where the window-state file lives; empty: the user's data folder, under the identifier.
  std::filesystem::path state_dir;
  // What is restored of a window's kept state when it is created.
  std::uint32_t window_state_flags = state_flags::kAll & ~state_flags::kVisible;
};

using WindowEventHook = std::function<void(class Application&, const WindowEvent&)>;
// The second launch's arguments (its program name first, as it was started) and its
// working folder.
using SecondLaunchHook = std::function<void(std::vector<std::string> args, std::string cwd)>;

class Application {
 public:
  Application(AppContext context, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Every call of a program command (not "plugin:…") goes here, on the main thread.
  void set_invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  // Runs once, on the main thread, once the declared windows exist.
  void set_ready_hook(std::function<void(Application&)> hook) { ready_ = std::move(hook); }
  // Runs once the main loop has ended, before run() returns.
  void set_exit_hook(std::function<void(Application&)> hook) { exit_ = std::move(hook); }
  // Every event of every window, on the main thread, before the window's page hears it.
  void set_window_event_hook(WindowEventHook hook) { window_hook_ = std::move(hook); }
  // Runs on the main thread of the running process when a second launch hands over.
  void set_second_launch_hook(SecondLaunchHook hook) { second_launch_ = std::move(hook); }

  // `argv` are the program's own arguments, program name first: a restart starts the
  // program again with them. GApplication never sees them. When another process of the
  // program runs already, this one hands over its command line and working folder and
  // returns 0. Otherwise runs the main loop and returns its exit status. An application
  // that cannot be built (no display to open, a hand-over that fails) answers why, before
  // any window exists.
  std::expected<int, std::string> run(int argc, char** argv);
  void quit();
  // Starts the program anew with its own arguments and ends this process's main loop. The
  // bus name goes first, so the new process is not taken for a second launch.
  std::expected<void, std::string> restart();

  // Any thread: runs `fn` on the main thread, in the order of the posts.
  void post(std::function<void()> fn);
  // Main thread: runs `fn` on the main thread once `delay` has passed, unless the
  // application is gone by then.
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Any thread: an event to every page, or to the pages of the window labelled `label`.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);
  // Whether window `label`'s page listens for `event` now (main thread).
  bool listens(std::string_view label, std::string_view event) const { return listeners_.has(label, event); }

  // Window operations, main thread only; an unknown label answers an error.
  std::vector<std::string> window_labels() const;
  Window* window(std::string_view label);
  std::expected<void, std::string> show(std::string_view label);
  std::expected<void, std::string> hide(std::string_view label);
  std::expected<void, std::string> unminimize(std::string_view label);
  std::expected<void, std::string> focus(std::string_view label);
  // As if the user closed the window: its page may keep it open.
  std::expected<void, std::string> close(std::string_view label);
  std::expected<void, std::string> destroy(std::string_view label);
  std::expected<bool, std::string> is_visible(std::string_view label);
  std::expected<bool, std::string> is_minimized(std::string_view label);
  // Creates a window at run time (labels "w-<key>" by convention) and starts loading its
  // page; its kept state is restored. Fails on a label in use or with other characters
  // than letters, digits and "-", "_", "/", ":".
  std::expected<Window*, std::string> create_window(const WindowConfig& config);

  const AppContext& context() const { return context_; }
  const AccessTable& access() const { return access_; }
  // The per-process key our pages carry with every call.
  const std::string& invoke_key() const { return key_; }
  // The origin our pages load from.
  const std::string& page_origin() const { return origin_; }
  const WindowStateStore& window_states() const { return states_; }
  // Main thread: keeps the parts `flags` selects of every open window's state in the file.
  std::expected<void, std::string> save_window_states(std::uint32_t flags);

  // For windows: the GTK application, the default window icon, the desktop's theme.
  GtkApplication* gtk_application() const;
  GdkPixbuf* window_icon() const;
  // The default window icon's pixels; empty when there is none.
  RgbaImage window_icon_image() const;
  // Main thread: every open window shows `image` as its icon.
  void set_window_icons(const RgbaImage& image);
  // Main thread: whether the web view slows the page of a hidden window (its timers held to
  // about one run a second, its CSS animations suspended), for every window now and later.
  // On by default; off keeps a hidden page as quick as a shown one, though it draws nothing.
  void set_hidden_pages_slowed(bool on);
  // Whether `window`'s page stays as quick hidden as shown, whatever set_hidden_pages_slowed says.
  void keep_page_quick(Window& window, bool quick);
  bool desktop_dark() const;

 private:
  friend class Window;
  friend struct Plugins;
  struct Impl;

  void activate();
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_ipc_scheme(WebKitURISchemeRequest* request);
  // A call the page of window `label` hands over without waiting for its answer.
  void serve_page_message(const std::string& label, JSCValue* message);
  void dispatch(Call call, Reply reply);
  void dispatch_automation(Call call, Reply reply);
  std::string page_url(const WindowConfig& config) const;
  WebKitWebView* new_view(const std::string& label);
  Window* add_window(const WindowConfig& config);
  void second_launch(std::vector<std::string> args, std::string cwd);
  void drain_posts();
  void release_hold();

  // Main thread: delivers to the listeners that `target` reaches. With `flush`, what the
  // pages' outboxes hold goes out at once rather than on the next turn of the loop.
  void emit_now(std::string_view event, const EventTarget& target, std::string payload_json, bool flush = false);
  void emit_text(std::string_view event, std::optional<std::string> label, std::string payload_json);

  // From windows.
  void on_window_event(Window& window, WindowEvent event);
  bool on_close_request(Window& window);  // true keeps the window open
  void on_window_destroyed(Window& window);
  void on_page_committed(Window& window);
  void on_page_gone(Window& window, bool crashed, const char* why);
  void on_launch_death();
  // From the page's event commands: a listener added, a close the page settled by keeping the window.
  void on_page_listens(Window& window, std::string_view event);
  void on_close_kept(Window& window);
  void on_file_drop(Window& window, DropEvent event);
  void on_script_dialog(Window& window);

  AppContext context_;
  Options options_;
  AccessTable access_;
  std::string key_;
  std::string origin_;
  InvokeHandler handler_;
  std::function<void(Application&)> ready_, exit_;
  WindowEventHook window_hook_;
  SecondLaunchHook second_launch_;
  std::unique_ptr<Impl> impl_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  bool hidden_pages_slowed_ = true;
  Listeners listeners_;
  WindowStateStore states_;
  std::vector<std::string> args_;
  std::string executable_;

  std::mutex posts_mutex_;
  std::deque<std::function<void()>> posts_;
  bool posts_scheduled_ = false;
  std::shared_ptr<Application*> alive_;  // what posted work asks for
};

}  // namespace framework
