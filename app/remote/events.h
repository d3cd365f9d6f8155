// The remote-control events a window's interface receives on the channel it gave
// `remote_start`: the hub connection's status, devices joining, leaving and asking to pair,
// the opened requests of paired devices and the hub's errors. `kind` first, then the members
// in a fixed order; absent optional texts are null.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace app::remote {

using EventSink = std::function<void(const nlohmann::ordered_json&)>;

nlohmann::ordered_json status_event(std::string_view state, const std::optional<std::string>& message);
nlohmann::ordered_json device_request_event(const std::string& request_id, const std::string& device_id,
                                            const std::string& device_name, const std::string& zova,
                                            const std::optional<std::string>& ip,
                                            const std::optional<std::string>& user_agent);
nlohmann::ordered_json device_joined_event(const std::string& device_id, const std::string& device_name);
nlohmann::ordered_json device_left_event(const std::string& device_id);
nlohmann::ordered_json request_event(const std::string& device_id, const std::string& device_name,
                                     const nlohmann::ordered_json& body);
nlohmann::ordered_json hub_error_event(const std::string& zova, const std::string& message);

// Sends one event; one the window can no longer take is dropped.
void emit_remote_event(const EventSink& events, const nlohmann::ordered_json& event);

}  // namespace app::remote
