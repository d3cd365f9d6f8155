/*
 * Builds and runs the desktop program: the application object, its web context and its windows,
 * from start through restart to teardown. run() registers with GLib and either hands over to a
 * running process or enters the main loop, whose activate signal sets up the web context, the URL
 * schemes and the windows. Each window is made by add_window(), which gets its web view from
 * new_view() and keeps the window in a map by label, where the later operations look it up. The
 * web context pointer doubles as the sign that activation has happened. GTK and WebKit are touched
 * on the main thread.
 */
#include "framework/application.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "framework/file_drop.h"
#include "framework/gobject_ptr.h"
#include "framework/launch_guard.h"
#include "framework/outbox.h"
#include "framework/plugins.h"
#include "framework/single_instance.h"

namespace framework {

namespace {

// 32 hex digits of four bits each, so 128 bits. A value such as 0x2b gives 43 % 16 = 11, the digit
// "b".
std::string random_key() {
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key += kHex[device() % 16];
  return key;
}

std::filesystem::path state_file(const Options& options, const AppContext& context) {
  std::filesystem::path dir = options.state_dir;
  if (dir.empty()) dir = std::filesystem::path(g_get_user_data_dir()) / context.identifier;
  return dir / "window-state.json";
}



// Labels obey the rule for event names, so one check serves both.
bool valid_label(std::string_view label) { return valid_event_name(label); }

std::string own_executable() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink() writes no terminating null, so the length has to come from its result.
  std::string path(buffer, static_cast<std::size_t>(n));
  // An update replaces the file under the running process.
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this mark to the link's target once the file is unlinked: "/opt/app (deleted)"
  // becomes "/opt/app" again, and restart() then starts the file that took its place.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

// What the header keeps out of sight. `gtk` is set by run() and `web` by activate(); both are
// owned references that the destructor gives back, and either may still be null there.
struct Application::Impl {
  GtkApplication* gtk = nullptr;
  WebKitWebContext* web = nullptr;
  GObjectPtr<GdkPixbuf> icon;
  bool automation_view_taken = false;
  unsigned automation_windows = 0;
  bool held = false;
};

// The initialisers read context_ and options_, not the parameters, which have been moved from by
// then. state_file() can use both members because they are declared before states_.
Application::Application(AppContext context, Options options)
    : context_(std::move(context)),
      options_(std::move(options)),
      key_(random_key()),
      impl_(std::make_unique<Impl>()),
      states_(state_file(options_, context_)),
      alive_(std::make_shared<Application*>(this)) {
  // A program that declares no capabilities gets the standard one instead of none at all.
  std::vector<Capability> capabilities = context_.capabilities;
  if (capabilities.empty()) capabilities.push_back(standard_capability());
  if (auto table = AccessTable::resolve(framework_catalogs(), capabilities))
    access_ = std::move(*table);
  else
    // Every framework command is then refused; the program's own still work.
    std::fprintf(stderr, "the window capabilities do not resolve: %s\n", table.error().c_str());
  if (options_.dev_server) {
    // new_view() compares this with the page's location.origin, which never ends in a slash; with
    // one left on, the page would not get its key.
    origin_ = context_.dev_url;
    while (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
  } else {
    origin_ = std::string(kAppOrigin);
  }
  // Must come before any window is made: add_window() reads the kept state from here.
  states_.load();
}

// The order matters: first nothing may call in any more, then the windows go while the web context
// and the GTK application they were built on still exist, and those two go last.
Application::~Application() {
  // The settings object belongs to GTK and outlives this one, so a handler left on it would run
  // with a dangling pointer. The handlers are connected in activate(), so without a web context
  // there are none to remove.
  if (GtkSettings* settings = impl_->web ? gtk_settings_get_default() : nullptr)
    g_signal_handlers_disconnect_by_data(settings, this);
  // From here on, the weak pointers held by posted and delayed work no longer lock, and that work
  // is dropped.
  alive_.reset();
  windows_.clear();
  if (impl_->web) g_object_unref(impl_->web);
  if (impl_->gtk) g_object_unref(impl_->gtk);
}

GtkApplication* Application::gtk_application() const { return impl_->gtk; }
// Borrowed, not a new reference. Null before activate() and when the context has no assets.
GdkPixbuf* Application::window_icon() const { return impl_->icon.get(); }

RgbaImage Application::window_icon_image() const { return rgba_from_pixbuf(window_icon()); }

// Changes the windows open now; the default icon in impl_ stays as it is. Each window takes its
// own reference, so the local one may go at the end. An image that makes no pixbuf leaves the
// icons alone.
void Application::set_window_icons(const RgbaImage& image) {
  GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_rgba(image));
  if (!pixbuf) return;
  for (const auto& label : window_labels())
    if (Window* w = window(label)) gtk_window_set_icon(w->gtk(), pixbuf.get());
}

namespace {

// Finds the two switches by identifier in WebKit's feature list, so a WebKit that lacks one is
// simply left unchanged. The list is ours to release.
void slow_hidden_page(WebKitSettings* settings, bool on) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageCSSAnimationSuspension")
      webkit_settings_set_feature_enabled(settings, feature, on);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

// Walks the open windows only; new_view() applies the setting to later ones. A page kept quick
// stays quick whichever way this is switched.
void Application::set_hidden_pages_slowed(bool on) {
  if (on == hidden_pages_slowed_) return;
  hidden_pages_slowed_ = on;
  for (const auto& [label, w] : windows_)
    slow_hidden_page(webkit_web_view_get_settings(w->view()), on && !w->page_life().kept_quick);
}

// The wish is stored with the page, so that later calls of set_hidden_pages_slowed() respect it. A
// page is slowed only if slowing is on and it did not ask to be quick; on_page_gone() withdraws
// the wish when the page dies.
void Application::keep_page_quick(Window& window, bool quick) {
  window.page_life().kept_quick = quick;
  slow_hidden_page(webkit_web_view_get_settings(window.view()), hidden_pages_slowed_ && !quick);
}

// Dark if the desktop prefers dark, or if the theme's name contains "dark" in any case:
// "Adwaita-dark" counts even with the preference off. Without settings the answer is light.
bool Application::desktop_dark() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
  gchar* lower = name ? g_ascii_strdown(name, -1) : nullptr;
  // g_object_get() hands out a copy of the name, hence the two frees below; g_free() accepts null.
  bool dark = prefer || (lower && g_strrstr(lower, "dark"));
  g_free(lower);
  g_free(name);
  return dark;
}

// The development URL and the page are joined as they stand, so the slash between them must come
// from one of the two; for the app's own origin it is added here.
std::string Application::page_url(const WindowConfig& config) const {
  if (options_.dev_server) return context_.dev_url + config.page;
  return std::string(kAppOrigin) + "/" + config.page;
}

// The arguments and the executable's path are recorded first, because restart() needs them later,
// when the file on disk may have been replaced.
std::expected<int, std::string> Application::run(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  executable_ = own_executable();
  // Makes a GApplication and drops the one before it. Registration belongs to the object, so
  // turning from unique to non-unique takes a new one.
  auto make = [this](GApplicationFlags flags) {
    if (impl_->gtk) g_object_unref(impl_->gtk);
    impl_->gtk = gtk_application_new(context_.identifier.c_str(), flags);
    g_signal_connect(impl_->gtk, "activate", as_callback([](GtkApplication*, gpointer self) {
                       static_cast<Application*>(self)->activate();
                     }),
                     this);
    return G_APPLICATION(impl_->gtk);
  };
  // Registering starts GTK, which would print its own warning and end the process with
  // status 1; without a display nothing of this process can run, a hand-over included.
  if (!options_.program_name.empty()) g_set_prgname(options_.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // Names the display given as an argument, else the one in the environment; with neither, the
    // message ends after the colon.
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display ? display : ""));
  }
  GApplication* app = make(options_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  if (options_.single_instance) {
    // Installed before registering, since after that another launch can find this process.
    single_instance::install(app, [this](std::vector<std::string> args, std::string cwd) {
      second_launch(std::move(args), std::move(cwd));
    });
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      // Without a session bus every launch runs on its own.
      std::fprintf(stderr, "cannot register on the session bus: %s\n", error ? error->message : "");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(app) && options_.automation) {
      // A driver needs a process of its own, whatever else runs.
      app = make(G_APPLICATION_NON_UNIQUE);
    } else if (g_application_get_is_remote(app)) {
      // Another process owns the name. This one never activates, so it opens no window and runs
      // neither the ready nor the exit hook.
      auto handed = single_instance::hand_over(app, single_instance::own_command_line(),
                                               single_instance::own_working_folder());
      if (!handed) return std::unexpected("cannot reach the running " + context_.product_name + ": " + handed.error());
      return 0;
    }
  }
  // GApplication sees the program name only: the program reads its arguments itself.
  char* only_name[] = {argc > 0 ? argv[0] : const_cast<char*>(""), nullptr};
  // Emits activate, which leads to activate(), and returns once quit() is called or nothing holds
  // the application any more.
  int status = g_application_run(app, 1, only_name);
  if (exit_) exit_(*this);
  return status;
}

void Application::release_hold() {
  // Under automation the process waited for its first window; with the last one gone it may end.
  if (!impl_->held) return;
  // on_window_destroyed() comes here each time the last window goes, which can happen repeatedly;
  // the flag matches the one hold with exactly one release.
  impl_->held = false;
  g_application_release(G_APPLICATION(impl_->gtk));
}

// The launch waits end first, so that the program can also end while the loop of a launch death is
// running.
void Application::quit() {
  end_launch_waits();
  if (impl_->gtk) g_application_quit(G_APPLICATION(impl_->gtk));
}

std::expected<void, std::string> Application::restart() {
  if (executable_.empty()) return std::unexpected(std::string("cannot find the program's own file"));
  GApplication* app = impl_->gtk ? G_APPLICATION(impl_->gtk) : nullptr;
  bool released = app && options_.single_instance && single_instance::release_name(app);
  // A copy, because the argument array below points into these strings; they must stay unchanged
  // until the new process is started.
  std::vector<std::string> args = args_;
  if (args.empty()) args.emplace_back(executable_);
  std::vector<char*> argv;
  argv.push_back(executable_.data());
  // Starts at 1: the recorded program name gives way to the executable's full path, so {"app",
  // "--x"} becomes {"/opt/app", "--x"}.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "cannot start the program";
    g_clear_error(&error);
    // The new process did not start and this one goes on, so it takes its name back to receive
    // later launches.
    if (released) single_instance::reclaim_name(app);
    return std::unexpected(message);
  }
  quit();
  return {};
}

void Application::activate() {
  // The signal can come more than once; only the first builds anything.
  if (impl_->web) return;
  // Only the exit hook is left to run when the program ends inside such a death's loop.
  set_launch_guard([this] { on_launch_death(); }, [this] { if (exit_) exit_(*this); });
  impl_->web = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web);
  // data() serves as a C string here, which works because kAppScheme views a whole string literal.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  // Both schemes must have their handlers before the first page loads, which add_window() starts
  // further down.
  webkit_web_context_register_uri_scheme(
      impl_->web, kAppScheme.data(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Application*>(self)->serve_app_scheme(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      impl_->web, "ipc",
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Application*>(self)->serve_ipc_scheme(request); },
      this, nullptr);

  if (context_.assets) {
    // The pixbuf does not copy the pixels, so the embedded data must outlive it. A row is 32 × 4 =
    // 128 bytes, and 32 rows make the 4096 of the span.
    impl_->icon = GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(context_.assets->icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                                  TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    auto changed = +[](GObject*, GParamSpec*, gpointer self) {
      auto* app = static_cast<Application*>(self);
      bool dark = app->desktop_dark();
      // Goes by a copy of the labels and looks each one up again, because the program's hook may
      // close windows during the round.
      for (const auto& label : app->window_labels()) {
        WindowEvent e{WindowEvent::Kind::ThemeChanged, label};
        e.dark = dark;
        if (Window* w = app->window(label)) app->on_window_event(*w, std::move(e));
      }
    };
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
  }

  if (options_.automation) {
    // The WebDriver asks for the views: the declared windows are created on its request.
    webkit_web_context_set_automation_allowed(impl_->web, TRUE);
    g_signal_connect(impl_->web, "automation-started",
                     as_callback([](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<Application*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context_.product_name.c_str());
                       const SemVer& v = app->context_.package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        as_callback([](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* app = static_cast<Application*>(self);
                                          // A copy, so that the new label below does not alter the
                                          // declared window. Without declared windows the defaults
                                          // serve.
                                          WindowConfig config = app->context_.windows.empty()
                                                                    ? WindowConfig{}
                                                                    : app->context_.windows.front();
                                          // The first view is the declared window, later ones
                                          // windows opened at run time.
                                          if (app->impl_->automation_view_taken)
                                            config.label = "w-automation-" + std::to_string(++app->impl_->automation_windows);
                                          // The first view keeps its declared label, the second
                                          // becomes "w-automation-1", the third "w-automation-2".
                                          app->impl_->automation_view_taken = true;
                                          Window* w = app->add_window(config);
                                          return w ? w->view() : nullptr;
                                        }),
                                        self);
                     }),
                     this);
    // Keep the process alive while no window exists yet.
    g_application_hold(G_APPLICATION(impl_->gtk));
    impl_->held = true;
  } else {
    for (const auto& config : context_.windows) add_window(config);
  }
  // Under automation this runs before any window exists, since the driver has yet to ask for one.
  if (ready_) ready_(*this);
}

// Makes a view with a content manager of its own, which carries the start-up script and the
// message handler for this label. The view comes back with nothing loaded; add_window() does that.
WebKitWebView* Application::new_view(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Built as JSON, so quotes or backslashes in a value are escaped before the text becomes part of
  // a script.
  nlohmann::json meta = {{"metadata", {{"currentWindow", {{"label", label}}}, {"currentWebview", {{"label", label}}}}},
                         {"invokeKey", key_}};
  if (options_.automation) meta["automation"] = true;
  // Only our own origin learns the key.
  std::string script = "if (location.origin === " + nlohmann::json(origin_).dump() +
                       ") Object.defineProperty(window, '__KIV_INTERNALS__', {value: Object.freeze(" + meta.dump() +
                       "), writable: false, configurable: false});";
  // At document start the object is there before the page's own scripts run. Only the top frame
  // gets it, not frames embedded in the page.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // One content manager per view, so the label says whose page sent a message.
  struct Sender {
    Application* app;
    std::string label;
  };
  // The label comes from this record and not from the message, so a page cannot speak for another
  // window. The record is freed together with the signal connection.
  g_signal_connect_data(
      content, (std::string("script-message-received::") + kSendHandler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* sender = static_cast<Sender*>(data);
        sender->app->serve_page_message(sender->label, webkit_javascript_result_get_js_value(result));
      }),
      new Sender{this, label}, [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags(0));
  // Registered after the signal is connected, so no message can arrive unheard.
  webkit_user_content_manager_register_script_message_handler(content, kSendHandler);
  // Built through g_object_new() because these properties can only be set at construction.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web, "user-content-manager",
                                            content, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own reference to the manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef NDEBUG
  constexpr bool kDeveloperTools = false;
#else
  constexpr bool kDeveloperTools = true;
#endif
  // Developer tools: in debug builds and with the development server, never in a release.
  webkit_settings_set_enable_developer_extras(settings, kDeveloperTools || options_.dev_server);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A new view starts with WebKit's defaults, which slow hidden pages, so only the other case
  // needs a change.
  if (!hidden_pages_slowed_) slow_hidden_page(settings, false);
  return view;
}

// Checks nothing: the label must be valid and not in use, because storing under a label in use
// would replace that window. create_window() checks this for windows opened at run time; declared
// windows come here directly.
Window* Application::add_window(const WindowConfig& config) {
  WebKitWebView* view = new_view(config.label);
  auto owned = std::make_unique<Window>(*this, config, view);
  Window* w = owned.get();
  // Stored before the hook runs, so the hook can find the window by its label.
  windows_[config.label] = std::move(owned);
  if (window_hook_) window_hook_(*this, WindowEvent(WindowEvent::Kind::Created, config.label));
  // Applied before the window is shown, so it appears where it was left. By default the flags
  // leave out visibility, and the configuration decides that.
  if (auto state = states_.get(config.label)) w->apply_state(state->select(options_.window_state_flags), config.min_size);
  if (config.visible) w->show();
  // Kept for on_page_gone(), which loads this address again if the page dies before its load was
  // committed, when a reload would have nothing to go by.
  w->page_life().uri = page_url(config);
  webkit_web_view_load_uri(view, w->page_life().uri.c_str());
  return w;
}

std::expected<Window*, std::string> Application::create_window(const WindowConfig& config) {
  if (!valid_label(config.label)) return std::unexpected("invalid window label " + config.label);
  if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
  // Without a web context there is nothing to build a view on: run() has not reached activate()
  // yet.
  if (!impl_->web) return std::unexpected(std::string("the application is not running"));
  return add_window(config);
}

// A copy in label order, so callers can go on looping while hooks close windows.
std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

// Null for an unknown label. The pointer belongs to the map and ends with the window, so look it
// up again after anything that may close one.
Window* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

namespace {

std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

}  // namespace

// Each use defines one method that finds the window, runs `body` on it as `w` and answers an error
// for an unknown label. Success means the request was passed on: after close(), the page may still
// keep its window.
#define KIV_WINDOW_OP(name, body)                                          \
  std::expected<void, std::string> Application::name(std::string_view label) { \
    Window* w = window(label);                                             \
    if (!w) return std::unexpected(not_found(label));                      \
    body;                                                                  \
    return {};                                                             \
  }
KIV_WINDOW_OP(show, w->show())
KIV_WINDOW_OP(hide, w->hide())
KIV_WINDOW_OP(unminimize, w->unminimize())
KIV_WINDOW_OP(focus, w->set_focus())
KIV_WINDOW_OP(close, w->close())
KIV_WINDOW_OP(destroy, w->destroy())
#undef KIV_WINDOW_OP

std::expected<bool, std::string> Application::is_visible(std::string_view label) {
  Window* w = window(label);
  if (!w) return std::unexpected(not_found(label));
  // The answer false is a hidden window; an unknown label is an error instead.
  return w->is_visible();
}

std::expected<bool, std::string> Application::is_minimized(std::string_view label) {
  Window* w = window(label);
  if (!w) return std::unexpected(not_found(label));
  return w->is_minimized();
}

}  // namespace framework

namespace framework {

std::expected<void, std::string> Application::save_window_states(std::uint32_t flags) {
  // Only open windows are updated here, and the file is written once, after all of them. The
  // result is that of the write.
  for (auto& [label, w] : windows_) states_.put(label, w->state(), flags);
  return states_.save();
}

}  // namespace framework
