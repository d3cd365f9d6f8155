// What the executor seals: events for the paired devices (counted per session key), the
// re-key that rotates the session key, the hub's control messages and the devices' sealed
// requests, opened and checked against the session's devices, key id, expiry and replays.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/remote/events.h"
#include "app/remote/remote.h"

namespace app::remote {

// After this many events one session key is replaced.
inline constexpr std::uint64_t kRotateAfter = 16777215;

// The sealed event frame, `sealed` counted; none when the session key is not 32 bytes.
std::optional<std::string> seal_executor_event(Connection& connection, const nlohmann::json& event);
// A new session key under the next key id, wrapped for every device that can be served; the
// re-key frame is queued. Nothing happens when the executor key is unusable.
void send_rekey(Connection& connection);

// Handles one control message of the hub (the caller found no string `type`).
void handle_control_message(const nlohmann::json& message, const std::string& label, Shared& shared,
                            const EventSink& events);
// Handles one sealed device request; the sealed refusal to send back, or none.
std::optional<std::string> handle_device_request(const nlohmann::json& message, const std::string& label,
                                                 Shared& shared, const EventSink& events);

// The member as text when `value` is an object and the member a string, else "".
std::string json_str_field(const nlohmann::json& value, std::string_view name);
// "YYYY-MM-DDTHH:MM:SS[.fff]Z" as milliseconds since the epoch, or none.
std::optional<std::uint64_t> parse_utc_millis(std::string_view text);
std::uint64_t unix_time_millis();

}  // namespace app::remote
