#include "app/tray.h"

#include "framework/application.h"
#include "framework/window.h"

namespace app {

template <>
struct ArgReader<tray::Labels> {
  static std::expected<tray::Labels, std::string> read(const nlohmann::json& v) {
    RecordReader r(v, "Labels");
    tray::Labels l;
    l.open = r.field<std::string>("open");
    l.start_mcp = r.field<std::string>("startMcp");
    l.stop_mcp = r.field<std::string>("stopMcp");
    l.exit = r.field<std::string>("exit");
    l.tooltip = r.field<std::string>("tooltip");
    if (r.error()) return std::unexpected(*r.error());
    return l;
  }
};

namespace tray {

namespace {

void bring_forward(framework::Application& app, const std::string& label) {
  // Deiconified before it is shown: a window hidden while minimised would map minimised
  // again, and minimising to the tray would hide it once more.
  (void)app.unminimize(label);
  (void)app.show(label);
  (void)app.focus(label);
}

// The window Open brings back: the one focused last, else "main", else any.
std::optional<std::string> target_window(framework::Application& app, windows::Focus& focus) {
  if (auto last = focus.last(); last && app.window(*last)) return last;
  if (app.window("main")) return std::string("main");
  auto labels = app.window_labels();
  if (labels.empty()) return std::nullopt;
  return labels.front();
}

// Sets the badge (or the plain icon) on every window and on the tray icon.
void apply_badge(framework::Application& app, Tray& tray) {
  auto image = app.window_icon_image();
  if (image.pixels.empty()) return;
  if (tray.remote_control) image = framework::badge_image(image);
  app.set_window_icons(image);
  if (tray.icon) tray.icon->set_image(image);
}

Result configure(CommandContext& c, Tray& tray, windows::Focus& focus) {
  auto minimize = c.args.required<bool>("minimizeToTray");
  if (!minimize) return std::unexpected(minimize.error());
  auto close = c.args.required<bool>("closeToTray");
  if (!close) return std::unexpected(close.error());
  auto power = c.args.required<std::string>("power");
  if (!power) return std::unexpected(power.error());
  auto keep_awake = c.args.required<bool>("keepAwakeWithMcp");
  if (!keep_awake) return std::unexpected(keep_awake.error());
  auto mcp = c.args.required<bool>("mcpRunning");
  if (!mcp) return std::unexpected(mcp.error());
  auto remote = c.args.required<bool>("remoteControl");
  if (!remote) return std::unexpected(remote.error());
  auto labels = c.args.required<Labels>("labels");
  if (!labels) return std::unexpected(labels.error());

  std::lock_guard lock(tray.mutex);
  tray.minimize_to_tray = *minimize;
  tray.power = std::move(*power);
  tray.keep_awake_with_mcp = *keep_awake;
  tray.mcp_running = *mcp;
  tray.remote_control = *remote;
  tray.labels = std::move(*labels);
  const bool wanted = *minimize || *close || *mcp;
  framework::Application* app = c.app;
  // A hidden page that does not save stays as quick as a shown one, for an agent's calls; set
  // before the icon, whose making may fail the call.
  if (app) app->set_hidden_pages_slowed(saves_power(tray.power, tray.mcp_running));
  if (wanted && !tray.icon) {
    if (!app) return std::unexpected(CommandError("tray", "no window system"));
    std::optional<framework::RgbaImage> image;
    if (auto plain = app->window_icon_image(); !plain.pixels.empty()) image = std::move(plain);
    auto made = framework::Tray::create(
        std::string(kTrayId),
        {{"tray-open", tray.labels.open},
         {"tray-mcp", tray.mcp_running ? tray.labels.stop_mcp : tray.labels.start_mcp},
         {"", ""},
         {"tray-exit", tray.labels.exit}},
        tray.labels.tooltip, image ? &*image : nullptr,
        [app, &focus](const std::string& id) { on_menu_item(*app, focus, id); });
    if (!made) return std::unexpected(CommandError("tray", made.error()));
    tray.icon = std::move(*made);
    tray.badge_shown = false;
  } else if (!wanted && tray.icon) {
    tray.icon.reset();
    // No window may stay hidden without an icon to call it back.
    if (app)
      for (const auto& label : app->window_labels())
        if (auto visible = app->is_visible(label); visible && !*visible) bring_forward(*app, label);
  }
  if (tray.icon) {
    tray.icon->set_label("tray-mcp", tray.mcp_running ? tray.labels.stop_mcp : tray.labels.start_mcp);
    tray.icon->set_tooltip(tray.labels.tooltip);
  }
  if (tray.remote_control != tray.badge_shown) {
    if (app) apply_badge(*app, tray);
    tray.badge_shown = tray.remote_control;
  }
  tray.keeping_awake = tray.mcp_running && tray.keep_awake_with_mcp;
  // The computer stays awake while an agent may call; the tooltip says why.
  if (app) tray.idle.want(tray.keeping_awake, tray.labels.tooltip);
  return null_result();
}

Result hide(CommandContext& c, Tray& tray) {
  // Waits for a configuration under way, then hides without the lock: hiding sends window
  // events whose handler takes it.
  { std::lock_guard lock(tray.mutex); }
  if (c.app) (void)c.app->hide(c.call.window);
  return null_result();
}

}  // namespace

bool saves_power(std::string_view power, bool mcp_running) {
  if (power == "on") return true;
  if (power == "off") return false;
  return !mcp_running;
}

std::optional<std::string_view> window_closed_by_menu_item(std::string_view id) {
  if (id == "quit") return "main";
  return std::nullopt;
}

void on_menu_item(framework::Application& app, windows::Focus& focus, const std::string& id) {
  if (auto label = window_closed_by_menu_item(id)) {
    if (app.window(*label)) (void)app.close(*label);
  } else if (id == "tray-open") {
    if (auto target = target_window(app, focus)) bring_forward(app, *target);
  } else if (id == "tray-mcp") {
    app.emit_to("main", "tray-mcp-toggle", nlohmann::json(nullptr));
  } else if (id == "tray-exit") {
    for (const auto& label : app.window_labels()) bring_forward(app, label);
    app.emit("tray-exit", nlohmann::json(nullptr));
  }
}

std::vector<Command> commands(Tray& tray, windows::Focus& focus) {
  return {
      {"tray_configure", CommandKind::Sync, [&tray, &focus](CommandContext& c) { return configure(c, tray, focus); }},
      {"tray_hide", CommandKind::Sync, [&tray](CommandContext& c) { return hide(c, tray); }},
  };
}

}  // namespace tray
}  // namespace app
