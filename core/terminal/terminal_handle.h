// What the terminal registry holds of a running terminal, local or over SSH: the four
// operations its commands perform on it. Knows nothing of the registry or the interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/command_error.h"

namespace core::terminal {

// Bytes sent to the view and not yet acknowledged beyond which a terminal stops reading. The
// view acknowledges in steps of a quarter of this; with 1 MiB its emulator waited for data in
// a fast stream, since a round trip from an acknowledgement to the next batch outlasted it.
inline constexpr std::uint64_t kMaxInFlight = 4 * 1'048'576;

// The one message a terminal sends on its events channel, after its last output:
// {"type":"exit","zova":N}, or with null when there is no exit code.
inline std::string exit_message(std::optional<int> code) {
  return std::string(R"({"type":"exit","zova":)") + (code ? std::to_string(*code) : "null") + "}";
}

class TerminalHandle {
 public:
  // Releasing the last reference ends the terminal (its end operation runs once more).
  virtual ~TerminalHandle() = default;

  // Queues `data` as input; never waits for the child or the network.
  virtual std::expected<void, CommandError> write(std::string data) = 0;
  virtual std::expected<void, CommandError> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // The view has shown `bytes` more bytes of output.
  virtual void ack(std::uint64_t bytes) = 0;
  // Ends the terminal: only sends signals or queues a close, never waits.
  virtual void end() = 0;
  // The local child's process id; none for SSH.
  virtual std::optional<std::uint32_t> pid() const = 0;
  // Waits until the terminal's process or channel is gone, at most until `deadline`.
  virtual void wait_ended(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

}  // namespace core::terminal
