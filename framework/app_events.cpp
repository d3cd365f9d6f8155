// What happens between the application, its windows and their pages: work posted to the
// main loop, events emitted to pages, and the events windows report, which go to the
// program's hook and then to the window's page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "framework/app_assets.h"
#include "framework/application.h"
#include "framework/file_drop.h"
#include "framework/launch_guard.h"
#include "framework/outbox.h"
#include "framework/page_failed.h"

namespace framework {

namespace {

// Times a window's page that died is loaded again while no load of it finishes.
constexpr int kPageReloads = 3;

using base::dump_json;

}  // namespace

void Application::post(std::function<void()> fn) {
  bool schedule;
  {
    std::lock_guard lock(posts_mutex_);
    posts_.push_back(std::move(fn));
    schedule = !std::exchange(posts_scheduled_, true);
  }
  if (!schedule) return;
  // The main loop may outlive the application: the drain asks whether it is still there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<Application*>*>(data)->lock()) (*self)->drain_posts();
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Application*>(alive_), [](gpointer data) { delete static_cast<std::weak_ptr<Application*>*>(data); });
}

void Application::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  struct Later {
    std::weak_ptr<Application*> app;
    std::function<void()> fn;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (later->app.lock()) later->fn();
        return G_SOURCE_REMOVE;
      },
      new Later{alive_, std::move(fn)}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void Application::drain_posts() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posts_mutex_);
    batch.swap(posts_);
    posts_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
}

void Application::emit_text(std::string_view event, std::optional<std::string> label, std::string payload_json) {
  EventTarget target = label ? EventTarget::any_label(std::move(*label)) : EventTarget::any();
  if (g_main_context_is_owner(g_main_context_default())) {
    emit_now(event, target, std::move(payload_json));
    return;
  }
  // It waited for its turn of the loop already: it goes into the page in the same turn.
  post([this, event = std::string(event), target = std::move(target), payload = std::move(payload_json)]() mutable {
    emit_now(event, target, std::move(payload), true);
  });
}

void Application::emit(std::string_view event, const nlohmann::json& payload) { emit_text(event, {}, dump_json(payload)); }
void Application::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_text(event, {}, dump_json(payload));
}
void Application::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_text(event, std::string(label), dump_json(payload));
}
void Application::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  emit_text(event, std::string(label), dump_json(payload));
}

void Application::emit_now(std::string_view event, const EventTarget& target, std::string payload_json, bool flush) {
  if (!valid_event_name(event)) return;
  std::string name = nlohmann::json(std::string(event)).dump();
  auto deliveries = listeners_.resolve(event, target);
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    Window* w = window(deliveries[i].window);
    if (!w) continue;
    // The last page takes the texts themselves.
    const bool last = i + 1 == deliveries.size();
    w->outbox()->event(last ? std::move(name) : name, last ? std::move(payload_json) : payload_json,
                       std::move(deliveries[i].handlers));
    if (flush) w->outbox()->flush();
  }
}

void Application::second_launch(std::vector<std::string> args, std::string cwd) {
  // Lets the end-to-end tests see the hand-over without a program behind it.
  if (options_.automation) emit("automation:second-launch", nlohmann::json{{"args", args}, {"cwd", cwd}});
  if (second_launch_) second_launch_(std::move(args), std::move(cwd));
}

void Application::on_window_event(Window& window, WindowEvent event) {
  namespace we = window_events;
  const std::string label = window.label();
  std::optional<std::pair<std::string_view, nlohmann::json>> page;
  switch (event.kind) {
    case WindowEvent::Kind::Focused: page.emplace(we::kFocus, nullptr); break;
    case WindowEvent::Kind::Blurred: page.emplace(we::kBlur, nullptr); break;
    case WindowEvent::Kind::Resized:
      page.emplace(we::kResized, nlohmann::json{{"width", event.size.width}, {"height", event.size.height}});
      break;
    case WindowEvent::Kind::Moved:
      page.emplace(we::kMoved, nlohmann::json{{"x", event.position.x}, {"y", event.position.y}});
      break;
    case WindowEvent::Kind::ScaleFactorChanged:
      page.emplace(we::kScaleChanged,
                   nlohmann::json{{"scaleFactor", event.scale_factor},
                                  {"size", {{"width", event.size.width}, {"height", event.size.height}}}});
      break;
    case WindowEvent::Kind::ThemeChanged: page.emplace(we::kThemeChanged, event.dark ? "dark" : "light"); break;
    default: break;
  }
  if (window_hook_) window_hook_(*this, event);
  // The hook may have closed the window.
  if (page && this->window(label)) emit_now(page->first, EventTarget::window(label), dump_json(page->second));
}

bool Application::on_close_request(Window& window) {
  const std::string label = window.label();
  if (window_hook_) window_hook_(*this, WindowEvent(WindowEvent::Kind::CloseRequested, label));
  if (!this->window(label)) return true;
  auto& life = window.page_life();
  // A page being loaded again gets the request once it listens again.
  if (life.down) {
    life.close_asked = true;
    return true;
  }
  // A page that listens decides, and destroys the window itself unless it keeps it.
  if (!listeners_.has(label, window_events::kCloseRequested)) return false;
  // Kept until the page settles it: a page that dies first gets it again when it is back.
  life.close_asked = true;
  emit_now(window_events::kCloseRequested, EventTarget::window(label), "null");
  return true;
}

void Application::on_page_listens(Window& window, std::string_view event) {
  if (event != window_events::kCloseRequested) return;
  auto& life = window.page_life();
  if (!std::exchange(life.down, false) || !life.close_asked) return;
  std::fprintf(stderr, "the page of window %s is back; it gets the close asked while it was gone\n", window.label().c_str());
  emit_now(window_events::kCloseRequested, EventTarget::window(window.label()), "null");
}

void Application::on_close_kept(Window& window) { window.page_life().close_asked = false; }

void Application::on_window_destroyed(Window& window) {
  const std::string label = window.label();
  listeners_.remove_window(label);
  windows_.erase(label);
  if (window_hook_) window_hook_(*this, WindowEvent(WindowEvent::Kind::Destroyed, label));
  if (windows_.empty()) {
    release_hold();
    // The program ends with its last window, also while a death's loop runs.
    end_launch_waits();
  }
}

void Application::on_page_committed(Window& window) {
  window.page_life().committed = true;
  listeners_.remove_window(window.label());
  window.outbox()->new_page();
}

void Application::on_page_gone(Window& window, bool crashed, const char* why) {
  // Nothing is left to listen, and no batch waits on the page.
  listeners_.remove_window(window.label());
  window.outbox()->new_page();
  auto& life = window.page_life();
  life.down = false;
  life.up = false;
  // What the page asked for went with it, and what was asked of it will not be answered.
  if (life.kept_quick) keep_page_quick(window, false);
  if (window_hook_) window_hook_(*this, WindowEvent(WindowEvent::Kind::PageGone, window.label()));
  if (!crashed) return;
  // A page that dies again before it comes up would never stop coming back; one that came up
  // is loaded again however often it dies.
  if (life.deaths_since_up >= kPageReloads) {
    std::fprintf(stderr, "the page of window %s ended again before it came up (%s); it is not loaded again\n",
                 window.label().c_str(), why);
    // With no page to ask, a close asked meanwhile closes the window.
    if (life.close_asked) {
      window.close();
      return;
    }
    // The window says so in widgets of its own: a page would need the web process that keeps dying.
    auto texts = page_failed_texts(context_.assets ? &context_.assets->files : nullptr, life.deaths_since_up + 1);
    window.set_title(texts.title);
    window.show_instead_of_page(page_failed_view(texts));
    window.show();
    return;
  }
  ++life.deaths_since_up;
  life.down = true;
  std::fprintf(stderr, "the page of window %s ended (%s); loading it again\n", window.label().c_str(), why);
  if (std::exchange(life.committed, false) || life.uri.empty())
    webkit_web_view_reload(window.view());
  else
    webkit_web_view_load_uri(window.view(), life.uri.c_str());
}

void Application::on_launch_death() {
  // WebKit does not say whose process it was: it is one of the pages still starting, whose launch
  // now never ends; ending their processes gets each a "terminated" and so a new start.
  for (const auto& label : window_labels()) {
    Window* w = window(label);
    if (!w || w->page_life().up) continue;
    w->page_life().died_starting = true;
    webkit_web_view_terminate_web_process(w->view());
  }
}

void Application::on_file_drop(Window& window, DropEvent event) {
  namespace we = window_events;
  const std::string label = window.label();
  nlohmann::json position = {{"x", event.x}, {"y", event.y}};
  switch (event.kind) {
    case DropEvent::Kind::Enter:
      emit_now(we::kDragEnter, EventTarget::webview(label), dump_json(nlohmann::json{{"paths", event.paths}, {"position", position}}));
      break;
    case DropEvent::Kind::Over:
      emit_now(we::kDragOver, EventTarget::webview(label), dump_json(nlohmann::json{{"position", position}}));
      break;
    case DropEvent::Kind::Drop: {
      WindowEvent e{WindowEvent::Kind::FilesDropped, label};
      e.paths = event.paths;
      e.position = {event.x, event.y};
      if (window_hook_) window_hook_(*this, e);
      if (this->window(label))
        emit_now(we::kDragDrop, EventTarget::webview(label),
                 dump_json(nlohmann::json{{"paths", event.paths}, {"position", position}}));
      break;
    }
    case DropEvent::Kind::Leave: emit_now(we::kDragLeave, EventTarget::webview(label), "null"); break;
  }
}

void Application::on_script_dialog(Window& window) {
  if (auto refusal = access_.check("plugin:dialog|message", window.label(), window.label(), true))
    std::fprintf(stderr, "%s\n", refusal->c_str());
}

}  // namespace framework
