#include "framework/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace framework {

namespace {

// The few entry points of libappindicator3 (the ayatana fork has the same ones).
struct Indicator {
  void* (*create)(const char* id, const char* icon, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_theme_path)(void* self, const char* path) = nullptr;
  void (*set_icon)(void* self, const char* name, const char* description) = nullptr;
  void (*set_title)(void* self, const char* title) = nullptr;
  bool loaded = false;
};

const Indicator* indicator_library() {
  static const Indicator library = [] {
    Indicator l;
    void* handle = nullptr;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
      if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!handle) return l;
    auto sym = [&](auto& fn, const char* a, const char* b) {
      void* p = dlsym(handle, a);
      if (!p) p = dlsym(handle, b);
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
      return p != nullptr;
    };
    l.loaded = sym(l.create, "app_indicator_new", "app_indicator_new") &&
               sym(l.set_status, "app_indicator_set_status", "app_indicator_set_status") &&
               sym(l.set_menu, "app_indicator_set_menu", "app_indicator_set_menu") &&
               sym(l.set_theme_path, "app_indicator_set_icon_theme_path", "app_indicator_set_icon_theme_path") &&
               sym(l.set_icon, "app_indicator_set_icon_full", "app_indicator_set_icon_full") &&
               sym(l.set_title, "app_indicator_set_title", "app_indicator_set_title");
    return l;
  }();
  return library.loaded ? &library : nullptr;
}

// Whether a StatusNotifier watcher owns its name on the session bus.
bool status_notifier_watcher(GDBusConnection* bus) {
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

}  // namespace

struct Tray::Impl {
  const Indicator* lib = nullptr;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  OnItem on_item;
  std::string id;
  int image_serial = 0;
  std::string tooltip;
  std::string icon_name;
};

RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf) {
  RgbaImage out;
  if (!pixbuf) return out;
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  out.width = gdk_pixbuf_get_width(rgba);
  out.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* data = gdk_pixbuf_read_pixels(rgba);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.width * 4, data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(out.width) * 4);
  g_object_unref(rgba);
  return out;
}

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

RgbaImage badge_image(const RgbaImage& image) {
  RgbaImage out = image;
  const double m = std::min(image.width, image.height);
  const double r1 = 0.27 * m, r2 = r1 + 0.075 * m;
  const double cx = image.width - r2, cy = r2;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      std::uint8_t* p = out.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
      if (d <= r1) {
        p[0] = 229, p[1] = 43, p[2] = 43, p[3] = 255;
      } else if (d <= r2) {
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
  }
  return out;
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const std::string& id, const std::vector<TrayItem>& items,
                                                               const std::string& tooltip, const RgbaImage* image,
                                                               OnItem on_item) {
  const Indicator* lib = indicator_library();
  if (!lib) return std::unexpected(std::string("no tray support: libayatana-appindicator3 is not installed"));
  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& impl = *tray->impl_;
  impl.lib = lib;
  impl.on_item = std::move(on_item);
  impl.id = id;
  // Images go to a folder only this user reads, in the runtime folder when there is one.
  const char* runtime = g_get_user_runtime_dir();
  std::string tmpl = std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/" + id + "-tray-XXXXXX";
  if (!g_mkdtemp_full(tmpl.data(), 0700)) return std::unexpected("cannot make the tray's image folder: " + std::string(g_strerror(errno)));
  tray->folder_ = tmpl;

  impl.menu = gtk_menu_new();
  g_object_ref_sink(impl.menu);
  for (const auto& item : items) {
    GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(widget), "kiv-tray-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "kiv-tray-id"));
                         if (self->on_item && item_id) self->on_item(item_id);
                       }),
                       &impl);
      impl.items[item.id] = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), widget);
    gtk_widget_show(widget);
  }
  // The indicator library asks for the session bus and watches for the panel's watcher at once;
  // when the watcher's answer comes first it builds its proxy on a bus it does not have yet and
  // the icon never shows. With the bus already open, the library's request finishes first.
  // The connection is a weak singleton: it is kept for the program's life so the library finds it.
  static GDBusConnection* const session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a StatusNotifier watcher the library falls back to an old-style status icon a
  // moment later, and that path brings the whole program down; no watcher means no tray.
  if (!status_notifier_watcher(session_bus))
    return std::unexpected(std::string("no tray on this desktop: no StatusNotifier host is running"));
  impl.indicator = static_cast<GObject*>(lib->create(id.c_str(), "", kCategoryApplicationStatus));
  if (!impl.indicator) return std::unexpected(std::string("the tray icon could not be made"));
  lib->set_theme_path(impl.indicator, tray->folder_.c_str());
  if (image) tray->set_image(*image);
  tray->set_tooltip(tooltip);
  lib->set_menu(impl.indicator, GTK_MENU(impl.menu));
  lib->set_status(impl.indicator, kStatusActive);
  return tray;
}

Tray::~Tray() {
  if (!impl_) return;
  if (impl_->indicator) g_object_unref(impl_->indicator);
  if (impl_->menu) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void Tray::set_label(const std::string& id, const std::string& label) {
  auto it = impl_->items.find(id);
  if (it != impl_->items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
}

void Tray::set_tooltip(const std::string& tooltip) {
  // Indicators have no tooltip of their own: hosts show the title (and the icon's
  // description, for screen readers).
  impl_->tooltip = tooltip;
  impl_->lib->set_title(impl_->indicator, tooltip.c_str());
  if (!impl_->icon_name.empty()) impl_->lib->set_icon(impl_->indicator, impl_->icon_name.c_str(), tooltip.c_str());
}

void Tray::set_image(const RgbaImage& image) {
  // A new name for every image: hosts keep icons by name.
  const std::string name = impl_->id + "-" + std::to_string(++impl_->image_serial);
  const std::string path = folder_ + "/" + name + ".png";
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  if (pixbuf) g_object_unref(pixbuf);
  if (!saved) return;
  if (!impl_->icon_name.empty()) {
    std::error_code ec;
    std::filesystem::remove(folder_ + "/" + impl_->icon_name + ".png", ec);
  }
  impl_->icon_name = name;
  impl_->lib->set_icon(impl_->indicator, name.c_str(), impl_->tooltip.c_str());
}

}  // namespace framework
