#include "framework/launch_guard.h"

#include <glib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace framework {

namespace {

// Main thread only.
struct Guard {
  std::function<void()> died, ended;
  std::vector<GMainLoop*> waits;  // innermost last
  bool ending = false;
};

Guard& guard() {
  static Guard* g = new Guard();  // as long as the process
  return *g;
}

bool launch_death(GLogLevelFlags level, const char* format) {
  return (level & G_LOG_LEVEL_ERROR) && format && g_str_has_prefix(format, "readPIDFromPeer:") &&
         guard().died && g_main_context_is_owner(g_main_context_default());
}

// Runs the main loop in place of the launcher's callback, which never gets control back.
[[noreturn]] void wait_out(const char* format) {
  Guard& g = guard();
  std::fprintf(stderr, "a web process ended as it started (%s); its page is loaded again\n", format);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g.waits.push_back(loop);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        guard().died();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  if (!g.ending) g_main_loop_run(loop);
  if (g.ended) g.ended();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

void set_launch_guard(std::function<void()> died, std::function<void()> ended) {
  guard().died = std::move(died);
  guard().ended = std::move(ended);
}

void end_launch_waits() {
  Guard& g = guard();
  g.ending = true;
  if (!g.waits.empty()) g_main_loop_quit(g.waits.back());
}

}  // namespace framework

// GLib's own g_log is this forward to g_logv; the launcher's fatal error is the one exception.
extern "C" void g_log(const gchar* log_domain, GLogLevelFlags log_level, const gchar* format, ...) {
  if (framework::launch_death(log_level, format)) framework::wait_out(format);
  va_list args;
  va_start(args, format);
  g_logv(log_domain, log_level, format, args);
  va_end(args);
}
