/*
 * Writes and reads clipboard text by sending the GTK calls to the main loop and blocking the
 * calling thread until an answer comes back. Both public methods take the mutex, get the cached
 * GtkClipboard from connection() and hand a job to on_main_loop, whose promise carries the value
 * across. The mutex is held through the whole wait, so a second caller waits for the first to
 * finish.
 */
#include "framework/clipboard.h"

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>

namespace framework {

namespace {

// Runs `job` on the main loop, where GTK lives, and waits for its value.
template <typename T>
T on_main_loop(std::function<void(std::function<void(T)>)> job) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  struct Call {
    std::function<void(std::function<void(T)>)> job;
    std::shared_ptr<std::promise<T>> promise;
  };
  auto* call = new Call{std::move(job), promise};
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto answered = std::make_shared<bool>(false);
        auto promise = call->promise;
        call->job([promise, answered](T value) {
          // A promise throws when set twice, so a second answer is dropped here. If the text
          // arrives after 40 ms and the deadline is 500 ms, the timer's empty string ends at this
          // line.
          if (*answered) return;
          *answered = true;
          promise->set_value(std::move(value));
        });
        return G_SOURCE_REMOVE;
      },
      call);
  return future.get();
}

ClipboardError no_display() { return {ClipboardError::Kind::Unsupported, "no display"}; }

}  // namespace

void* Clipboard::connection() {
  // Only a found clipboard is kept. Without a display the pointer stays null, and the next call
  // asks again.
  if (!connection_) {
    connection_ = on_main_loop<GtkClipboard*>([](auto done) {
      GdkDisplay* display = gdk_display_get_default();
      done(display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr);
    });
  }
  return connection_;
}

std::expected<void, ClipboardError> Clipboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  auto* clip = static_cast<GtkClipboard*>(connection());
  if (!clip) return std::unexpected(no_display());
  on_main_loop<bool>([clip, text](auto done) {
    gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
    done(true);
  });
  return {};
}

std::expected<std::string, ClipboardError> Clipboard::text(std::chrono::milliseconds deadline) {
  std::lock_guard lock(mutex_);
  auto* clip = static_cast<GtkClipboard*>(connection());
  if (!clip) return std::unexpected(no_display());
  const auto ms = static_cast<guint>(deadline.count());
  return on_main_loop<std::string>([clip, ms](std::function<void(std::string)> done) {
    // The owner's answer or the deadline, whichever comes first; the later one finds
    // the read answered already.
    struct Pending {
      std::shared_ptr<std::function<void(std::string)>> done;
    };
    // Both callbacks share this one function, but each gets its own Pending to free when it runs.
    // The timer is not cancelled by an early answer, so its Pending lives until the deadline.
    auto once = std::make_shared<std::function<void(std::string)>>(std::move(done));
    gtk_clipboard_request_text(
        clip,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          (*p->done)(text && g_utf8_validate(text, -1, nullptr) ? std::string(text) : std::string());
        },
        new Pending{once});
    g_timeout_add(
        ms,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          (*p->done)(std::string());
          return G_SOURCE_REMOVE;
        },
        new Pending{once});
  });
}

}  // namespace framework
