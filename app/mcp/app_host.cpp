/*
 * Tells callers on other threads about the editor's windows and acts on those windows for them.
 * Whether a window exists and what its title is come from the mutex-guarded snapshot, which
 * note_window_event fills as window events arrive. Live state, page messages and pictures need the
 * window itself, so they are posted to the GUI thread and a promise carries the answer back.
 * Window operations and geometry saves are posted with no wait.
 */
#include "app/mcp/app_host.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "base/base64.h"
#include "framework/application.h"
#include "framework/capture.h"
#include "framework/window_state.h"

namespace app::mcp {

namespace {

// How long a query waits for the GUI thread before it counts as failed.
constexpr auto kGuiWait = std::chrono::seconds(15);

// Keeps plain references to the application and the focus record, so both must outlive it, while
// the snapshot is shared. Posted tasks capture `this`, so the host must also stay alive until the
// GUI thread has run them.
class ApplicationHost : public Host {
 public:
  ApplicationHost(framework::Application& app, windows::Focus& focus, std::shared_ptr<WindowSnapshot> snapshot)
      : app_(app), focus_(focus), snapshot_(std::move(snapshot)) {}

  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (auto& [label, title] : snapshot_->windows()) out.push_back(label);
    return out;
  }
  bool exists(const std::string& label) override { return snapshot_->has(label); }
  std::string focused_label() override {
    return windows::focused_window_label(focus_, [this](const std::string& l) { return snapshot_->has(l); });
  }
  std::optional<std::string> title(const std::string& label) override { return snapshot_->title(label); }
  std::vector<std::pair<std::string, std::string>> titled_windows() override { return snapshot_->windows(); }
  // A chosen window that has closed since is not an error: the focused window takes its place.
  std::string window_in_use(const std::optional<std::string>& chosen) override {
    if (chosen && snapshot_->has(*chosen)) return *chosen;
    return focused_label();
  }
  std::pair<std::string, std::vector<std::pair<std::string, std::string>>> windows_in_use(
      const std::optional<std::string>& chosen) override {
    // One copy serves both the choice and the returned list. With two separate reads, a window
    // closing in between could be reported as in use yet be absent from the list.
    auto windows = snapshot_->windows();
    auto open = [&windows](const std::string& l) {
      return std::any_of(windows.begin(), windows.end(), [&l](const auto& w) { return w.first == l; });
    };
    std::string in_use = chosen && open(*chosen) ? *chosen : windows::focused_window_label(focus_, open);
    return {std::move(in_use), std::move(windows)};
  }
  // Nothing comes back both when the label has no window and when the GUI thread gave no answer in
  // time, and the caller cannot tell the two apart. All fields are read in one GUI task, so they
  // describe the same moment.
  std::optional<WindowStates> states(const std::string& label) override {
    return on_gui<std::optional<WindowStates>>(
        [this, label]() -> std::optional<WindowStates> {
          auto* w = app_.window(label);
          if (!w) return std::nullopt;
          WindowStates s;
          s.visible = w->is_visible();
          s.minimized = w->is_minimized();
          s.maximized = w->is_maximized();
          s.fullscreen = w->is_fullscreen();
          s.focused = w->is_focused();
          auto size = w->inner_size();
          s.width = size.width;
          s.height = size.height;
          s.scale = w->scale_factor();
          return s;
        },
        std::nullopt);
  }
  // Success means the operation was queued, not that it has happened. A window that closes before
  // the task runs is skipped without an error, and the result never carries one.
  std::expected<void, std::string> apply(const std::string& label, WindowOp op) override {
    app_.post([this, label, op] {
      auto* w = app_.window(label);
      if (!w) return;
      switch (op) {
        case WindowOp::Minimize: w->minimize(); break;
        case WindowOp::Unminimize: w->unminimize(); break;
        case WindowOp::Maximize: w->maximize(); break;
        case WindowOp::Unmaximize: w->unmaximize(); break;
        case WindowOp::Show: w->show(); break;
        case WindowOp::Hide: w->hide(); break;
        case WindowOp::FullscreenOn: w->set_fullscreen(true); break;
        case WindowOp::FullscreenOff: w->set_fullscreen(false); break;
        case WindowOp::Focus: w->set_focus(); break;
      }
    });
    return {};
  }
  void save_geometry() override {
    using namespace framework::state_flags;
    app_.post([this] { (void)app_.save_window_states(kSize | kPosition | kMaximized | kDecorations | kFullscreen); });
  }
  bool emit_request(const std::string& label, const nlohmann::json& payload) override {
    // A page that is loading again does not listen yet: the call fails now rather than at its deadline.
    return on_gui(
        [this, label, payload] {
          // Checked in the same GUI task that emits, so no other GUI work can come between finding
          // a listener and sending to it.
          if (!app_.listens(label, "agent-request")) return false;
          app_.emit_to(label, "agent-request", payload);
          return true;
        },
        false);
  }
  void emit_cancel(const std::string& label, std::uint64_t id) override {
    app_.emit_to(label, "agent-cancel", nlohmann::json{{"id", id}});
  }
  // Must be called off the GUI thread: unlike on_gui it has no direct path, and waiting there
  // would hold up the very thread that takes the picture.
  std::expected<std::string, std::string> capture(const std::string& label, const CaptureRequest& request) override {
    using Answer = std::expected<std::vector<std::uint8_t>, std::string>;
    // Shared, because the capture's callback may run after the posted task has returned, or after
    // this caller has given up waiting.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    framework::CaptureClip clip{request.x, request.y, request.width, request.height, request.scale, request.png,
                                request.quality};
    app_.post([this, label, clip, promise] {
      auto* w = app_.window(label);
      if (!w) {
        promise->set_value(std::unexpected(std::string("no window")));
        return;
      }
      framework::capture_view(w->view(), clip, [promise](Answer answer) { promise->set_value(std::move(answer)); });
    });
    // The limit covers the time in the queue as well as the capture itself.
    if (future.wait_for(kGuiWait) != std::future_status::ready) return std::unexpected(std::string("no snapshot in time"));
    auto answer = future.get();
    if (!answer) return std::unexpected(answer.error());
    return base::base64_encode(*answer);
  }

 private:
  // Runs `query` on the GUI thread and waits for it; `fallback` when it does not answer.
  template <typename T, typename F>
  T on_gui(F&& query, T fallback) {
    // A caller already on the GUI thread runs the query directly. Posting and then waiting would
    // block the loop that has to run the task, and only the fallback would come back after 15
    // seconds.
    if (g_main_context_is_owner(g_main_context_default())) return query();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The task owns a copy of the query and a share of the promise, since after a timeout it may
    // still run when this call's locals are gone. The late answer is then simply dropped.
    app_.post([promise, query = std::function<T()>(query)] { promise->set_value(query()); });
    if (future.wait_for(kGuiWait) != std::future_status::ready) return fallback;
    return future.get();
  }

  framework::Application& app_;
  windows::Focus& focus_;
  std::shared_ptr<WindowSnapshot> snapshot_;
};

}  // namespace

void WindowSnapshot::put(const std::string& label, std::string title) {
  std::lock_guard lock(mutex_);
  windows_[label] = std::move(title);
}

void WindowSnapshot::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

bool WindowSnapshot::has(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::optional<std::string> WindowSnapshot::title(const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> WindowSnapshot::windows() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held, so the caller can walk the list as events go on changing the
  // map.
  return {windows_.begin(), windows_.end()};
}

// Any event other than Destroyed adds the window or refreshes its title, so a window becomes known
// with its first event. When the application no longer finds the window, the entry stays until
// Destroyed removes it.
void note_window_event(WindowSnapshot& snapshot, framework::Application& app, const framework::WindowEvent& event) {
  if (event.kind == framework::WindowEvent::Kind::Destroyed) {
    snapshot.remove(event.label);
    return;
  }
  if (auto* w = app.window(event.label)) snapshot.put(event.label, w->title());
}

std::shared_ptr<Host> application_host(framework::Application& app, windows::Focus& focus,
                                       std::shared_ptr<WindowSnapshot> snapshot) {
  return std::make_shared<ApplicationHost>(app, focus, std::move(snapshot));
}

}  // namespace app::mcp
