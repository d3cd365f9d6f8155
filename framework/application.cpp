#include "framework/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

#include "framework/assets.h"
#include "framework/gobject_ptr.h"

namespace framework {

namespace {

std::string random_key() {
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key += kHex[device() % 16];
  return key;
}

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Answers a scheme request on the main thread.
void finish(WebKitURISchemeRequest* request, const Answer& answer, const std::vector<std::pair<std::string, std::string>>& extra) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
  // The page sees Content-Type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string_view header_of(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? std::string_view(value) : std::string_view();
}

// Reads a request body to the end without blocking the main loop, then calls `done`.
struct BodyReader {
  GObjectPtr<GInputStream> stream;
  std::vector<std::uint8_t> data;
  std::function<void(std::vector<std::uint8_t>)> done;

  static void start(GInputStream* input, std::function<void(std::vector<std::uint8_t>)> done) {
    if (!input) {
      done({});
      return;
    }
    auto* reader = new BodyReader{GObjectPtr<GInputStream>::ref(input), {}, std::move(done)};
    reader->next();
  }
  void next() {
    g_input_stream_read_bytes_async(stream.get(), 256 * 1024, G_PRIORITY_DEFAULT, nullptr, &BodyReader::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* reader = static_cast<BodyReader*>(self);
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!chunk) {
      g_clear_error(&error);
      auto done = std::move(reader->done);
      delete reader;
      done({});
      return;
    }
    gsize size = 0;
    auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
      g_bytes_unref(chunk);
      auto done = std::move(reader->done);
      auto data = std::move(reader->data);
      delete reader;
      done(std::move(data));
      return;
    }
    reader->data.insert(reader->data.end(), p, p + size);
    g_bytes_unref(chunk);
    reader->next();
  }
};

const char kWindowCss[] = "window.kiv-window { background-color: %s; }";

}  // namespace

struct Application::Impl {
  GtkApplication* gtk = nullptr;
  WebKitWebContext* web = nullptr;
  GObjectPtr<GdkPixbuf> icon;
  bool automation_view_taken = false;
};

Application::Application(AppContext context, Options options)
    : context_(std::move(context)), options_(options), key_(random_key()), impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  if (impl_->web) g_object_unref(impl_->web);
  if (impl_->gtk) g_object_unref(impl_->gtk);
}

std::string Application::allowed_origin() const {
  if (options_.dev_server) {
    std::string origin = context_.dev_url;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
  }
  return std::string(kAppOrigin);
}

std::string Application::page_url(const WindowConfig& config) const {
  if (options_.dev_server) return context_.dev_url + config.page;
  return std::string(kAppOrigin) + "/" + config.page;
}

Window* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Application::quit() {
  if (impl_->gtk) g_application_quit(G_APPLICATION(impl_->gtk));
}

int Application::run(int argc, char** argv) {
  impl_->gtk = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl_->gtk, "activate", G_CALLBACK(&Application::on_activate), this);
  return g_application_run(G_APPLICATION(impl_->gtk), argc, argv);
}

void Application::on_activate(GtkApplication*, void* self) { static_cast<Application*>(self)->activate(); }

void Application::activate() {
  if (impl_->web) return;
  impl_->web = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(
      impl_->web, kAppScheme.data(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Application*>(self)->serve_app_scheme(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      impl_->web, "ipc",
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Application*>(self)->serve_ipc_scheme(request); },
      this, nullptr);

  if (context_.assets) {
    impl_->icon = GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(context_.assets->icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                                  TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
  }

  if (options_.automation) {
    // The WebDriver asks for the views: the declared windows are created on its request.
    webkit_web_context_set_automation_allowed(impl_->web, TRUE);
    g_signal_connect(impl_->web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<Application*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context_.product_name.c_str());
                       const SemVer& v = app->context_.package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* app = static_cast<Application*>(self);
                                          if (!app->impl_->automation_view_taken && !app->context_.windows.empty()) {
                                            app->impl_->automation_view_taken = true;
                                            return app->create_window(app->context_.windows.front()).view();
                                          }
                                          WindowConfig extra = app->context_.windows.empty() ? WindowConfig{}
                                                                                             : app->context_.windows.front();
                                          extra.label = "w-automation-" + std::to_string(app->windows_.size());
                                          return app->create_window(extra).view();
                                        }),
                                        self);
                     }),
                     this);
    // Keep the process alive while no window exists yet.
    g_application_hold(G_APPLICATION(impl_->gtk));
  } else {
    for (const auto& config : context_.windows) create_window(config);
  }
  if (ready_) ready_(*this);
}

WebKitWebView* Application::new_view(const std::string& label, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  nlohmann::json meta = {{"metadata", {{"currentWindow", {{"label", label}}}, {"currentWebview", {{"label", label}}}}},
                         {"invokeKey", key_}};
  // Only our own origin learns the key.
  std::string script = "if (location.origin === " + nlohmann::json(allowed_origin()).dump() +
                       ") Object.defineProperty(window, '__KIV_INTERNALS__', {value: Object.freeze(" + meta.dump() +
                       "), writable: false, configurable: false});";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options_.dev_server);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

Window& Application::create_window(const WindowConfig& config) {
  WebKitWebView* view = new_view(config.label, options_.automation);
  return add_window(config, view);
}

Window& Application::add_window(const WindowConfig& config, WebKitWebView* view) {
  GtkWidget* widget = gtk_application_window_new(impl_->gtk);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  if (config.min_size) {
    GdkGeometry hints{};
    hints.min_width = config.min_size->first;
    hints.min_height = config.min_size->second;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_resizable(gtk_window, config.resizable);
  if (impl_->icon) gtk_window_set_icon(gtk_window, impl_->icon.get());
  if (config.background) {
    // Painted by GTK and by the view, so nothing white shows before the page's first paint.
    char color[16];
    std::snprintf(color, sizeof color, "#%02X%02X%02X", config.background->r, config.background->g,
                  config.background->b);
    char css[128];
    std::snprintf(css, sizeof css, kWindowCss, color);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_class(style, "kiv-window");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    GdkRGBA rgba = to_gdk(*config.background);
    webkit_web_view_set_background_color(view, &rgba);
  }

  auto window = std::make_unique<Window>(config.label, gtk_window, view);
  Window& ref = *window;
  windows_[config.label] = std::move(window);

  // Foreign pages never load, and pages open no windows of their own.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     auto* app = static_cast<Application*>(self);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string origin = app->allowed_origin();
                     bool own = uri.substr(0, origin.size()) == origin &&
                                (uri.size() == origin.size() || uri[origin.size()] == '/');
                     if (own || uri == "about:blank") return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The automation session closes views by this signal.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     auto* app = static_cast<Application*>(self);
                     for (auto it = app->windows_.begin(); it != app->windows_.end(); ++it) {
                       if (GTK_WIDGET(it->second->gtk()) == w) {
                         app->windows_.erase(it);
                         break;
                       }
                     }
                     if (app->windows_.empty() && app->options_.automation) g_application_release(G_APPLICATION(app->impl_->gtk));
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) gtk_widget_show(widget);
  webkit_web_view_load_uri(view, page_url(config).c_str());
  return ref;
}

void Application::serve_app_scheme(WebKitURISchemeRequest* request) {
  if (!context_.assets) {
    finish(request, Answer{500, "text/plain", {}}, {});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = serve_asset(context_.assets->files, path ? path : "", context_.csp);
  std::vector<std::pair<std::string, std::string>> extra;
  if (asset.csp) extra.emplace_back("Content-Security-Policy", *asset.csp);
  finish(request, Answer{asset.status, asset.mime, std::move(asset.body)}, extra);
}

void Application::serve_ipc_scheme(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin = allowed_origin();
  std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", origin},
                                                           {"Access-Control-Expose-Headers", "*"}};
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* from = nullptr;
  for (auto& [label, w] : windows_)
    if (w->view() == view) from = w.get();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!from || !method || std::string_view(method) != "POST" ||
      !caller_allowed(header_of(headers, "Origin"), header_of(headers, "Referer"),
                      header_of(headers, "Kiv-Invoke-Key"), key_, origin)) {
    // Our origin only: a foreign page still cannot read the answer.
    std::string text = json_string("the caller is not one of the program's pages");
    finish(request, Answer{403, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())}, cors);
    return;
  }

  Call call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path ? path : "";
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  call.name = url_decode(name);
  call.window = from->label();
  call.webview = from->label();
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *key, *value;
    while (soup_message_headers_iter_next(&iter, &key, &value)) {
      std::string lower(key);
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      call.headers[lower] = value;
    }
  }
  call.content_type = call.header("content-type");

  auto* held = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
  Reply reply([held, cors](Answer answer) {
    struct Pending {
      WebKitURISchemeRequest* request;
      Answer answer;
      std::vector<std::pair<std::string, std::string>> cors;
    };
    auto* pending = new Pending{held, std::move(answer), cors};
    // WebKit is touched only on the main thread, whoever answers.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          finish(p->request, p->answer, p->cors);
          g_object_unref(p->request);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pending);
  });
  auto shared_call = std::make_shared<Call>(std::move(call));
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  BodyReader::start(webkit_uri_scheme_request_get_http_body(request),
                    [this, shared_call, shared_reply](std::vector<std::uint8_t> body) {
                      shared_call->body = std::move(body);
                      dispatch(std::move(*shared_call), std::move(*shared_reply));
                    });
}

void Application::dispatch(Call call, Reply reply) {
  if (call.name.starts_with("plugin:")) {
    handle_plugin(std::move(call), std::move(reply));
    return;
  }
  if (!handler_) {
    reply.error(json_string("Command " + call.name + " not found"));
    return;
  }
  handler_(std::move(call), std::move(reply));
}

void Application::handle_plugin(Call call, Reply reply) {
  nlohmann::json args = nlohmann::json::parse(call.body_text(), nullptr, false);
  auto label_of = [&]() -> std::string {
    if (args.is_object() && args.contains("label") && args["label"].is_string()) return args["label"];
    return call.window;
  };
  if (call.name == "plugin:window|show") {
    Window* w = window(label_of());
    if (!w) {
      reply.error(json_string("window not found"));
      return;
    }
    gtk_widget_show(GTK_WIDGET(w->gtk()));
    gtk_window_present(w->gtk());
    reply.json("null");
    return;
  }
  if (call.name == "plugin:app|version") {
    reply.json(nlohmann::json(context_.package.version.text()).dump());
    return;
  }
  reply.error(json_string("Command " + call.name + " not found"));
}

}  // namespace framework
