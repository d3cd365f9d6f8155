#include "app/desktop/idle_inhibit.h"

#include <cstdio>
#include <utility>

namespace app::desktop {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInhibit[] = "org.freedesktop.portal.Inhibit";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr guint32 kIdle = 8;
// A portal that does not answer within this long is taken as none.
constexpr int kCallMs = 25000;

void close_request(GDBusConnection* bus, const std::string& handle) {
  if (!bus) return;
  g_dbus_connection_call(bus, kPortal, handle.c_str(), kRequest, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallMs, nullptr, nullptr, nullptr);
}

}  // namespace

// One Inhibit call on its way; the owner forgets it (owner = null) when it goes first.
struct IdleInhibit::Ask {
  IdleInhibit* owner;
};

IdleInhibit::~IdleInhibit() {
  if (asking_) asking_->owner = nullptr;
  release();
  if (bus_) {
    // The Close leaves before the connection may go.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

GDBusConnection* IdleInhibit::bus() {
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus_;
}

void IdleInhibit::want(bool on, const std::string& reason) {
  // Asked when it becomes wanted, not at every call: a desktop without the portal is told once.
  const bool was = std::exchange(wanted_, on);
  if (on && !was && handle_.empty() && !asking_) ask(reason);
  if (!on) release();
}

void IdleInhibit::release() {
  if (handle_.empty()) return;
  close_request(bus(), handle_);
  handle_.clear();
}

void IdleInhibit::ask(const std::string& reason) {
  GDBusConnection* bus = this->bus();
  if (!bus) return;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
  asking_ = new Ask{this};
  g_dbus_connection_call(
      bus, kPortal, kPortalPath, kInhibit, "Inhibit", g_variant_new("(sua{sv})", "", kIdle, &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        std::string handle;
        if (reply) {
          const char* path = nullptr;
          g_variant_get(reply, "(&o)", &path);
          handle = path ? path : "";
          g_variant_unref(reply);
        } else {
          std::fprintf(stderr, "the desktop did not keep the computer awake: %s\n", error ? error->message : "no answer");
          g_clear_error(&error);
        }
        IdleInhibit* owner = ask->owner;
        delete ask;
        if (!owner) {
          if (!handle.empty()) close_request(G_DBUS_CONNECTION(source), handle);
          return;
        }
        owner->asking_ = nullptr;
        // No longer wanted while the call was on its way: given back at once.
        if (!owner->wanted_) {
          if (!handle.empty()) close_request(G_DBUS_CONNECTION(source), handle);
          return;
        }
        owner->handle_ = std::move(handle);
      },
      asking_);
}

}  // namespace app::desktop
