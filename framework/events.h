// Named events between the program and its pages: event targets, and the registry of the
// listeners that pages hold, which decides who hears an emitted event.
// Knows nothing of GTK or of how events travel into a page.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

struct EventTarget {
  enum class Kind { Any, AnyLabel, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // empty for Any

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }

  // {"kind": "Any"} or {"kind": "AnyLabel"|"Window"|"Webview"|"WebviewWindow", "label": "..."};
  // a bare string is taken as AnyLabel of that label.
  static std::expected<EventTarget, std::string> from_json(const nlohmann::json& value);
  bool operator==(const EventTarget&) const = default;
};

// Event names are non-empty runs of letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// Names of the events the framework itself raises on a window's page.
namespace window_events {
inline constexpr std::string_view kResized = "kiv://resized";
inline constexpr std::string_view kMoved = "kiv://moved";
inline constexpr std::string_view kCloseRequested = "kiv://close-requested";
// Sent by a page that handled a close request and keeps its window.
inline constexpr std::string_view kCloseKept = "kiv://close-kept";
inline constexpr std::string_view kDestroyed = "kiv://destroyed";
inline constexpr std::string_view kFocus = "kiv://focus";
inline constexpr std::string_view kBlur = "kiv://blur";
inline constexpr std::string_view kScaleChanged = "kiv://scale-change";
inline constexpr std::string_view kThemeChanged = "kiv://theme-changed";
inline constexpr std::string_view kDragEnter = "kiv://drag-enter";
inline constexpr std::string_view kDragOver = "kiv://drag-over";
inline constexpr std::string_view kDragDrop = "kiv://drag-drop";
inline constexpr std::string_view kDragLeave = "kiv://drag-leave";
}  // namespace window_events

// The listeners of all pages. A page lives in one window and one web view, which here carry
// the same label. Not thread-safe: the application touches it on the main thread only.
class Listeners {
 public:
  struct Listener {
    std::uint64_t id;       // the event id the page got back from listen
    std::uint64_t handler;  // the page's callback
    std::string window, webview;
    std::string event;
    EventTarget filter;
  };
  struct Delivery {
    std::string window;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> handlers;  // (handler, event id)
  };

  std::uint64_t add(std::string window, std::string webview, std::string event, EventTarget filter,
                    std::uint64_t handler);
  // Only the page that listens can stop its listener; false when nothing was removed.
  bool remove(std::string_view window, std::string_view event, std::uint64_t id);
  // Forgets every listener of a page that went away or loaded anew.
  void remove_window(std::string_view window);
  bool has(std::string_view window, std::string_view event) const;

  // Who hears `event` sent to `target`: the pages the target names (every page for Any),
  // and in each the listeners whose own target accepts it, grouped by window in order.
  std::vector<Delivery> resolve(std::string_view event, const EventTarget& target) const;

  std::size_t size() const { return listeners_.size(); }

 private:
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace framework
