#include "framework/single_instance.h"

#include <gio/gio.h>

#include <fstream>
#include <iterator>

#include "framework/gobject_ptr.h"

namespace framework::single_instance {

namespace {

constexpr char kAction[] = "kiv-second-launch";
constexpr char kParameter[] = "(aayay)";

std::string object_path(GApplication* app) {
  if (const char* path = g_application_get_dbus_object_path(app)) return path;
  // How GApplication names its object: the identifier with dots as slashes.
  std::string path = "/";
  for (char c : std::string(g_application_get_application_id(app))) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

}  // namespace

GVariant* encode(const std::vector<std::string>& args, const std::string& cwd) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
  for (const auto& a : args) g_variant_builder_add_value(&list, g_variant_new_bytestring(a.c_str()));
  return g_variant_new("(aay@ay)", &list, g_variant_new_bytestring(cwd.c_str()));
}

std::optional<std::pair<std::vector<std::string>, std::string>> decode(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(kParameter))) return std::nullopt;
  GVariant* list = g_variant_get_child_value(value, 0);
  GVariant* folder = g_variant_get_child_value(value, 1);
  std::vector<std::string> args;
  for (gsize i = 0, n = g_variant_n_children(list); i < n; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    args.emplace_back(g_variant_get_bytestring(item));
    g_variant_unref(item);
  }
  std::string cwd = g_variant_get_bytestring(folder);
  g_variant_unref(list);
  g_variant_unref(folder);
  return std::pair{std::move(args), std::move(cwd)};
}

void install(GApplication* app, Handler handler) {
  GSimpleAction* action = g_simple_action_new(kAction, G_VARIANT_TYPE(kParameter));
  auto* held = new Handler(std::move(handler));
  g_signal_connect_data(
      action, "activate", as_callback([](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto decoded = decode(parameter);
        if (!decoded) return;
        (*static_cast<Handler*>(data))(std::move(decoded->first), std::move(decoded->second));
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  if (start < all.size()) args.push_back(all.substr(start));
  return args;
}

std::string own_working_folder() {
  gchar* cwd = g_get_current_dir();
  std::string out = cwd ? cwd : "";
  g_free(cwd);
  return out;
}

std::expected<void, std::string> hand_over(GApplication* app, const std::vector<std::string>& args,
                                           const std::string& cwd) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return std::unexpected(std::string("no session bus"));
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", encode(args, cwd));
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  // A call with a reply: the running process has taken the launch once it answers.
  GVariant* reply = g_dbus_connection_call_sync(bus, g_application_get_application_id(app), object_path(app).c_str(),
                                                "org.gtk.Actions", "Activate",
                                                g_variant_new("(sava{sv})", kAction, &parameter, &platform), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::string message = error ? error->message : "the running process did not answer";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  g_variant_unref(reply);
  return {};
}

bool release_name(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", g_application_get_application_id(app)), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // released
}

void reclaim_name(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", g_application_get_application_id(app), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace framework::single_instance
