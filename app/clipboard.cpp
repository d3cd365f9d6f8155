#include "app/clipboard.h"

#include <gtk/gtk.h>

#include "app/lib/state.h"

#include <chrono>
#include <future>
#include <memory>

namespace app::clipboard {

namespace {

// How long another program may take to hand over its text.
constexpr guint kReadDeadlineMs = 100;

CommandError copy_failed(const std::string& text) { return CommandError::with_text("copy.failed", text); }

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
          if (*answered) return;
          *answered = true;
          promise->set_value(std::move(value));
        });
        return G_SOURCE_REMOVE;
      },
      call);
  return future.get();
}

// Opens the connection on first use; nothing when there is no display.
GtkClipboard* connection(large::Clipboard& clipboard) {
  if (!clipboard.connection) {
    clipboard.connection = on_main_loop<GtkClipboard*>([](auto done) {
      GdkDisplay* display = gdk_display_get_default();
      done(display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr);
    });
  }
  return static_cast<GtkClipboard*>(clipboard.connection);
}

}  // namespace

std::expected<void, CommandError> set_text(large::Clipboard& clipboard, const std::string& text) {
  std::lock_guard lock(clipboard.mutex);
  GtkClipboard* clip = connection(clipboard);
  if (!clip) return std::unexpected(copy_failed("Unknown error while interacting with the clipboard: no display"));
  on_main_loop<bool>([clip, text](auto done) {
    gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
    done(true);
  });
  return {};
}

std::expected<std::string, CommandError> text(large::Clipboard& clipboard) {
  std::lock_guard lock(clipboard.mutex);
  GtkClipboard* clip = connection(clipboard);
  if (!clip) return std::unexpected(copy_failed("Unknown error while interacting with the clipboard: no display"));
  return on_main_loop<std::string>([clip](std::function<void(std::string)> done) {
    // The owner's answer or the deadline, whichever comes first; the later one finds
    // the read answered already.
    struct Pending {
      std::shared_ptr<std::function<void(std::string)>> done;
    };
    auto once = std::make_shared<std::function<void(std::string)>>(std::move(done));
    gtk_clipboard_request_text(
        clip,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          (*p->done)(text && g_utf8_validate(text, -1, nullptr) ? std::string(text) : std::string());
        },
        new Pending{once});
    g_timeout_add(
        kReadDeadlineMs,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          (*p->done)(std::string());
          return G_SOURCE_REMOVE;
        },
        new Pending{once});
  });
}

std::span<const Command> commands() {
  static const Command kTable[] = {
      {"clipboard_text", CommandKind::Async,
       [](CommandContext& c) -> Result {
         auto t = text(c.state.large_clipboard);
         if (!t) return std::unexpected(t.error());
         return nlohmann::ordered_json(*t);
       }},
      {"clipboard_set_text", CommandKind::Async,
       [](CommandContext& c) -> Result {
         auto t = c.args.required<std::string>("text");
         if (!t) return std::unexpected(t.error());
         auto r = set_text(c.state.large_clipboard, *t);
         if (!r) return std::unexpected(r.error());
         return null_result();
       }},
  };
  return kTable;
}

}  // namespace app::clipboard
