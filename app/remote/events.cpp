/*
 * Builds the JSON events for a window's interface and delivers them to its sink. The builders use
 * ordered_json, which keeps insertion order, so the order of the assignments is the order the
 * interface receives. Delivery goes through emit_remote_event, which lets no exception out, so a
 * handler that has just changed a connection is not cut short.
 */
#include "app/remote/events.h"

namespace app::remote {

using ojson = nlohmann::ordered_json;

namespace {
ojson text_or_null(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }
}  // namespace

ojson status_event(std::string_view state, const std::optional<std::string>& message) {
  ojson e;
  e["kind"] = "status";
  e["state"] = std::string(state);
  e["message"] = text_or_null(message);
  return e;
}

ojson device_request_event(const std::string& request_id, const std::string& device_id,
                           const std::string& device_name, const std::string& zova,
                           const std::optional<std::string>& ip, const std::optional<std::string>& user_agent) {
  ojson e;
  e["kind"] = "deviceRequest";
  e["requestId"] = request_id;
  e["deviceId"] = device_id;
  e["deviceName"] = device_name;
  e["zova"] = zova;
  e["ip"] = text_or_null(ip);
  e["userAgent"] = text_or_null(user_agent);
  return e;
}

ojson device_joined_event(const std::string& device_id, const std::string& device_name) {
  ojson e;
  e["kind"] = "deviceJoined";
  e["deviceId"] = device_id;
  e["deviceName"] = device_name;
  return e;
}

ojson device_left_event(const std::string& device_id) {
  ojson e;
  e["kind"] = "deviceLeft";
  e["deviceId"] = device_id;
  return e;
}

ojson request_event(const std::string& device_id, const std::string& device_name, const ojson& body) {
  ojson e;
  e["kind"] = "request";
  e["deviceId"] = device_id;
  e["deviceName"] = device_name;
  // The opened request goes in whole, with its own members in the order they had.
  e["body"] = body;
  return e;
}

ojson hub_error_event(const std::string& zova, const std::string& message) {
  ojson e;
  e["kind"] = "hubError";
  e["zova"] = zova;
  e["message"] = message;
  return e;
}

void emit_remote_event(const EventSink& events, const ojson& event) {
  // Calling an empty std::function would throw; without a sink there is nothing to do.
  if (!events) return;
  try {
    events(event);
  } catch (...) {
    // The window is gone or cannot take it: dropped.
  }
}

}  // namespace app::remote
