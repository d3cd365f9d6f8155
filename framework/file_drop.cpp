/*
 * Turns GTK's drag signals on a view into a sequence of Enter, Over, Leave and Drop events for
 * files from outside the program. Motion over the view first requests the URI list, and Enter is
 * sent when on_data receives it; later motions send Over. A drop requests the data again, and its
 * arrival sends Drop. Leave is held back to an idle callback, so that a drop or new motion can
 * cancel it. All handlers share the current context and the flags entered_ and dropping_.
 */
#include "framework/file_drop.h"

#include <gtk/gtk.h>

namespace framework {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    GError* error = nullptr;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, &error);
    g_clear_error(&error);
    // A file of another machine is no path here.
    if (path && (!host || g_strcmp0(host, "localhost") == 0)) paths.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return paths;
}

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
  // Atoms are interned, so comparing them by value is enough to compare the names.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* view, std::function<void(DropEvent)> sink) : view_(view), sink_(std::move(sink)) {
  // The handlers hold `this`, so the object must stay at its address while connected. The
  // destructor disconnects them from view_, which must still exist then.
  handlers_.push_back(g_signal_connect(view, "drag-motion", G_CALLBACK(&FileDrop::on_motion), this));
  handlers_.push_back(g_signal_connect(view, "drag-drop", G_CALLBACK(&FileDrop::on_drop), this));
  handlers_.push_back(g_signal_connect(view, "drag-leave", G_CALLBACK(&FileDrop::on_leave), this));
  handlers_.push_back(g_signal_connect(view, "drag-data-received", G_CALLBACK(&FileDrop::on_data), this));
}

FileDrop::~FileDrop() {
  // A leave still waiting would otherwise run on a destroyed object.
  if (leave_source_) g_source_remove(leave_source_);
  for (unsigned long id : handlers_) g_signal_handler_disconnect(view_, id);
}

bool FileDrop::external(GdkDragContext* context) const {
  // A drag begun by a widget of this program has a source widget and is left to the view's other
  // handlers.
  return gtk_drag_get_source_widget(context) == nullptr && offers_uris(context);
}

int FileDrop::scale() const { return gtk_widget_get_scale_factor(view_); }

int FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, unsigned time, void* data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->external(context)) return FALSE;
  // The pointer is back over the view, so a leave that has not been reported yet is void.
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  // GTK gives logical coordinates; the events carry device pixels. At scale 2, (100, 50) becomes
  // (200, 100).
  self->x_ = x * self->scale();
  self->y_ = y * self->scale();
  if (context != self->context_) {
    // A new drag: its paths come with the data, which the enter event waits for.
    self->context_ = context;
    self->entered_ = false;
    self->dropping_ = false;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (self->entered_) {
    self->sink_(DropEvent{DropEvent::Kind::Over, {}, self->x_, self->y_});
  }
  // Tells the source that a copy would be accepted here, even while the paths are still on their
  // way.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

int FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, unsigned time, void* data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->external(context)) return FALSE;
  // GTK says leave just before a drop; that leave is not the user's.
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->context_ = context;
  // Set before the data is requested, since on_data tells a drop from a first hover by this flag.
  self->dropping_ = true;
  self->x_ = x * self->scale();
  self->y_ = y * self->scale();
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, unsigned, void* data) {
  auto* self = static_cast<FileDrop*>(data);
  if (context != self->context_) return;
  // Keeps the view's remaining handlers from acting on a drag that is handled here.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!self->leave_source_) self->leave_source_ = g_idle_add(&FileDrop::flush_leave, self);
}

int FileDrop::flush_leave(void* data) {
  auto* self = static_cast<FileDrop*>(data);
  self->leave_source_ = 0;
  if (self->dropping_) return G_SOURCE_REMOVE;
  // The flag is saved and the state cleared before the sink is called. Leave is sent only if Enter
  // was, so a drag that went away before its data came stays unnoticed.
  bool entered = self->entered_;
  self->context_ = nullptr;
  self->entered_ = false;
  if (entered) self->sink_(DropEvent{DropEvent::Kind::Leave, {}, 0, 0});
  return G_SOURCE_REMOVE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, int, int, void* selection, unsigned, unsigned time,
                       void* data) {
  auto* self = static_cast<FileDrop*>(data);
  // Data for another drag, or for one already over, is left to the other handlers.
  if (context != self->context_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* sel = static_cast<GtkSelectionData*>(selection);
  std::vector<std::string> paths;
  gint length = 0;
  const guchar* bytes = sel ? gtk_selection_data_get_data_with_length(sel, &length) : nullptr;
  if (bytes && length > 0) paths = paths_from_uri_list({reinterpret_cast<const char*>(bytes), std::size_t(length)});

  if (self->dropping_) {
    // Reports success to the source and asks it not to delete its files, as this is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    // A quick drop can come before the first data did. Enter is then sent first, so the sink does
    // not get a Drop without it; the paths are copied here because Drop needs them too.
    if (!self->entered_) self->sink_(DropEvent{DropEvent::Kind::Enter, paths, self->x_, self->y_});
    // The drag is closed before Drop is sent, so a late leave or data signal for this context is
    // no longer matched.
    self->context_ = nullptr;
    self->entered_ = false;
    self->dropping_ = false;
    self->sink_(DropEvent{DropEvent::Kind::Drop, std::move(paths), self->x_, self->y_});
    return;
  }
  // Only the first data of a hover sends Enter; a repeated answer changes nothing.
  if (!self->entered_) {
    self->entered_ = true;
    self->sink_(DropEvent{DropEvent::Kind::Enter, std::move(paths), self->x_, self->y_});
  }
}

}  // namespace framework
