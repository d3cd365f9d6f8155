// Keeping the computer from going to sleep by itself: an idle inhibition asked of the desktop
// portal on the session bus (org.freedesktop.portal.Inhibit), held while wanted and closed when
// not. Main thread only; the calls never block it: each answer comes back on the main loop.
#pragma once

#include <gio/gio.h>

#include <string>

namespace app::desktop {

class IdleInhibit {
 public:
  IdleInhibit() = default;
  ~IdleInhibit();
  IdleInhibit(const IdleInhibit&) = delete;
  IdleInhibit& operator=(const IdleInhibit&) = delete;

  // Holds the inhibition (asked once, with `reason` for the desktop to show) or releases it.
  void want(bool on, const std::string& reason);
  // Whether the portal granted one that is held now.
  bool held() const { return !handle_.empty(); }

 private:
  struct Ask;
  void ask(const std::string& reason);
  void release();

  GDBusConnection* bus();

  // Held while this lives: the bus connection is shared, and closing it would end the requests.
  GDBusConnection* bus_ = nullptr;
  bool wanted_ = false;
  Ask* asking_ = nullptr;  // the call on its way, if any
  std::string handle_;     // the portal's request object while held
};

}  // namespace app::desktop
