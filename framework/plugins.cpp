#include "framework/plugins.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/events.h"

namespace framework {

namespace {

constexpr std::string_view kFrameworkVersion = "1.0.0";
// The path module's code for the user's home folder.
constexpr int kHomeDirectory = 21;

std::string dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(Reply& reply, const Plugins::Result& result) {
  if (result)
    reply.json(dump(*result));
  else
    reply.error(json_string(result.error()));
}

}  // namespace

std::string command_not_found(std::string_view key) { return "Command " + std::string(key) + " not found"; }

void Plugins::handle(Application& app, Call call, Reply reply) {
  nlohmann::json args = nlohmann::json::parse(call.body_text(), nullptr, false);
  if (args.is_discarded() || args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    reply.error(json_string("the arguments of " + call.name + " must be an object"));
    return;
  }
  std::string_view key = call.name;
  std::string_view rest = key.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view module = bar == std::string_view::npos ? rest : rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

  if (module == "window") return answer(reply, window(app, call, command, args));
  if (module == "event") return answer(reply, event(app, call, command, args));
  if (module == "app") return answer(reply, Plugins::app(app, command, args));
  if (module == "path") return answer(reply, path(command, args));
  if (module == "webview") return answer(reply, webview(app, call, command, args));
  if (module == "window-state") return answer(reply, window_state(app, command, args));
  if (module == "dialog") return dialog(app, call, command, args, std::move(reply));
  if (module == "process") return process(app, command, std::move(reply));
  reply.error(json_string(command_not_found(key)));
}

Plugins::Result Plugins::event(Application& app, const Call& call, std::string_view command,
                               const nlohmann::json& args) {
  auto name = [&]() -> std::expected<std::string, std::string> {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || !valid_event_name(it->get_ref<const std::string&>()))
      return std::unexpected(std::string("invalid event name"));
    return it->get<std::string>();
  };
  auto target = [&]() -> std::expected<EventTarget, std::string> {
    auto it = args.find("target");
    return EventTarget::from_json(it == args.end() ? nlohmann::json() : *it);
  };
  auto payload = [&]() {
    auto it = args.find("payload");
    return it == args.end() ? std::string("null") : dump(*it);
  };

  if (command == "listen") {
    auto e = name();
    if (!e) return std::unexpected(e.error());
    auto t = target();
    if (!t) return std::unexpected(t.error());
    auto h = args.find("handler");
    if (h == args.end() || !h->is_number_unsigned()) return std::unexpected(std::string("invalid event handler"));
    return app.listeners_.add(call.window, call.webview, *e, *t, h->get<std::uint64_t>());
  }
  if (command == "unlisten") {
    auto e = name();
    if (!e) return std::unexpected(e.error());
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return std::unexpected(std::string("invalid event id"));
    app.listeners_.remove(call.window, *e, id->get<std::uint64_t>());
    return nullptr;
  }
  if (command == "emit" || command == "emit_to") {
    auto e = name();
    if (!e) return std::unexpected(e.error());
    EventTarget to = EventTarget::any();
    if (command == "emit_to") {
      auto t = target();
      if (!t) return std::unexpected(t.error());
      to = *t;
    }
    app.emit_now(*e, to, payload());
    return nullptr;
  }
  return std::unexpected(command_not_found(call.name));
}

Plugins::Result Plugins::app(Application& app, std::string_view command, const nlohmann::json&) {
  const AppContext& c = app.context();
  if (command == "version") return c.package.version.text();
  if (command == "name") return c.package.name.empty() ? c.product_name : c.package.name;
  if (command == "identifier") return c.identifier;
  if (command == "framework_version") return std::string(kFrameworkVersion);
  if (command == "supports_multiple_windows") return true;
  return std::unexpected(command_not_found("plugin:app|" + std::string(command)));
}

Plugins::Result Plugins::path(std::string_view command, const nlohmann::json& args) {
  if (command == "resolve_directory") {
    auto d = args.find("directory");
    if (d == args.end() || !d->is_number_integer()) return std::unexpected(std::string("invalid directory"));
    if (d->get<int>() != kHomeDirectory) return std::unexpected("unknown directory " + std::to_string(d->get<int>()));
    std::filesystem::path home = g_get_home_dir();
    if (auto p = args.find("path"); p != args.end() && p->is_string()) home /= p->get<std::string>();
    return home.string();
  }
  if (command == "join") {
    auto paths = args.find("paths");
    if (paths == args.end() || !paths->is_array()) return std::unexpected(std::string("invalid paths"));
    std::filesystem::path joined;
    for (const auto& p : *paths) {
      if (!p.is_string()) return std::unexpected(std::string("invalid paths"));
      const auto& part = p.get_ref<const std::string&>();
      if (!part.empty()) joined /= part;
    }
    return joined.string();
  }
  return std::unexpected(command_not_found("plugin:path|" + std::string(command)));
}

Plugins::Result Plugins::webview(Application& app, const Call& call, std::string_view command,
                                 const nlohmann::json& args) {
  if (command == "get_all_webviews") return app.window_labels();
  std::string label = call.webview;
  if (auto l = args.find("label"); l != args.end() && l->is_string()) label = l->get<std::string>();
  Window* w = app.window(label);
  if (!w) return std::unexpected("webview not found: " + label);
  if (command == "internal_toggle_devtools") {
    w->toggle_devtools();
    return nullptr;
  }
  if (command == "webview_position") {
    auto p = w->inner_position();
    return nlohmann::json{{"x", p.x}, {"y", p.y}};
  }
  if (command == "webview_size") {
    auto s = w->inner_size();
    return nlohmann::json{{"width", s.width}, {"height", s.height}};
  }
  return std::unexpected(command_not_found(call.name));
}

Plugins::Result Plugins::window_state(Application& app, std::string_view command, const nlohmann::json& args) {
  if (command != "save_window_state") return std::unexpected(command_not_found("plugin:window-state|" + std::string(command)));
  auto f = args.find("flags");
  if (f == args.end() || !f->is_number_unsigned()) return std::unexpected(std::string("invalid flags"));
  auto flags = static_cast<std::uint32_t>(f->get<std::uint64_t>() & state_flags::kAll);
  for (auto& [label, w] : app.windows_) app.states_.put(label, w->state(), flags);
  if (auto saved = app.states_.save(); !saved) return std::unexpected(saved.error());
  return nullptr;
}

void Plugins::dialog(Application& app, const Call& call, std::string_view command, const nlohmann::json& args,
                     Reply reply) {
  Window* w = app.window(call.window);
  GtkWindow* parent = w ? w->gtk() : nullptr;
  auto held = std::make_shared<Reply>(std::move(reply));
  if (command == "open") {
    OpenOptions options = open_options_from(args);
    run_open_dialog(parent, options, [held, options](std::optional<std::vector<std::string>> chosen) {
      held->json(dump(open_answer(options, chosen)));
    });
    return;
  }
  if (command == "save") {
    run_save_dialog(parent, save_options_from(args),
                    [held](std::optional<std::string> chosen) { held->json(dump(save_answer(chosen))); });
    return;
  }
  held->error(json_string(command_not_found(call.name)));
}

void Plugins::process(Application& app, std::string_view command, Reply reply) {
  if (command != "restart") {
    reply.error(json_string(command_not_found("plugin:process|" + std::string(command))));
    return;
  }
  auto restarted = app.restart();
  if (restarted)
    reply.json("null");
  else
    reply.error(json_string(restarted.error()));
}

}  // namespace framework
