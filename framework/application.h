// The desktop application: one GTK application, one shared web context, the app scheme
// that serves the embedded interface and the ipc scheme that carries commands.
// Knows nothing of the program it hosts beyond its AppContext and its invoke handler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/config.h"
#include "framework/ipc.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace framework {

inline constexpr std::string_view kAppScheme = "kiv";
inline constexpr std::string_view kAppOrigin = "kiv://localhost";

struct Options {
  bool automation = false;   // WebKit automation allowed: the WebDriver creates the views
  bool dev_server = false;   // load the interface from the context's development URL
};

class Window {
 public:
  Window(std::string label, GtkWindow* window, WebKitWebView* view) : label_(std::move(label)), window_(window), view_(view) {}
  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

class Application {
 public:
  Application(AppContext context, Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Every call of a program command (not "plugin:…") goes here, on the main thread.
  void set_invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  // Runs once the declared windows exist.
  void set_ready_hook(std::function<void(Application&)> hook) { ready_ = std::move(hook); }

  // Runs the main loop; returns the exit status.
  int run(int argc, char** argv);
  void quit();

  Window* window(std::string_view label);
  const AppContext& context() const { return context_; }
  // The per-process key our pages carry with every call.
  const std::string& invoke_key() const { return key_; }

  // Creates a window from `config` and starts loading its page.
  Window& create_window(const WindowConfig& config);

 private:
  struct Impl;
  static void on_activate(GtkApplication* app, void* self);
  void activate();
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_ipc_scheme(WebKitURISchemeRequest* request);
  void dispatch(Call call, Reply reply);
  void handle_plugin(Call call, Reply reply);
  std::string page_url(const WindowConfig& config) const;
  std::string allowed_origin() const;
  Window& add_window(const WindowConfig& config, WebKitWebView* view);
  WebKitWebView* new_view(const std::string& label, bool automation);

  AppContext context_;
  Options options_;
  std::string key_;
  InvokeHandler handler_;
  std::function<void(Application&)> ready_;
  std::unique_ptr<Impl> impl_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace framework
