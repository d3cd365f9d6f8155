// A stream from the program into one page: the page creates the channel, passes it inside
// a command's arguments, and the program sends ordered messages and an end through it.
// Thread-safe; knows nothing of GTK.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/ipc.h"

namespace framework {

class Outbox;

// How a page writes a channel into a command's arguments.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

class Channel {
 public:
  // The channel that the calling page passed as `value` ("__CHANNEL__:<id>"), bound to
  // that page. Fails when `value` is not a channel.
  static std::expected<Channel, std::string> from_arg(const Call& call, const nlohmann::json& value);
  // For a page's outbox directly (the framework's own commands and tests).
  Channel(std::weak_ptr<Outbox> outbox, std::uint64_t page, std::uint32_t id);

  // Each message reaches the page once, in the order of the sends, from whatever thread.
  // False once the page is gone (closed or loaded anew) or the channel has ended: the
  // sender may stop.
  bool send(const nlohmann::json& message) const;
  bool send(const nlohmann::ordered_json& message) const;
  // A JSON text; refused (false) when it is not valid JSON.
  bool send_json_text(std::string json) const;
  // Bytes reach the page as a Uint8Array, never as JSON.
  bool send_bytes(std::vector<std::uint8_t> bytes) const;
  bool send_bytes(std::span<const std::uint8_t> bytes) const;
  // The explicit end; later sends are refused. The last copy of a channel that is
  // dropped without an end ends it.
  void end() const;

  bool open() const;
  std::uint32_t id() const;
  // Bytes sent to this channel's page and not yet taken by it, across all its channels:
  // a producer may wait while this is large.
  std::size_t backlog() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace framework
