/*
 * Wraps one GTK window around a WebKit view and translates between the two toolkits and the
 * application. Commands go straight to GTK or WebKit, while their signals come back through
 * handlers that update cached flags and geometry and then hand a WindowEvent to the application.
 * Traffic to the page takes another path: the outbox hands over batches, which are run as script
 * calls, and learns when each call has ended. GTK works in logical pixels, so the reported sizes
 * and positions are multiplied by the scale factor, whereas the kept window state stays in logical
 * pixels. The handlers hold a raw pointer to the Window, so teardown has to disconnect them.
 */
#include "framework/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "framework/application.h"
#include "framework/file_drop.h"
#include "framework/outbox.h"
#include "framework/window_css.h"

namespace framework {

namespace {

// GDK wants channels from 0 to 1, alpha included: a byte of 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// The page's receiver; the framework's page library installs it.
constexpr char kReceive[] = "return window.__KIV_IPC__ ? window.__KIV_IPC__.receive(m, b) : false;";

// A string argument that borrows `text` until WebKit is done with it.
GVariant* string_variant(std::string text) {
  // The string moves to the heap so that its buffer stays put until GLib calls the deleter with
  // this same pointer.
  auto* owned = new std::string(std::move(text));
  // The length counts the closing NUL, which a serialized string variant must contain. TRUE makes
  // GLib skip its own check, so the text has to be valid UTF-8 with no NUL inside.
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Carries the callback through WebKit's untyped user data pointer. It is allocated per call and
// freed by the completion handler.
struct PushDone {
  std::function<void()> done;
};

// Runs the receiver script in the view with the batch as its arguments and returns at once. The
// completion handler works from its own heap data, not from a Window, so it can still run after
// the Window has gone.
void push_batch(WebKitWebView* view, Batch batch, std::function<void()> done) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // The dictionary keys become the variable names inside the script, so "m" and "b" must match the
  // names used in kReceive.
  g_variant_builder_add(&args, "{sv}", "m", string_variant(std::move(batch.messages)));
  g_variant_builder_add(&args, "{sv}", "b", string_variant(std::move(batch.bytes_base64)));
  webkit_web_view_call_async_javascript_function(
      view, kReceive, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<PushDone*>(data);
        GError* error = nullptr;
        // Finishing the call collects either a value or an error. What the script returned is not
        // looked at, so a page without a receiver ends the same way as one that took the batch.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        // A page that went away meanwhile loses the batch; nothing else can.
        g_clear_error(&error);
        // Runs after success and failure alike, so whoever waits for the end of this batch is not
        // left hanging when the page dies. It must come before the delete, which destroys the
        // callback.
        pending->done();
        delete pending;
      },
      new PushDone{std::move(done)});
}

// Queues a function for the main loop instead of calling it directly. The default priority puts it
// ahead of ordinary idle work and of GTK's redraws. The function is freed by the destroy notifier,
// which GLib also calls if the source is removed before it ran.
void schedule_on_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per call: the source removes itself, which triggers the notifier that frees the
        // function.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Tells whether a window placed here could still be reached. Overlap is measured per monitor and
// not added up across them.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    // Enough of the window shows on this monitor to grab it again.
    int left = std::max(x, m.x), right = std::min(x + width, m.x + m.width);
    int top = std::max(y, m.y), bottom = std::min(y + height, m.y + m.height);
    // On a monitor 1920 wide at x 0, a window at x 1880 shows 40 pixels and fails, while one at x
    // 1860 shows 60 and passes if 30 rows show too. With no overlap the difference is negative and
    // fails as well.
    if (right - left >= 50 && bottom - top >= 30) return true;
  }
  return false;
}

}  // namespace

Window::Window(Application& app, const WindowConfig& config, WebKitWebView* view)
    : app_(app), label_(config.label), view_(view), resizable_(config.resizable) {
  // Takes over the floating reference, or adds one if there is none. This reference keeps the view
  // alive when it is taken out of the window, and the destructor gives it back.
  g_object_ref_sink(view_);
  GtkWidget* widget = gtk_application_window_new(app.gtk_application());
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_size) {
    hints.min_width = config.min_size->first;
    hints.min_height = config.min_size->second;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    hints.max_width = config.max_size->first;
    hints.max_height = config.max_size->second;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  // GTK reads just the fields whose bit is in the mask, so a limit missing from the config stays
  // unlimited although its fields are zero.
  if (hint_mask) gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  if (GdkPixbuf* icon = app.window_icon()) gtk_window_set_icon(window_, icon);
  // The dark theme of the window's own parts is not set through GtkSettings: WebKit takes
  // the page's light or dark preference from there, and the page follows the desktop.
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "kiv-window");
  if (config.background) set_background(*config.background);

  // The callback captures the view and not this object, because the outbox is shared and others
  // may hold it longer. The destructor closes it before giving up the view.
  outbox_ = std::make_shared<Outbox>(&schedule_on_main, [view = view_](Batch batch, std::function<void()> done) {
    push_batch(view, std::move(batch), std::move(done));
  });
  drop_ = std::make_unique<FileDrop>(GTK_WIDGET(view_), [this](DropEvent e) { app_.on_file_drop(*this, std::move(e)); });
  // Connected before the view is added and shown, so the first allocation and state changes are
  // already seen.
  connect_signals();

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view_));
  // Shows the child alone; the top-level window stays hidden until show().
  gtk_widget_show(GTK_WIDGET(view_));
  // On a window not yet shown, GTK remembers these two requests and applies them when it appears.
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
  // Seeds the normal size, so a window that starts maximized still has a size to report in
  // state().
  gtk_window_get_size(window_, &normal_width_, &normal_height_);
}

Window::~Window() {
  // Closed first, while the view is still referenced, since other holders of the shared outbox may
  // remain.
  outbox_->close();
  // The drop callback captures this object, so it has to go before the members it uses.
  drop_.reset();
  // The GTK window may outlive this object while it is torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  // The view can outlive this object too, through references held elsewhere, and its handlers
  // carry the same raw pointer.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

// Passes this object as the data of the handlers, which is what lets the destructor disconnect
// them all by that pointer. In the handlers that return a gboolean, TRUE ends the handling and
// FALSE lets GTK or WebKit go on with its default.
void Window::connect_signals() {
  GtkWidget* widget = GTK_WIDGET(window_);
  g_signal_connect(widget, "delete-event", as_callback([](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     // A true answer keeps the window open; otherwise GTK's default handling
                     // destroys it, which leads to the destroy handler below.
                     return w->app_.on_close_request(*w) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(widget, "destroy", as_callback([](GtkWidget*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     // Deletes the window: nothing may touch it afterwards.
                     w->app_.on_window_destroyed(*w);
                   }),
                   this);
  g_signal_connect(widget, "configure-event", as_callback([](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->on_configure(e->x, e->y, e->width, e->height);
                     // GTK's own handler must still run, as it lays the window out for the new
                     // size.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(widget, "window-state-event",
                   as_callback([](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->on_state(e->changed_mask, e->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(widget, "notify::is-active", as_callback([](GObject*, GParamSpec*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     bool active = gtk_window_is_active(w->window_);
                     // The request for attention has served its purpose once the user is here.
                     if (active) gtk_window_set_urgency_hint(w->window_, FALSE);
                     w->report(WindowEvent(active ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred, w->label_));
                   }),
                   this);
  g_signal_connect(widget, "notify::scale-factor", as_callback([](GObject*, GParamSpec*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     // The physical size changes with the scale even when the logical size does
                     // not, so it travels along. last_size_ is left alone, and the next allocation
                     // may therefore report a Resized as well.
                     WindowEvent e{WindowEvent::Kind::ScaleFactorChanged, w->label_};
                     e.scale_factor = w->scale_factor();
                     e.size = w->inner_size();
                     w->report(std::move(e));
                   }),
                   this);

  GtkWidget* view = GTK_WIDGET(view_);
  g_signal_connect(view, "size-allocate", as_callback([](GtkWidget*, GdkRectangle*, gpointer self) {
                     static_cast<Window*>(self)->on_allocate();
                   }),
                   this);
  g_signal_connect(view, "button-press-event", as_callback([](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     // A window move started from script needs the details of a real press, so
                     // they are kept until the next one. Root coordinates are what GTK's move call
                     // expects.
                     w->press_button_ = e->button;
                     w->press_x_ = static_cast<int>(e->x_root);
                     w->press_y_ = static_cast<int>(e->y_root);
                     w->press_time_ = e->time;
                     return FALSE;
                   }),
                   this);
  // Foreign pages never load, and pages open no windows of their own.
  g_signal_connect(view, "decide-policy",
                   as_callback([](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Response decisions are left to WebKit's default.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string& origin = w->app_.page_origin();
                     bool own = uri.substr(0, origin.size()) == origin &&
                                (uri.size() == origin.size() || uri[origin.size()] == '/');
                     if (own || uri == "about:blank") return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "create", as_callback([](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     // With no view returned, a script's request for a new window opens nothing.
                     return nullptr;
                   }),
                   this);
  // The automation session closes views by this signal.
  g_signal_connect(view, "close", as_callback([](WebKitWebView*, gpointer self) {
                     static_cast<Window*>(self)->destroy();
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   as_callback([](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     // Ending a process that died as it started is a death all the same.
                     const bool died = std::exchange(w->page_life().died_starting, false);
                     // An end requested through the API normally does not count as a death;
                     // died_starting makes it one. The flag is cleared as it is read, so it
                     // colours a single termination.
                     w->app_.on_page_gone(*w, died || reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API,
                                          reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit" : "crashed");
                   }),
                   this);
  g_signal_connect(view, "load-changed", as_callback([](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     if (event == WEBKIT_LOAD_COMMITTED) w->app_.on_page_committed(*w);
                     if (event == WEBKIT_LOAD_FINISHED) {
                       // The count restarts when a load finishes, not when it commits, so a page
                       // that dies halfway through loading keeps its tally.
                       w->page_life().deaths_since_up = 0;
                       w->page_life().up = true;
                     }
                   }),
                   this);
  // The page's alert, confirm and prompt go to the dialog service, whose message box no
  // window may open: they are answered at once, with no box.
  g_signal_connect(view, "script-dialog", as_callback([](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     w->app_.on_script_dialog(*w);
                     switch (webkit_script_dialog_get_dialog_type(dialog)) {
                       // A confirm is answered as if cancelled.
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); break;
                       case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                         // Leaving the page is agreed to, so a beforeunload handler cannot hold up
                         // a navigation or reload.
                         webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
                         break;
                       // An alert needs no answer, and a prompt is left without a text.
                       default: break;
                     }
                     // Claims the dialog, which stops WebKit from showing its own.
                     return TRUE;
                   }),
                   this);
}

void Window::report(WindowEvent event) { app_.on_window_event(*this, std::move(event)); }

// Ignores the event's numbers and asks GTK, whose values can be passed back to its resize and move
// calls later. Configure events also come for pure resizes, so Moved is reported just when the
// position differs from the last one.
void Window::on_configure(int, int, int, int) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  bool normal = !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED));
  // Both GDK's current state and the flags from the last state event must say normal. Otherwise
  // the size of a maximized window could replace the one to return to.
  if (normal && !maximized_ && !fullscreen_) {
    gtk_window_get_size(window_, &normal_width_, &normal_height_);
    gtk_window_get_position(window_, &normal_x_, &normal_y_);
    placed_ = true;
  }
  // Physical pixels, unlike the normal position above: at scale 2 a frame at 100,50 is reported as
  // 200,100.
  PhysicalPosition position = outer_position();
  if (position != last_position_) {
    last_position_ = position;
    WindowEvent e{WindowEvent::Kind::Moved, label_};
    e.position = position;
    report(std::move(e));
  }
}

void Window::on_allocate() {
  // The page's area has its new size only once GTK has laid the window out.
  PhysicalSize size = inner_size();
  // GTK allocates again on many layouts that change nothing, and those stay silent.
  if (size == last_size_) return;
  last_size_ = size;
  WindowEvent e{WindowEvent::Kind::Resized, label_};
  e.size = size;
  report(std::move(e));
}

// Refreshes the flags before reporting, which is what makes the new state visible to listeners.
void Window::on_state(unsigned changed, unsigned now) {
  iconified_ = now & GDK_WINDOW_STATE_ICONIFIED;
  maximized_ = now & GDK_WINDOW_STATE_MAXIMIZED;
  fullscreen_ = now & GDK_WINDOW_STATE_FULLSCREEN;
  // Minimizing, maximizing and full screen count as size changes, so a listener that asks
  // is_maximized after a resize sees the new state.
  if (changed & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    WindowEvent e{WindowEvent::Kind::Resized, label_};
    e.size = inner_size();
    // Remembered so that an allocation of the same size is not reported twice. If the layout
    // follows later with a new size, on_allocate reports that one too.
    last_size_ = e.size;
    report(std::move(e));
  }
}

void Window::show() {
  ever_shown_ = true;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void Window::minimize() { gtk_window_iconify(window_); }
void Window::unminimize() {
  gtk_window_deiconify(window_);
  // The flag still holds the state before the call, because it changes when the state event
  // arrives. A window that was not minimized is thus not raised.
  if (iconified_) gtk_window_present(window_);
}
void Window::maximize() { gtk_window_maximize(window_); }
void Window::unmaximize() { gtk_window_unmaximize(window_); }
void Window::toggle_maximize() { is_maximized() ? unmaximize() : maximize(); }
void Window::set_focus() { gtk_window_present(window_); }
// GTK sends the delete event later from the main loop, so the window still exists when this
// returns and the close handler gets its say.
void Window::close() { gtk_window_close(window_); }
// The destroy handler runs inside this call and ends this object, so callers must not use the
// Window afterwards.
void Window::destroy() { gtk_widget_destroy(GTK_WIDGET(window_)); }
void Window::show_instead_of_page(GtkWidget* content) {
  GtkWidget* view = GTK_WIDGET(view_);
  // A GtkWindow holds one child, so the view has to leave first. The reference taken in the
  // constructor keeps it alive without a parent.
  if (gtk_widget_get_parent(view) == GTK_WIDGET(window_)) gtk_container_remove(GTK_CONTAINER(window_), view);
  gtk_container_add(GTK_CONTAINER(window_), content);
}

void Window::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  report(WindowEvent(WindowEvent::Kind::TitleChanged, label_));
}

std::string Window::title() const {
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

// This is a request to the window manager; fullscreen_ follows when the state event arrives, so a
// query right after the call may give the old answer.
void Window::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}

void Window::set_background(const Rgba& color) {
  // Painted by GTK and by the view, so nothing white shows before the page paints.
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  // The old provider must come off before css_ is replaced, since css_ is the handle to it;
  // otherwise the styles would pile up on the window.
  if (css_) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(css_.get()));
  css_ = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css_.get(), window_background_css(color).c_str(), -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(view_, &rgba);
}

void Window::request_user_attention(std::optional<int> kind) {
  // Both kinds set the same hint. An empty kind, or a window that is already active, clears it.
  gtk_window_set_urgency_hint(window_, kind.has_value() && !gtk_window_is_active(window_));
}

bool Window::start_dragging() {
  // With no press seen yet there is no pointer grab to hand to the window manager.
  if (press_button_ == 0) return false;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
  return true;
}

void Window::toggle_devtools() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The inspector has a view of its own just while it is open, which decides between closing and
  // showing.
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

bool Window::dark_theme() const {
  // No override and an override of System both fall through to the desktop's preference.
  if (theme_override_ && *theme_override_ != Theme::System) return *theme_override_ == Theme::Dark;
  return app_.desktop_dark();
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
// Either source is enough: the flag from the last state event or GTK's own record.
bool Window::is_maximized() const { return maximized_ || gtk_window_is_maximized(window_); }
bool Window::is_focused() const { return gtk_window_is_active(window_); }
bool Window::is_decorated() const { return gtk_window_get_decorated(window_); }
bool Window::is_resizable() const { return gtk_window_get_resizable(window_); }
double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// Adds the view's offset inside the window to the window's origin, then scales. With an origin of
// 100,50, an offset of 0,37 and scale 2 the result is 200,174. Before the view is realized there
// is no offset to measure, and the window position stands in.
PhysicalPosition Window::inner_position() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  int x = 0, y = 0;
  if (gdk && gtk_widget_get_realized(GTK_WIDGET(view_))) {
    gdk_window_get_origin(gdk, &x, &y);
    int dx = 0, dy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &dx, &dy);
    x += dx, y += dy;
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  return {x * s, y * s};
}

// The frame extents include the window manager's border and title bar. Without a GDK window yet,
// GTK's planned position is used.
PhysicalPosition Window::outer_position() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return {r.x * s, r.y * s};
  }
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {x * s, y * s};
}

// Measures the page's area and not the window: a view of 800 by 600 at scale 2 gives 1600 by 1200.
// Until the view is realized, the window's size stands in.
PhysicalSize Window::inner_size() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (gtk_widget_get_realized(GTK_WIDGET(view_)))
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s, gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s};
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w * s, h * s};
}

PhysicalSize Window::outer_size() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return {r.width * s, r.height * s};
  }
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w * s, h * s};
}

// A maximized or full-screen window reports the remembered normal geometry, so that restoring it
// later has a sensible size to return to. Otherwise GTK is asked afresh.
WindowState Window::state() const {
  WindowState s;
  int width = normal_width_, height = normal_height_, x = normal_x_, y = normal_y_;
  if (!maximized_ && !fullscreen_) {
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
  }
  s.width = width;
  s.height = height;
  // A window that has been maximized from the start has no known normal position. Its x and y are
  // then left out instead of being saved as 0,0.
  if (placed_ || (!maximized_ && !fullscreen_)) s.x = x, s.y = y;
  s.maximized = is_maximized();
  s.fullscreen = fullscreen_;
  s.decorated = is_decorated();
  s.visible = is_visible();
  return s;
}

// Fields that are absent change nothing. Size and position are set before maximizing, so that
// leaving the maximized state returns to them, and visibility comes last so the window appears
// already in place.
void Window::apply_state(const WindowState& state, const std::optional<std::pair<int, int>>& min_size) {
  if (state.decorated) gtk_window_set_decorated(window_, *state.decorated);
  int width = normal_width_, height = normal_height_;
  if (state.width && state.height) {
    width = *state.width, height = *state.height;
    // Each side is raised on its own: a kept 300 by 200 with a minimum of 400 by 150 becomes 400
    // by 200.
    if (min_size) width = std::max(width, min_size->first), height = std::max(height, min_size->second);
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
    // Recorded here because on_configure skips maximized windows, and state() would otherwise
    // return the size from the config.
    normal_width_ = width, normal_height_ = height;
  }
  // A position kept from a screen that is no longer there would hide the window.
  if (state.x && state.y && on_some_monitor(*state.x, *state.y, width, height)) {
    gtk_window_move(window_, *state.x, *state.y);
    normal_x_ = *state.x, normal_y_ = *state.y;
    placed_ = true;
  }
  // These two are switched on but not off: a kept false leaves the window as the config made it.
  if (state.maximized && *state.maximized) gtk_window_maximize(window_);
  if (state.fullscreen && *state.fullscreen) gtk_window_fullscreen(window_);
  if (state.visible) {
    if (*state.visible)
      show();
    else
      hide();
  }
}

}  // namespace framework
