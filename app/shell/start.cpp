#include "app/shell/start.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/associations.h"
#include "app/desktop/fonts.h"
#include "app/embedded_assets.h"
#include "app/launch/launch.h"
#include "app/lib/app_dirs.h"
#include "core/packages/installed.h"
#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "app/mcp/app_host.h"
#include "app/shell/command_tables.h"
#include "app/shell/context.h"
#include "app/shell/lifecycle.h"
#include "app/shell/state.h"
#include "framework/application.h"
#include "framework/painting.h"

namespace app {

namespace {

using ContextResult = std::expected<framework::AppContext, std::string>;

// Builds the context on a thread of its own with an 8 MiB stack; an error text when
// the thread cannot be made.
std::expected<ContextResult, std::string> build_context(std::string_view pubkey) {
  struct Job {
    std::string_view pubkey;
    std::optional<ContextResult> result;
  } job{pubkey, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->result = generate_context_shim(embedded_assets(), job->pubkey);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// Shows the main window 5 s after setup if the interface never did; one the user has hidden
// to the tray meanwhile stays there.
void arm_main_window_fallback(framework::Application& application) {
  application.post_after(std::chrono::seconds(5), [&application] {
    if (auto* main = application.window("main"); main && !main->ever_shown()) main->show();
  });
}

void on_window_event(ManagedState& state, framework::Application& app, const framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Focused: on_window_focused(state, event.label); break;
    case Kind::Destroyed: on_window_destroyed(state, event.label); break;
    case Kind::PageGone: on_page_gone(state, event.label); break;
    case Kind::Resized:
      state.mcp.window_resized.wake_all();
      if (!app.window(event.label) || !minimise_to_tray_applies(state)) break;
      if (auto minimised = app.is_minimized(event.label); minimised && *minimised) (void)app.hide(event.label);
      break;
    default: break;
  }
}

// A second launch's files go to the window that had the focus last, which comes forward.
void on_second_launch(ManagedState& state, framework::Application& app, std::vector<std::string> args, std::string cwd) {
  std::span<const std::string> rest(args);
  if (!rest.empty()) rest = rest.subspan(1);
  launch::LaunchArgs parsed = launch::parse_launch_args(rest, cwd);
  std::string target = focused_window_label(state, [&](const std::string& l) { return app.window(l) != nullptr; });
  app.emit_to(target, "open-args", launch::launch_args_json(parsed));
  if (!app.window(target)) return;
  (void)app.unminimize(target);
  (void)app.show(target);
  (void)app.focus(target);
}

// How long the windows have to write their state and close after a signal before the program
// ends without them.
constexpr unsigned kSignalGraceSeconds = 10;

// SIGTERM (a logout), SIGHUP and SIGINT end the program as its Exit does: every window is asked
// as the tray's Exit asks it (its hot-exit state written, then closed), and the exit then ends
// every child with its group. Windows that have not closed in time, or a second signal, end
// the program at once, through the same exit.
struct QuitOnSignal {
  framework::Application* app = nullptr;
  bool asked = false;
};

gboolean on_quit_signal(gpointer data) {
  auto* q = static_cast<QuitOnSignal*>(data);
  if (q->asked || q->app->window_labels().empty()) {
    q->app->quit();
    return G_SOURCE_CONTINUE;
  }
  q->asked = true;
  q->app->emit("tray-exit", nlohmann::json(nullptr));
  g_timeout_add_seconds(
      kSignalGraceSeconds,
      [](gpointer data) -> gboolean {
        static_cast<QuitOnSignal*>(data)->app->quit();
        return G_SOURCE_REMOVE;
      },
      q);
  return G_SOURCE_CONTINUE;
}

void quit_on_signals(framework::Application& app) {
  static QuitOnSignal q;  // as long as the main loop
  q.app = &app;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_quit_signal, &q);
}

}  // namespace

int run(int argc, char** argv, std::string_view pubkey) {
  // Before any thread: it may write the environment the web processes inherit.
  framework::choose_page_painting();
  // A write to a pipe whose reader has gone fails with EPIPE instead of ending the editor;
  // the children it starts get the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);

  if (auto status = launch::run_wait_launcher(args, launch::system_wait_launcher())) return *status;

  auto context = build_context(pubkey);
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", context.error().c_str());
    return 101;
  }
  if (!*context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", context->error().c_str());
    return 101;
  }

  if (auto status = desktop::run_association_switch(args)) return *status;
  desktop::load_fonts_early();

  framework::Options options;
  options.program_name = "kiv-code";  // the desktop entry's StartupWMClass
  std::vector<std::string> own_args;  // without the program path and the framework's flags
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") options.automation = true;
    else own_args.push_back(args[i]);
  }
#ifndef NDEBUG
  // A debug build loads the interface from the development server only when asked.
  if (const char* dev = std::getenv("KIV_ZOVA_DEV_SERVER"); dev && std::strcmp(dev, "1") == 0) options.dev_server = true;
#endif

  // Lives as long as the process: commands may still run on workers while it ends.
  auto* state = new ManagedState();
  auto* pool = new WorkerPool();
  auto* blocking = new WorkerPool(2, blocking_pool_bound(), std::chrono::seconds(30));
  auto* dispatcher = new Dispatcher(*pool, nullptr, blocking);
  for (const auto& table : command_tables(*state, own_args, pubkey)) dispatcher->add(table);

  if (auto dirs = resolve_app_dirs()) options.state_dir = dirs->data;

  framework::Application application(std::move(**context), options);
  dispatcher->set_application(&application);
  auto mcp_windows = std::make_shared<mcp::WindowSnapshot>();
  state->mcp.shared->host = mcp::application_host(application, state->focus, mcp_windows);
#ifndef NDEBUG
  // Driven tests shorten the MCP server's waits for a window.
  if (const char* cap = std::getenv("KIV_ZOVA_MCP_WAIT_MS")) state->mcp.shared->wait_cap = std::chrono::milliseconds(std::atoi(cap));
#endif
  application.set_invoke_handler(
      [dispatcher](framework::Call call, framework::Reply reply) { dispatcher->dispatch(std::move(call), std::move(reply)); });
  application.set_window_event_hook(
      [state, mcp_windows](framework::Application& app, const framework::WindowEvent& event) {
        mcp::note_window_event(*mcp_windows, app, event);
        on_window_event(*state, app, event);
      });
  application.set_second_launch_hook([state, &application](std::vector<std::string> args, std::string cwd) {
    on_second_launch(*state, application, std::move(args), std::move(cwd));
  });
  application.set_exit_hook([state](framework::Application&) { on_exit(*state); });
  bool setup_failed = false;
  state->sync.set_emitter([&application](std::string_view event, std::string payload) {
    application.emit(event, nlohmann::ordered_json::parse(payload));
  });
  application.set_ready_hook([state, &setup_failed](framework::Application& app) {
    arm_main_window_fallback(app);
    quit_on_signals(app);
    sync::start_sync_thread(state->sync);
    if (auto r = hand_out_data_folders(*state); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      setup_failed = true;
      app.quit();
    }
    // No install runs yet: whatever one left behind when the editor was killed goes now.
    if (auto packages = app::packages_dir()) core::packages::sweep_scratch(*packages);
  });

  // A restart starts the program again with these: an ordinary editor, not a driven one.
  std::vector<char*> restart_argv = {argv[0]};
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") != 0) restart_argv.push_back(argv[i]);
  restart_argv.push_back(nullptr);
  auto status = application.run(static_cast<int>(restart_argv.size() - 1), restart_argv.data());
  if (!status) {
    std::fprintf(stderr, "failed to start Kiv Zova: %s\n", status.error().c_str());
    return 101;
  }
  return setup_failed ? 1 : *status;
}

}  // namespace app
