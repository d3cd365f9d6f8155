// The application's side of the SSH sessions' events. Apart from the sessions state, so that
// a program that links only the window-free commands loads no window system.
#include "app/ssh/ssh.h"
#include "framework/application.h"

namespace app::ssh {

EventSink Ssh::sink(framework::Application* app) {
  // Under the lock, so that once shut down no event is being sent to an application that
  // is going away.
  if (events) {
    return [this, events = events](const std::optional<std::string>& label, std::string_view event,
                                   const nlohmann::ordered_json& payload) {
      std::lock_guard lock(emit_mutex_);
      return !shut_down_.load() && events(label, event, payload);
    };
  }
  return [this, app](const std::optional<std::string>& label, std::string_view event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(emit_mutex_);
    if (!app || shut_down_.load()) return false;
    if (label) {
      app->emit_to(*label, event, payload);
    } else {
      app->emit(event, payload);
    }
    return true;
  };
}

}  // namespace app::ssh
