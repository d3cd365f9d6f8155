#include "app/mcp/app_host.h"

#include <glib.h>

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

class ApplicationHost : public Host {
 public:
  ApplicationHost(framework::Application& app, windows::Focus& focus) : app_(app), focus_(focus) {}

  std::vector<std::string> labels() override {
    return on_gui<std::vector<std::string>>([this] { return app_.window_labels(); }, {});
  }
  bool exists(const std::string& label) override {
    return on_gui<bool>([this, label] { return app_.window(label) != nullptr; }, false);
  }
  std::string focused_label() override {
    return on_gui<std::string>(
        [this] { return windows::focused_window_label(focus_, [this](const std::string& l) { return app_.window(l) != nullptr; }); },
        "main");
  }
  std::optional<std::string> title(const std::string& label) override {
    return on_gui<std::optional<std::string>>(
        [this, label]() -> std::optional<std::string> {
          auto* w = app_.window(label);
          if (!w) return std::nullopt;
          return w->title();
        },
        std::nullopt);
  }
  std::vector<std::pair<std::string, std::string>> titled_windows() override {
    return on_gui<std::vector<std::pair<std::string, std::string>>>(
        [this] {
          std::vector<std::pair<std::string, std::string>> out;
          for (auto& label : app_.window_labels())
            if (auto* w = app_.window(label)) out.emplace_back(label, w->title());
          return out;
        },
        {});
  }
  std::string window_in_use(const std::optional<std::string>& chosen) override {
    return on_gui<std::string>(
        [this, chosen] {
          auto open = [this](const std::string& l) { return app_.window(l) != nullptr; };
          if (chosen && open(*chosen)) return *chosen;
          return windows::focused_window_label(focus_, open);
        },
        "main");
  }
  std::pair<std::string, std::vector<std::pair<std::string, std::string>>> windows_in_use(
      const std::optional<std::string>& chosen) override {
    using Answer = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
    return on_gui<Answer>(
        [this, chosen] {
          auto open = [this](const std::string& l) { return app_.window(l) != nullptr; };
          Answer out{chosen && open(*chosen) ? *chosen : windows::focused_window_label(focus_, open), {}};
          for (auto& label : app_.window_labels())
            if (auto* w = app_.window(label)) out.second.emplace_back(label, w->title());
          return out;
        },
        Answer{"main", {}});
  }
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
    app_.emit_to(label, "agent-request", payload);
    return true;
  }
  std::expected<std::string, std::string> capture(const std::string& label, const CaptureRequest& request) override {
    using Answer = std::expected<std::vector<std::uint8_t>, std::string>;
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
    if (future.wait_for(kGuiWait) != std::future_status::ready) return std::unexpected(std::string("no snapshot in time"));
    auto answer = future.get();
    if (!answer) return std::unexpected(answer.error());
    return base::base64_encode(*answer);
  }

 private:
  // Runs `query` on the GUI thread and waits for it; `fallback` when it does not answer.
  template <typename T, typename F>
  T on_gui(F&& query, T fallback) {
    if (g_main_context_is_owner(g_main_context_default())) return query();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    app_.post([promise, query = std::function<T()>(query)] { promise->set_value(query()); });
    if (future.wait_for(kGuiWait) != std::future_status::ready) return fallback;
    return future.get();
  }

  framework::Application& app_;
  windows::Focus& focus_;
};

}  // namespace

std::shared_ptr<Host> application_host(framework::Application& app, windows::Focus& focus) {
  return std::make_shared<ApplicationHost>(app, focus);
}

}  // namespace app::mcp
