/*
 * Answers the framework commands that pages call, from one static table that pairs each catalog
 * and command with a handler. Plugins::handle parses the call's body, finds the first row whose
 * key equals the call's name, and lets its handler answer by a returned result or through the
 * Reply it is given. Handlers get the application, call and arguments as a PluginContext of
 * references, valid only until handle returns. Window handlers first look up their target by
 * label. The same table yields the permission catalogs, so a row without a handler can still be
 * granted although calling it is refused.
 */
#include "framework/plugins.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/events.h"

namespace framework {

namespace {

using Ctx = PluginContext;
using base::dump_json;

constexpr std::string_view kFrameworkVersion = "1.0.0";
// The path module's code for the user's home folder.
constexpr int kHomeDirectory = 21;

// The anonymous namespace keeps this helper and the ones below private to this source, so their
// namesakes in plugin_window.cpp do not clash at link time; a change here does not reach those.
nlohmann::json position(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

// A colour as "#rrggbb", "rgb(...)" or a colour name; [r, g, b(, a)]; or {red, green, blue(, alpha)}.
std::optional<Rgba> colour_from(const nlohmann::json& value) {
  // Reads one channel. Widening to 64 bits first lets the range check see the number before it is
  // narrowed: 300 is refused here, where a direct cast to a byte would turn it into 44.
  auto byte = [](const nlohmann::json& v) -> std::optional<std::uint8_t> {
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
  };
  if (value.is_string()) {
    GdkRGBA c;
    if (!gdk_rgba_parse(&c, value.get_ref<const std::string&>().c_str())) return std::nullopt;
    // Scales a channel from GDK's 0 to 1 range to a byte and rounds: 0.2 gives 51.5, cut to 51,
    // and 1.0 gives 255.5, cut to 255.
    auto to = [](double d) { return static_cast<std::uint8_t>(d * 255.0 + 0.5); };
    return Rgba{to(c.red), to(c.green), to(c.blue), to(c.alpha)};
  }
  // Only alpha has a default. [10, 20, 30] gives an opaque 10, 20, 30, 255; [10, 20] enters
  // neither branch and leaves red empty; [10, 20, 30, 300] empties alpha. The check at the end
  // refuses the last two as a whole, so no partly read colour gets out.
  std::optional<std::uint8_t> r, g, b, a = std::uint8_t(255);
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    r = byte(value[0]), g = byte(value[1]), b = byte(value[2]);
    if (value.size() == 4) a = byte(value[3]);
  } else if (value.is_object()) {
    // value() with a null default keeps a missing key from throwing; the null then fails in
    // byte(), as a channel of the wrong type does.
    r = byte(value.value("red", nlohmann::json())), g = byte(value.value("green", nlohmann::json()));
    b = byte(value.value("blue", nlohmann::json()));
    if (value.contains("alpha")) a = byte(value["alpha"]);
  }
  if (!r || !g || !b || !a) return std::nullopt;
  return Rgba{*r, *g, *b, *a};
}

// {type: "Critical"|"Informational"} or 1 / 2; null clears the request.
std::expected<std::optional<int>, std::string> attention_from(const nlohmann::json& value) {
  // The inner optional is empty for "clear the request" and the outer expected fails for "not
  // understood". Callers must test the outer one first, then pass the inner one on as it is.
  if (value.is_null()) return std::optional<int>();
  if (value.is_number_integer() && (value.get<int>() == 1 || value.get<int>() == 2)) return std::optional<int>(value.get<int>());
  if (value.is_object() && value.contains("type") && value["type"].is_string()) {
    const std::string& type = value["type"].get_ref<const std::string&>();
    // The names map to the same codes that the numeric form uses: "Critical" is 1 and
    // "Informational" is 2. The comparison is case-sensitive, so "critical" is refused.
    if (type == "Critical") return std::optional<int>(1);
    if (type == "Informational") return std::optional<int>(2);
  }
  return std::unexpected(std::string("invalid user attention type"));
}

// The window the call names by "label", else the calling window.
std::expected<Window*, std::string> target_window(Ctx& c) {
  // Starts from the caller and lets a textual "label" override it. A label of another type, such
  // as a number, is ignored, but a text that names no window is an error and does not fall back to
  // the caller.
  std::string label = c.call.window;
  if (auto l = c.args.find("label"); l != c.args.end() && l->is_string()) label = l->get<std::string>();
  Window* w = c.app.window(label);
  if (!w) return std::unexpected("window not found: " + label);
  return w;
}

// The window's "value" argument, null when absent.
nlohmann::json value_of(Ctx& c) { return c.args.contains("value") ? c.args["value"] : nlohmann::json(); }

// Turns a Window method without an answer into a handler. The method is a template argument, not a
// captured value, so each instantiation is a plain function that fits PluginCommand::run:
// window_op<&Window::show> can stand directly in the table. The method must be callable with no
// arguments.
template <auto Op>
PluginResult window_op(Ctx& c) {
  auto w = target_window(c);
  if (!w) return std::unexpected(w.error());
  ((*w)->*Op)();
  // Becomes JSON null, the answer of an operation that only acts. The window is not touched after
  // the operation, which matters for destroy.
  return nullptr;
}

// The counterpart of window_op for methods that return something: the result itself becomes the
// JSON answer, so its type must convert to JSON. Results that need a shape or a cast of their own
// go through on_window instead.
template <auto Query>
PluginResult window_query(Ctx& c) {
  auto w = target_window(c);
  if (!w) return std::unexpected(w.error());
  return ((*w)->*Query)();
}

// A window query or setting with its own answer.
template <typename F>
PluginResult on_window(Ctx& c, F&& f) {
  // The callback runs before this function returns and only when the window exists, so handlers
  // may capture their locals by reference. It also means that an unknown window is reported before
  // a bad argument: set_title with both mistakes answers "window not found".
  auto w = target_window(c);
  if (!w) return std::unexpected(w.error());
  return f(**w);
}

// Does no lookup, so a "label" argument has no effect here.
PluginResult window_get_all_windows(Ctx& c) { return c.app.window_labels(); }

PluginResult window_internal_toggle_maximize(Ctx& c) {
  // The double press on a drag region: only a window that may be resized maximizes.
  return on_window(c, [](Window& w) -> PluginResult {
    // A window that cannot be resized still gets a successful null answer; the double press is
    // just ignored.
    if (w.is_resizable()) w.toggle_maximize();
    return nullptr;
  });
}

PluginResult window_start_dragging(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult {
    // start_dragging reports whether a drag could begin, and a false is passed to the page as a
    // refusal instead of a silent null.
    if (!w.start_dragging()) return std::unexpected(std::string("no pointer press to drag the window with"));
    return nullptr;
  });
}

PluginResult window_set_title(Ctx& c) {
  // Copied out before the lookup and used by reference in the callback, which on_window runs
  // within this call. An absent value arrives as null and fails the type check.
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    if (!value.is_string()) return std::unexpected(std::string("the title must be a text"));
    w.set_title(value.get<std::string>());
    return nullptr;
  });
}

PluginResult window_set_fullscreen(Ctx& c) {
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    // Strict on type: 1, 0 and "true" are refused, not converted.
    if (!value.is_boolean()) return std::unexpected(std::string("set_fullscreen needs a boolean"));
    w.set_fullscreen(value.get<bool>());
    return nullptr;
  });
}

PluginResult window_set_background_color(Ctx& c) {
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    // Null is answered as success with the background left as it was. The test must stay ahead of
    // colour_from, which would turn null into "invalid colour".
    if (value.is_null()) return nullptr;
    auto colour = colour_from(value);
    if (!colour) return std::unexpected(std::string("invalid colour"));
    w.set_background(*colour);
    return nullptr;
  });
}

PluginResult window_set_theme(Ctx& c) {
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    // Null, or no value at all, removes the override; it is not an error. The other accepted
    // values are the exact texts "dark" and "light".
    if (value.is_null()) return w.set_theme_override(std::nullopt), nullptr;
    if (value == "dark") return w.set_theme_override(Theme::Dark), nullptr;
    if (value == "light") return w.set_theme_override(Theme::Light), nullptr;
    return std::unexpected(std::string("invalid theme"));
  });
}

PluginResult window_request_user_attention(Ctx& c) {
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    // Only a failed expected is refused. An empty optional inside a good one is passed to the
    // window, because that is how a request is cleared.
    auto kind = attention_from(value);
    if (!kind) return std::unexpected(kind.error());
    w.request_user_attention(*kind);
    return nullptr;
  });
}

// "disabled" keeps the window's page as quick hidden as shown (its timers run on time);
// "throttle" and "suspend" give it back the slowing that the power setting chose.
PluginResult window_set_background_throttling(Ctx& c) {
  const nlohmann::json value = value_of(c);
  return on_window(c, [&](Window& w) -> PluginResult {
    // An absent value is null here, differs from all three texts and is refused, so there is no
    // default policy. Checking the names first also keeps a misspelt policy from counting as "not
    // disabled" below.
    if (value != "disabled" && value != "throttle" && value != "suspend")
      return std::unexpected(std::string("invalid background throttling policy"));
    // The three policies come down to one flag: "disabled" passes true, while "throttle" and
    // "suspend" both pass false and so have the same effect.
    c.app.keep_page_quick(w, value == "disabled");
    return nullptr;
  });
}

// Maximizing is tied to resizing, the same rule that window_internal_toggle_maximize applies, so
// the two queries give the same answer.
PluginResult window_is_maximizable(Ctx& c) { return window_query<&Window::is_resizable>(c); }
// The answer is fixed, yet it goes through on_window so that an unknown label is still refused.
PluginResult window_is_minimizable(Ctx& c) {
  return on_window(c, [](Window&) -> PluginResult { return true; });
}
PluginResult window_is_closable(Ctx& c) {
  // gboolean is an int in GLib, so without the cast the JSON answer would be 1 or 0 where the page
  // expects true or false. window_is_enabled casts for the same reason.
  return on_window(c, [](Window& w) -> PluginResult { return static_cast<bool>(gtk_window_get_deletable(w.gtk())); });
}
PluginResult window_is_enabled(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult {
    return static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(w.gtk())));
  });
}
PluginResult window_is_always_on_top(Ctx& c) {
  return on_window(c, [](Window&) -> PluginResult { return false; });
}
PluginResult window_theme(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult { return w.dark_theme() ? "dark" : "light"; });
}
PluginResult window_inner_position(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult { return position(w.inner_position()); });
}
PluginResult window_outer_position(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult { return position(w.outer_position()); });
}
PluginResult window_inner_size(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult { return size(w.inner_size()); });
}
PluginResult window_outer_size(Ctx& c) {
  return on_window(c, [](Window& w) -> PluginResult { return size(w.outer_size()); });
}

// The web view the call names by "label", else the calling one.
template <typename F>
PluginResult on_webview(Ctx& c, F&& f) {
  // Differs from target_window in its default, the calling web view, and in its error text. The
  // label is still looked up among the windows, so a web view is reached through the window that
  // carries its label.
  std::string label = c.call.webview;
  if (auto l = c.args.find("label"); l != c.args.end() && l->is_string()) label = l->get<std::string>();
  Window* w = c.app.window(label);
  if (!w) return std::unexpected("webview not found: " + label);
  return f(*w);
}

// Web views and windows share their labels here, so the list is the one that
// window_get_all_windows gives.
PluginResult webview_all(Ctx& c) { return c.app.window_labels(); }
PluginResult webview_toggle_devtools(Ctx& c) {
  return on_webview(c, [](Window& w) -> PluginResult {
    w.toggle_devtools();
    return nullptr;
  });
}
// The web view has no geometry of its own in this module: its position and size are the inner ones
// of its window.
PluginResult webview_position(Ctx& c) {
  return on_webview(c, [](Window& w) -> PluginResult { return position(w.inner_position()); });
}
PluginResult webview_size(Ctx& c) {
  return on_webview(c, [](Window& w) -> PluginResult { return size(w.inner_size()); });
}

PluginResult app_version(Ctx& c) { return c.app.context().package.version.text(); }
PluginResult app_name(Ctx& c) {
  const AppContext& context = c.app.context();
  // The package name wins and the product name stands in only when it is empty, so the two can
  // differ in what a page sees.
  return context.package.name.empty() ? context.product_name : context.package.name;
}
PluginResult app_identifier(Ctx& c) { return c.app.context().identifier; }
PluginResult app_framework_version(Ctx&) { return std::string(kFrameworkVersion); }
PluginResult app_multiple_windows(Ctx&) { return true; }

PluginResult path_resolve_directory(Ctx& c) {
  auto d = c.args.find("directory");
  // Both a missing "directory" and one that is not a whole number end here, before the number is
  // read; reading a text as a number would throw.
  if (d == c.args.end() || !d->is_number_integer()) return std::unexpected(std::string("invalid directory"));
  // The home folder is the one directory provided; another code is refused with its number in the
  // text.
  if (d->get<int>() != kHomeDirectory) return std::unexpected("unknown directory " + std::to_string(d->get<int>()));
  std::filesystem::path home = g_get_home_dir();
  // The path is optional, and a value that is not a text counts as absent. With a home of /home/u,
  // "docs" gives /home/u/docs and no path gives /home/u.
  if (auto p = c.args.find("path"); p != c.args.end() && p->is_string()) home /= p->get<std::string>();
  return home.string();
}

PluginResult path_join(Ctx& c) {
  auto paths = c.args.find("paths");
  // Iterating a JSON value that is not an array would not fail by itself, as a lone text yields
  // itself once, so the type is checked first.
  if (paths == c.args.end() || !paths->is_array()) return std::unexpected(std::string("invalid paths"));
  std::filesystem::path joined;
  for (const auto& p : *paths) {
    if (!p.is_string()) return std::unexpected(std::string("invalid paths"));
    const auto& part = p.get_ref<const std::string&>();
    // Appending an empty part would add a trailing separator, so "a" and "" would give "a/". With
    // the skip, "a", "" and "b" give "a/b", and an empty list gives an empty text.
    if (!part.empty()) joined /= part;
  }
  return joined.string();
}

// Answers later, when the user has finished with the dialog. By then the context and the arguments
// it refers to may be gone, so the callback owns what it needs: the reply, held through a shared
// pointer so that copies of the callback share one reply, and a copy of the options. Capturing `c`
// here would leave dangling references.
void dialog_open(Ctx& c, Reply reply) {
  Window* w = c.app.window(c.call.window);
  auto held = std::make_shared<Reply>(std::move(reply));
  OpenOptions options = open_options_from(c.args);
  // When the calling window is not found, the dialog is run with a null parent. The choice is
  // passed on as an optional, and open_answer shapes the answer from it together with the options.
  run_open_dialog(w ? w->gtk() : nullptr, options, [held, options](std::optional<std::vector<std::string>> chosen) {
    held->json(dump_json(open_answer(options, chosen)));
  });
}

void dialog_save(Ctx& c, Reply reply) {
  Window* w = c.app.window(c.call.window);
  // Shared for the same reason as in dialog_open. The options are not captured, since save_answer
  // needs only the choice.
  auto held = std::make_shared<Reply>(std::move(reply));
  run_save_dialog(w ? w->gtk() : nullptr, save_options_from(c.args),
                  [held](std::optional<std::string> chosen) { held->json(dump_json(save_answer(chosen))); });
}

void process_restart(Ctx& c, Reply reply) {
  // Takes a Reply like the dialogs but uses it before returning. Reply::json is given finished
  // JSON text, hence the literal "null" on success, while the plain error text has to go through
  // json_string first.
  auto restarted = c.app.restart();
  if (restarted)
    reply.json("null");
  else
    reply.error(json_string(restarted.error()));
}

}  // namespace

// Takes the full key, such as "plugin:window|show". It serves both for names no row matches and
// for rows without a handler, so a page cannot tell the two apart.
std::string command_not_found(std::string_view key) { return "Command " + std::string(key) + " not found"; }

// Builds the list that both dispatch and permissions are read from. The lambdas inside have the
// access rights of this member function, which the free functions above do not. They are static,
// so they can use one another without a capture, and a lambda without captures converts to the
// plain function pointer a row holds; the unary + forces that conversion. A new synchronous
// handler goes in the fourth field and an asynchronous one in the fifth, after a nullptr.
std::span<const PluginCommand> Plugins::table() {
  // The commands that reach the application's events and window states.
  static const auto event_name = [](Ctx& c) -> std::expected<std::string, std::string> {
    // A missing name, one that is not a text and one that valid_event_name rejects all give the
    // same refusal. Each event command calls this first, so the name is settled before other
    // arguments are looked at.
    auto it = c.args.find("event");
    if (it == c.args.end() || !it->is_string() || !valid_event_name(it->get_ref<const std::string&>()))
      return std::unexpected(std::string("invalid event name"));
    return it->get<std::string>();
  };
  // An absent target is handed over as null, leaving EventTarget::from_json to decide what that
  // means or to refuse it.
  static const auto event_target = [](Ctx& c) -> std::expected<EventTarget, std::string> {
    auto it = c.args.find("target");
    return EventTarget::from_json(it == c.args.end() ? nlohmann::json() : *it);
  };
  // The payload travels as JSON text, not as a parsed value. The default is therefore the four
  // letters null, which keeps it valid JSON for the receiver.
  static const auto event_payload = [](Ctx& c) {
    auto it = c.args.find("payload");
    return it == c.args.end() ? std::string("null") : dump_json(*it);
  };
  static const auto event_listen = [](Ctx& c) -> PluginResult {
    auto e = event_name(c);
    if (!e) return std::unexpected(e.error());
    auto t = event_target(c);
    if (!t) return std::unexpected(t.error());
    auto h = c.args.find("handler");
    // The parser stores whole numbers without a sign as unsigned, so 5 passes while -1, 5.0 and
    // "5" are refused before the 64-bit read.
    if (h == c.args.end() || !h->is_number_unsigned()) return std::unexpected(std::string("invalid event handler"));
    // Registers under the calling window and web view, not under the target, which only says which
    // events the listener wants. The returned id is what the page later hands to unlisten as
    // "eventId".
    auto id = c.app.listeners_.add(c.call.window, c.call.webview, *e, *t, h->get<std::uint64_t>());
    // Told only after the listener is stored, so anything emitted from on_page_listens can already
    // find it. If the window is not found this step is skipped, and the id is answered all the
    // same.
    if (Window* w = c.app.window(c.call.window)) c.app.on_page_listens(*w, *e);
    return id;
  };
  static const auto event_unlisten = [](Ctx& c) -> PluginResult {
    auto e = event_name(c);
    if (!e) return std::unexpected(e.error());
    auto id = c.args.find("eventId");
    if (id == c.args.end() || !id->is_number_unsigned()) return std::unexpected(std::string("invalid event id"));
    // The listener is sought by the calling window's label together with the event and the id, so
    // a page has to give the same event name that it listened with. The answer is null whatever
    // was removed.
    c.app.listeners_.remove(c.call.window, *e, id->get<std::uint64_t>());
    return nullptr;
  };
  static const auto event_emit = [](Ctx& c) -> PluginResult {
    auto e = event_name(c);
    if (!e) return std::unexpected(e.error());
    // This one name is a message to the application, not an event for listeners: it is handed to
    // on_close_kept and ends here, without reaching emit_now. The page gets null even if its
    // window is not found.
    if (*e == window_events::kCloseKept) {
      if (Window* w = c.app.window(c.call.window)) c.app.on_close_kept(*w);
      return nullptr;
    }
    // A plain emit addresses any target; a "target" argument is not read here, only by
    // event_emit_to.
    c.app.emit_now(*e, EventTarget::any(), event_payload(c));
    return nullptr;
  };
  static const auto event_emit_to = [](Ctx& c) -> PluginResult {
    auto e = event_name(c);
    if (!e) return std::unexpected(e.error());
    // The target is checked before anything is sent, so a refused call emits nothing.
    auto t = event_target(c);
    if (!t) return std::unexpected(t.error());
    c.app.emit_now(*e, *t, event_payload(c));
    return nullptr;
  };
  static const auto save_window_state = [](Ctx& c) -> PluginResult {
    auto f = c.args.find("flags");
    if (f == c.args.end() || !f->is_number_unsigned()) return std::unexpected(std::string("invalid flags"));
    // The mask is applied to the full 64-bit number, so bits outside the known flags are dropped,
    // not refused, and cannot be mistaken for others when the value is narrowed to 32 bits.
    auto flags = static_cast<std::uint32_t>(f->get<std::uint64_t>() & state_flags::kAll);
    // Saving can fail, and its error text reaches the page; null is answered only once the call
    // has succeeded.
    if (auto saved = c.app.save_window_states(flags); !saved) return std::unexpected(saved.error());
    return nullptr;
  };

  // Every command each module defines, in its catalog; the rows without a handler are granted
  // but not provided here.
  static const PluginCommand kTable[] = {
      // core:app
      {"core:app", "version", true, app_version},
      {"core:app", "name", true, app_name},
      {"core:app", "framework_version", true, app_framework_version},
      {"core:app", "identifier", true, app_identifier},
      {"core:app", "bundle_type", true},
      {"core:app", "register_listener", true},
      {"core:app", "remove_listener", true},
      {"core:app", "supports_multiple_windows", true, app_multiple_windows},
      {"core:app", "app_hide", false},
      {"core:app", "app_show", false},
      {"core:app", "exit", false},
      {"core:app", "default_window_icon", false},
      {"core:app", "set_app_theme", false},
      {"core:app", "set_dock_visibility", false},
      {"core:app", "fetch_data_store_identifiers", false},
      {"core:app", "remove_data_store", false},
      // core:event
      {"core:event", "listen", true, +event_listen},
      {"core:event", "unlisten", true, +event_unlisten},
      {"core:event", "emit", true, +event_emit},
      {"core:event", "emit_to", true, +event_emit_to},
      // core:image
      {"core:image", "new", true},
      {"core:image", "from_bytes", true},
      {"core:image", "from_path", true},
      {"core:image", "rgba", true},
      {"core:image", "size", true},
      // core:menu
      {"core:menu", "new", true},
      {"core:menu", "append", true},
      {"core:menu", "prepend", true},
      {"core:menu", "insert", true},
      {"core:menu", "remove", true},
      {"core:menu", "remove_at", true},
      {"core:menu", "items", true},
      {"core:menu", "get", true},
      {"core:menu", "popup", true},
      {"core:menu", "create_default", true},
      {"core:menu", "set_as_app_menu", true},
      {"core:menu", "set_as_window_menu", true},
      {"core:menu", "set_as_windows_menu_for_nsapp", true},
      {"core:menu", "set_as_help_menu_for_nsapp", true},
      {"core:menu", "text", true},
      {"core:menu", "set_text", true},
      {"core:menu", "is_enabled", true},
      {"core:menu", "set_enabled", true},
      {"core:menu", "set_accelerator", true},
      {"core:menu", "is_checked", true},
      {"core:menu", "set_checked", true},
      {"core:menu", "set_icon", true},
      // core:path
      {"core:path", "resolve_directory", true, path_resolve_directory},
      {"core:path", "resolve", true},
      {"core:path", "normalize", true},
      {"core:path", "join", true, path_join},
      {"core:path", "dirname", true},
      {"core:path", "extname", true},
      {"core:path", "basename", true},
      {"core:path", "is_absolute", true},
      // core:resources
      {"core:resources", "close", true},
      // core:tray
      {"core:tray", "new", true},
      {"core:tray", "get_by_id", true},
      {"core:tray", "remove_by_id", true},
      {"core:tray", "set_icon", true},
      {"core:tray", "set_menu", true},
      {"core:tray", "set_tooltip", true},
      {"core:tray", "set_title", true},
      {"core:tray", "set_visible", true},
      {"core:tray", "set_temp_dir_path", true},
      {"core:tray", "set_icon_as_template", true},
      {"core:tray", "set_icon_with_as_template", true},
      {"core:tray", "set_show_menu_on_left_click", true},
      // core:webview
      {"core:webview", "get_all_webviews", true, webview_all},
      {"core:webview", "webview_position", true, webview_position},
      {"core:webview", "webview_size", true, webview_size},
      {"core:webview", "internal_toggle_devtools", true, webview_toggle_devtools},
      {"core:webview", "create_webview", false},
      {"core:webview", "create_webview_window", false},
      {"core:webview", "set_webview_zoom", false},
      {"core:webview", "webview_close", false},
      {"core:webview", "print", false},
      {"core:webview", "set_webview_size", false},
      {"core:webview", "set_webview_position", false},
      {"core:webview", "set_webview_focus", false},
      {"core:webview", "set_webview_auto_resize", false},
      {"core:webview", "reparent", false},
      {"core:webview", "clear_all_browsing_data", false},
      {"core:webview", "webview_hide", false},
      {"core:webview", "webview_show", false},
      {"core:webview", "set_webview_background_color", false},
      // core:window
      {"core:window", "get_all_windows", true, window_get_all_windows},
      {"core:window", "scale_factor", true, window_query<&Window::scale_factor>},
      {"core:window", "inner_position", true, window_inner_position},
      {"core:window", "outer_position", true, window_outer_position},
      {"core:window", "inner_size", true, window_inner_size},
      {"core:window", "outer_size", true, window_outer_size},
      {"core:window", "is_fullscreen", true, window_query<&Window::is_fullscreen>},
      {"core:window", "is_minimized", true, window_query<&Window::is_minimized>},
      {"core:window", "is_maximized", true, window_query<&Window::is_maximized>},
      {"core:window", "is_focused", true, window_query<&Window::is_focused>},
      {"core:window", "is_decorated", true, window_query<&Window::is_decorated>},
      {"core:window", "is_resizable", true, window_query<&Window::is_resizable>},
      {"core:window", "is_maximizable", true, window_is_maximizable},
      {"core:window", "is_minimizable", true, window_is_minimizable},
      {"core:window", "is_closable", true, window_is_closable},
      {"core:window", "is_visible", true, window_query<&Window::is_visible>},
      {"core:window", "is_enabled", true, window_is_enabled},
      {"core:window", "title", true, window_query<&Window::title>},
      {"core:window", "current_monitor", true},
      {"core:window", "primary_monitor", true},
      {"core:window", "monitor_from_point", true},
      {"core:window", "available_monitors", true},
      {"core:window", "cursor_position", true},
      {"core:window", "theme", true, window_theme},
      {"core:window", "is_always_on_top", true, window_is_always_on_top},
      {"core:window", "activity_name", true},
      {"core:window", "scene_identifier", true},
      {"core:window", "internal_toggle_maximize", true, window_internal_toggle_maximize},
      {"core:window", "create", false},
      {"core:window", "show", false, window_op<&Window::show>},
      {"core:window", "hide", false, window_op<&Window::hide>},
      {"core:window", "close", false, window_op<&Window::close>},
      {"core:window", "destroy", false, window_op<&Window::destroy>},
      {"core:window", "center", false},
      {"core:window", "minimize", false, window_op<&Window::minimize>},
      {"core:window", "unminimize", false, window_op<&Window::unminimize>},
      {"core:window", "maximize", false, window_op<&Window::maximize>},
      {"core:window", "unmaximize", false, window_op<&Window::unmaximize>},
      {"core:window", "toggle_maximize", false, window_op<&Window::toggle_maximize>},
      {"core:window", "set_focus", false, window_op<&Window::set_focus>},
      {"core:window", "set_focusable", false},
      {"core:window", "set_title", false, window_set_title},
      {"core:window", "set_theme", false, window_set_theme},
      {"core:window", "set_background_color", false, window_set_background_color},
      {"core:window", "set_fullscreen", false, window_set_fullscreen},
      {"core:window", "set_simple_fullscreen", false},
      {"core:window", "set_size", false},
      {"core:window", "set_min_size", false},
      {"core:window", "set_max_size", false},
      {"core:window", "set_size_constraints", false},
      {"core:window", "set_position", false},
      {"core:window", "set_decorations", false},
      {"core:window", "set_shadow", false},
      {"core:window", "set_effects", false},
      {"core:window", "set_always_on_top", false},
      {"core:window", "set_always_on_bottom", false},
      {"core:window", "set_resizable", false},
      {"core:window", "set_maximizable", false},
      {"core:window", "set_minimizable", false},
      {"core:window", "set_closable", false},
      {"core:window", "set_enabled", false},
      {"core:window", "set_skip_taskbar", false},
      {"core:window", "set_cursor_grab", false},
      {"core:window", "set_cursor_visible", false},
      {"core:window", "set_cursor_icon", false},
      {"core:window", "set_cursor_position", false},
      {"core:window", "set_ignore_cursor_events", false},
      {"core:window", "set_icon", false},
      {"core:window", "set_progress_bar", false},
      {"core:window", "set_visible_on_all_workspaces", false},
      {"core:window", "set_content_protected", false},
      {"core:window", "set_title_bar_style", false},
      {"core:window", "set_badge_count", false},
      {"core:window", "set_badge_label", false},
      {"core:window", "set_overlay_icon", false},
      {"core:window", "set_background_throttling", false, window_set_background_throttling},
      {"core:window", "start_dragging", false, window_start_dragging},
      {"core:window", "start_resize_dragging", false},
      {"core:window", "request_user_attention", false, window_request_user_attention},
      // process
      {"process", "exit", true},
      {"process", "restart", true, nullptr, process_restart},
      // updater
      {"updater", "check", true},
      {"updater", "download", true},
      {"updater", "install", true},
      {"updater", "download_and_install", true},
      // window-state
      {"window-state", "filename", true},
      {"window-state", "restore_state", true},
      {"window-state", "save_window_state", true, +save_window_state},
      // dialog: asking, confirming and telling all come down to one message command
      {"dialog", "message", false, nullptr, nullptr, "ask"},
      {"dialog", "message", false, nullptr, nullptr, "confirm"},
      {"dialog", "message", true},
      {"dialog", "open", true, nullptr, dialog_open},
      {"dialog", "save", true, nullptr, dialog_save},
  };
  // The span points into a static array, so it and the rows read through it stay valid for the
  // rest of the program.
  return kTable;
}

// Gives each call one answer: a refusal, the result of a synchronous handler, or whatever an
// asynchronous handler does with the reply it takes over. Handlers may rely on the arguments being
// an object, which is settled here before a row is looked up.
void Plugins::handle(Application& app, Call call, Reply reply) {
  // With exceptions turned off by the last argument, a body that is not JSON comes back as a
  // discarded value instead of throwing.
  nlohmann::json args = nlohmann::json::parse(call.body_text(), nullptr, false);
  // An empty, malformed or null body counts as no arguments, so commands without any work with no
  // body at all. Commands that need one then refuse by their own checks, while an array or a
  // number is refused just below.
  if (args.is_discarded() || args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    reply.error(json_string("the arguments of " + call.name + " must be an object"));
    return;
  }
  for (const PluginCommand& row : table()) {
    // Compares whole keys: catalog "core:window" with command "show" gives "plugin:window|show".
    // The scan goes from the top and stops at the first match, so the order of rows that share a
    // command matters.
    if (command_key(row.catalog, row.command) != call.name) continue;
    PluginContext context{app, call, args};
    // The reply is moved into the handler, so nothing may use it here afterwards, and returning at
    // once ensures that. `context`, `args` and `call` end with this function; a handler that
    // answers later must copy what it needs.
    if (row.run_async) return row.run_async(context, std::move(reply));
    // The first matching row decides, even without a handler; later rows of the same name are not
    // tried. "plugin:dialog|message" stops at its "ask" row and gets the not-found refusal.
    if (!row.run) break;
    // Both outcomes leave as JSON text: the value is dumped and the error is turned into a JSON
    // string.
    auto result = row.run(context);
    if (result)
      reply.json(dump_json(*result));
    else
      reply.error(json_string(result.error()));
    return;
  }
  reply.error(json_string(command_not_found(call.name)));
}

// Derived from the rows that dispatch uses, so a command added to the table gets its allow and
// deny permissions without a second list to maintain.
Catalogs framework_catalogs() { return catalogs_of(Plugins::table()); }

}  // namespace framework
