/*
 * Runs a native drag of files out of a window. start_file_drag turns paths into URIs on the
 * caller's thread and queues a Pending; on the main loop start_drag finds the window and calls
 * begin_file_drag. That makes the widget a temporary drag source whose signal handlers share one
 * heap-allocated Drag. finish() undoes the setup once, whether the drag ended, failed or did not
 * start.
 */
#include "framework/file_drag.h"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>

#include "framework/application.h"

namespace framework {

namespace {

// One drag from one widget: the offered URIs, the image and the handlers to take off at
// its end.
struct Drag {
  std::vector<std::string> uris;
  GtkWidget* widget = nullptr;
  GdkPixbuf* icon = nullptr;
  gulong begin = 0, data_get = 0, end = 0, failed = 0;
  bool finished = false;
};

void finish(Drag* drag) {
  // More than one path can lead here for the same drag, for example a failure signal followed by
  // the null context check in begin_file_drag. Only the first may disconnect and queue the
  // deletion.
  if (drag->finished) return;
  drag->finished = true;
  for (gulong id : {drag->begin, drag->data_get, drag->end, drag->failed}) g_signal_handler_disconnect(drag->widget, id);
  gtk_drag_source_unset(drag->widget);
  // The Drag is freed from an idle callback, not here, because a signal handler or begin_file_drag
  // may still be using it further up the stack.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer user) -> gboolean {
        auto* drag = static_cast<Drag*>(user);
        g_object_unref(drag->widget);
        if (drag->icon) g_object_unref(drag->icon);
        delete drag;
        return G_SOURCE_REMOVE;
      },
      drag, nullptr);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* drag = static_cast<Drag*>(user);
  std::vector<gchar*> list;
  // The list borrows the strings owned by the Drag and ends with the null that GTK expects.
  for (auto& uri : drag->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_end(GtkWidget*, GdkDragContext*, gpointer user) { finish(static_cast<Drag*>(user)); }

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer user) {
  finish(static_cast<Drag*>(user));
  // FALSE leaves the usual failure animation to GTK.
  return FALSE;
}

// The application's 32 × 32 icon, or none when the program carries no icon.
GdkPixbuf* drag_icon(Application* app) {
  const auto* assets = app->context().assets;
  if (!assets) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  if (!pixbuf) return nullptr;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // One source row is 32 pixels of 4 bytes, 128 bytes, so row 2 starts at byte 256. Rows are
  // copied singly because the pixbuf's stride may be longer. The source must hold 32 × 128 = 4096
  // bytes.
  for (int row = 0; row < 32; ++row) std::memcpy(pixels + row * stride, assets->icon_rgba.data() + row * 128, 128);
  return pixbuf;
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer user) {
  if (GdkPixbuf* icon = static_cast<Drag*>(user)->icon) gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
}

// The window's drag, from the main loop: a closed window ends it silently.
struct Pending {
  // Not owned: the application must still exist when the queued start_drag runs.
  Application* app;
  std::string window;
  std::vector<std::string> uris;
};

gboolean start_drag(gpointer user) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
  // The window is looked up by label only now, since it may have closed after the request was
  // queued.
  Window* window = pending->app->window(pending->window);
  if (!window || !window->gtk()) return G_SOURCE_REMOVE;
  GdkPixbuf* icon = drag_icon(pending->app);
  begin_file_drag(GTK_WIDGET(window->gtk()), std::move(pending->uris), icon);
  // begin_file_drag took its own reference, so this one can go.
  if (icon) g_object_unref(icon);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool begin_file_drag(GtkWidget* widget, std::vector<std::string> uris, GdkPixbuf* icon) {
  // The references keep widget and icon valid until the idle callback in finish() releases them,
  // even if the window closes during the drag.
  auto* drag = new Drag{std::move(uris), GTK_WIDGET(g_object_ref(widget)),
                        icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr};
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(widget, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(widget, targets);
  // The handlers are connected before the drag begins, because GTK emits "drag-begin" from inside
  // the call that starts it.
  drag->begin = g_signal_connect(widget, "drag-begin", G_CALLBACK(on_begin), drag);
  drag->data_get = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), drag);
  drag->end = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), drag);
  drag->failed = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), drag);
  // No event: GTK takes the pointer where it is, with the button the user still holds.
  GdkDragContext* context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!context) finish(drag);
  return context != nullptr;
}

bool start_file_drag(Application& app, const std::string& window, const std::vector<std::string>& paths) {
  auto pending = std::make_unique<Pending>(Pending{&app, window, {}});
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // A relative path has no file URI and is skipped; the remaining paths are still dragged.
    if (!uri) continue;
    pending->uris.emplace_back(uri);
    g_free(uri);
  }
  if (pending->uris.empty()) return false;
  // Queued, never run inline: the caller answers first, then the main loop starts it.
  g_idle_add_full(G_PRIORITY_DEFAULT, start_drag, pending.release(), nullptr);
  return true;
}

}  // namespace framework
