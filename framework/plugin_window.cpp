// The window module: operations and queries on the calling window or on the window whose
// label the arguments carry.
#include <gtk/gtk.h>

#include "framework/application.h"
#include "framework/plugins.h"

namespace framework {

namespace {

using Result = Plugins::Result;

// A braced list of two-element lists that each begin with a text becomes a JSON object, so a
// position of 10 and 20 answers as {"x": 10, "y": 20}.
nlohmann::json position(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

// A colour as "#rrggbb", "rgb(...)" or a colour name; [r, g, b(, a)]; or {red, green, blue(, alpha)}.
std::optional<Rgba> colour_from(const nlohmann::json& value) {
  // Accepts a whole number from 0 to 255 only. 12.0 is a floating-point value in JSON and is
  // refused, as are 256 and -1; the range check comes before the cast, which would otherwise wrap
  // 256 to 0.
  auto byte = [](const nlohmann::json& v) -> std::optional<std::uint8_t> {
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
  };
  if (value.is_string()) {
    GdkRGBA c;
    if (!gdk_rgba_parse(&c, value.get_ref<const std::string&>().c_str())) return std::nullopt;
    // GDK gives channels from 0 to 1; adding 0.5 before the cast, which cuts off decimals, rounds
    // to the nearest byte: 0.5 gives 128.
    auto to = [](double d) { return static_cast<std::uint8_t>(d * 255.0 + 0.5); };
    return Rgba{to(c.red), to(c.green), to(c.blue), to(c.alpha)};
  }
  // Alpha starts opaque and the other channels start empty. An array of another length, or a value
  // of another type, therefore fills nothing and is refused by the check at the end.
  std::optional<std::uint8_t> r, g, b, a = std::uint8_t(255);
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    r = byte(value[0]), g = byte(value[1]), b = byte(value[2]);
    if (value.size() == 4) a = byte(value[3]);
  } else if (value.is_object()) {
    // A missing key reads as null, which byte() refuses, so red, green and blue are all required
    // while alpha may be left out.
    r = byte(value.value("red", nlohmann::json())), g = byte(value.value("green", nlohmann::json()));
    b = byte(value.value("blue", nlohmann::json()));
    if (value.contains("alpha")) a = byte(value["alpha"]);
  }
  if (!r || !g || !b || !a) return std::nullopt;
  return Rgba{*r, *g, *b, *a};
}

// {type: "Critical"|"Informational"} or 1 / 2; null clears the request.
std::expected<std::optional<int>, std::string> attention_from(const nlohmann::json& value) {
  // Two levels of answer: an empty optional is a valid wish to clear the request, while the
  // unexpected value means the argument was not understood.
  if (value.is_null()) return std::optional<int>();
  if (value.is_number_integer() && (value.get<int>() == 1 || value.get<int>() == 2)) return std::optional<int>(value.get<int>());
  if (value.is_object() && value.contains("type") && value["type"].is_string()) {
    const std::string& type = value["type"].get_ref<const std::string&>();
    if (type == "Critical") return std::optional<int>(1);
    if (type == "Informational") return std::optional<int>(2);
  }
  return std::unexpected(std::string("invalid user attention type"));
}

}  // namespace

Result Plugins::window(Application& app, const Call& call, std::string_view command, const nlohmann::json& args) {
  // Answered before the window lookup because it concerns no single window, so a "label" that
  // matches nothing does not make it fail.
  if (command == "get_all_windows") return app.window_labels();

  std::string label = call.window;
  // A label that is not a text is ignored and the calling window is used; a text that matches no
  // window is refused below, whatever the command is.
  if (auto l = args.find("label"); l != args.end() && l->is_string()) label = l->get<std::string>();
  Window* w = app.window(label);
  if (!w) return std::unexpected("window not found: " + label);
  // The arguments are const, and reading an absent key of a const object with [] is not allowed,
  // so contains() has to come first. An absent value and an explicit null look the same from here
  // on.
  const nlohmann::json value = args.contains("value") ? args["value"] : nlohmann::json();

  // Operations.
  if (command == "show") return w->show(), nullptr;
  // The comma runs the operation and then yields nullptr, so an operation without an answer of its
  // own succeeds with JSON null.
  if (command == "hide") return w->hide(), nullptr;
  if (command == "close") return w->close(), nullptr;
  if (command == "destroy") return w->destroy(), nullptr;  // `w` is gone now
  if (command == "minimize") return w->minimize(), nullptr;
  if (command == "unminimize") return w->unminimize(), nullptr;
  if (command == "maximize") return w->maximize(), nullptr;
  if (command == "unmaximize") return w->unmaximize(), nullptr;
  if (command == "toggle_maximize") return w->toggle_maximize(), nullptr;
  if (command == "internal_toggle_maximize") {
    // The double press on a drag region: only a window that may be resized maximizes.
    if (w->is_resizable()) w->toggle_maximize();
    return nullptr;
  }
  if (command == "set_focus") return w->set_focus(), nullptr;
  if (command == "start_dragging") {
    if (!w->start_dragging()) return std::unexpected(std::string("no pointer press to drag the window with"));
    return nullptr;
  }
  if (command == "set_title") {
    if (!value.is_string()) return std::unexpected(std::string("the title must be a text"));
    w->set_title(value.get<std::string>());
    return nullptr;
  }
  if (command == "set_fullscreen") {
    if (!value.is_boolean()) return std::unexpected(std::string("set_fullscreen needs a boolean"));
    w->set_fullscreen(value.get<bool>());
    return nullptr;
  }
  if (command == "set_background_color") {
    // Null succeeds without touching the background; this must precede colour_from, which refuses
    // null.
    if (value.is_null()) return nullptr;
    auto c = colour_from(value);
    if (!c) return std::unexpected(std::string("invalid colour"));
    w->set_background(*c);
    return nullptr;
  }
  if (command == "set_theme") {
    if (value.is_null()) return w->set_theme_override(std::nullopt), nullptr;
    // A value of another type simply compares unequal to the text, so a number ends at the refusal
    // below.
    if (value == "dark") return w->set_theme_override(Theme::Dark), nullptr;
    if (value == "light") return w->set_theme_override(Theme::Light), nullptr;
    return std::unexpected(std::string("invalid theme"));
  }
  if (command == "request_user_attention") {
    auto kind = attention_from(value);
    if (!kind) return std::unexpected(kind.error());
    w->request_user_attention(*kind);
    return nullptr;
  }

  // Queries.
  if (command == "is_visible") return w->is_visible();
  if (command == "is_minimized") return w->is_minimized();
  if (command == "is_maximized") return w->is_maximized();
  if (command == "is_fullscreen") return w->is_fullscreen();
  if (command == "is_focused") return w->is_focused();
  if (command == "is_decorated") return w->is_decorated();
  if (command == "is_resizable" || command == "is_maximizable") return w->is_resizable();
  if (command == "is_minimizable") return true;
  // GTK returns gboolean, which is an int; without the cast the page would get 1 or 0 instead of
  // true or false.
  if (command == "is_closable") return static_cast<bool>(gtk_window_get_deletable(w->gtk()));
  if (command == "is_enabled") return static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(w->gtk())));
  if (command == "is_always_on_top") return false;
  if (command == "title") return w->title();
  if (command == "theme") return w->dark_theme() ? "dark" : "light";
  if (command == "scale_factor") return w->scale_factor();
  if (command == "inner_position") return position(w->inner_position());
  if (command == "outer_position") return position(w->outer_position());
  if (command == "inner_size") return size(w->inner_size());
  if (command == "outer_size") return size(w->outer_size());
  // Reached by names that match no branch. The refusal carries the full name of the call, not just
  // the part after the module.
  return std::unexpected(command_not_found(call.name));
}

}  // namespace framework
