/*
 * Parses event targets, checks event names and decides which page listeners hear an event.
 * Listeners keeps its entries in the order they were added. For an emitted event, resolve()
 * applies two tests to each entry: reaches() asks whether the target names the listener's page,
 * and accepts() asks whether the listener's own filter admits that target. What passes both is
 * grouped by window, ready for delivery.
 */
#include "framework/events.h"

#include <algorithm>

namespace framework {

std::expected<EventTarget, std::string> EventTarget::from_json(const nlohmann::json& value) {
  if (value.is_null()) return EventTarget::any();
  if (value.is_string()) return EventTarget::any_label(value.get<std::string>());
  // The checks run in this order because indexing a const JSON object by a key it lacks is not
  // allowed.
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string())
    return std::unexpected(std::string("invalid event target"));
  const std::string kind = value["kind"];
  // Any returns before the label check, so it needs no label and one that is given is ignored.
  if (kind == "Any") return EventTarget::any();
  Kind k;
  if (kind == "AnyLabel")
    k = Kind::AnyLabel;
  else if (kind == "Window")
    k = Kind::Window;
  else if (kind == "Webview")
    k = Kind::Webview;
  else if (kind == "WebviewWindow")
    k = Kind::WebviewWindow;
  else
    return std::unexpected("unknown event target kind " + kind);
  if (!value.contains("label") || !value["label"].is_string())
    return std::unexpected("event target " + kind + " needs a label");
  return EventTarget{k, value["label"].get<std::string>()};
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

using Kind = EventTarget::Kind;

// Whether an event sent to `target` reaches the page of this window and web view.
bool reaches(const EventTarget& target, std::string_view window, std::string_view webview) {
  switch (target.kind) {
    case Kind::Any: return true;
    case Kind::AnyLabel: return target.label == window || target.label == webview;
    case Kind::Window: return target.label == window;
    case Kind::Webview: return target.label == webview;
    case Kind::WebviewWindow: return target.label == window && target.label == webview;
  }
  return false;
}

// Whether a listener that asked for `filter` hears an event sent to `target`.
bool accepts(const EventTarget& filter, const EventTarget& target) {
  // Any on either side matches whatever the other side is, so the labels are compared only when
  // both are specific.
  if (filter.kind == Kind::Any || target.kind == Kind::Any) return true;
  if (filter.label != target.label) return false;
  // With equal labels the kinds must still fit: a target of Window "main" is heard by filters of
  // Window or WebviewWindow "main", but not by one of Webview "main".
  switch (target.kind) {
    case Kind::AnyLabel:
    case Kind::WebviewWindow: return true;
    case Kind::Window: return filter.kind == Kind::Window || filter.kind == Kind::WebviewWindow;
    case Kind::Webview: return filter.kind == Kind::Webview || filter.kind == Kind::WebviewWindow;
    case Kind::Any: return true;
  }
  return false;
}

}  // namespace

std::uint64_t Listeners::add(std::string window, std::string webview, std::string event, EventTarget filter,
                             std::uint64_t handler) {
  // Ids start at 1 and are not handed out again after a removal, so a stale id cannot remove a
  // newer listener.
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, handler, std::move(window), std::move(webview), std::move(event), std::move(filter)});
  return id;
}

bool Listeners::remove(std::string_view window, std::string_view event, std::uint64_t id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    // The id alone is unique; window and event must match too, so a page cannot remove another
    // window's listener by its number.
    return l.id == id && l.window == window && l.event == event;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void Listeners::remove_window(std::string_view window) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

bool Listeners::has(std::string_view window, std::string_view event) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.window == window && l.event == event; });
}

std::vector<Listeners::Delivery> Listeners::resolve(std::string_view event, const EventTarget& target) const {
  std::vector<Delivery> out;
  for (const Listener& l : listeners_) {
    if (l.event != event || !reaches(target, l.window, l.webview) || !accepts(l.filter, target)) continue;
    // Joins listeners of one window even when others lie between them: main (id 1), side (id 2),
    // main (id 3) give main with ids 1 and 3, then side with id 2.
    auto d = std::find_if(out.begin(), out.end(), [&](const Delivery& x) { return x.window == l.window; });
    if (d == out.end()) {
      out.push_back(Delivery{l.window, {}});
      // push_back may move the elements, so the iterator is taken anew.
      d = out.end() - 1;
    }
    d->handlers.emplace_back(l.handler, l.id);
  }
  return out;
}

}  // namespace framework
