// A local terminal: a child on a pseudo-terminal served by four threads of its own
// ("terminal-read", "terminal-flush", "terminal-wait", "terminal-write"). Ending it only
// sends signals and closes its input; the wait thread kills the child's group when a
// hang-up was not enough. Once released and ended it holds no thread and no descriptor,
// even when a background job still holds the terminal open.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/terminal/child_process.h"
#include "core/terminal/output_pump.h"
#include "core/terminal/shell_launch.h"
#include "core/terminal/terminal_handle.h"

namespace core::terminal {

inline constexpr std::chrono::milliseconds kKillGrace{250};

struct LocalTerminalOptions {
  SignalFn signal;             // kill(2) unless replaced
  PumpClock* clock = nullptr;  // the steady clock unless replaced
  std::chrono::milliseconds kill_grace = kKillGrace;
};

class LocalTerminal final : public TerminalHandle {
 public:
  struct Shared;
  explicit LocalTerminal(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~LocalTerminal() override;

  // Fails with "broken pipe" once the input is closed: by end(), or when no process holds
  // the terminal any more.
  std::expected<void, CommandError> write(std::string data) override;
  // Does nothing once the child has ended.
  std::expected<void, CommandError> resize(std::uint16_t cols, std::uint16_t rows) override;
  void ack(std::uint64_t bytes) override;
  // Closes the flow and the input, hangs the child's group up and has it killed after the
  // grace. Signals never reach a reaped child.
  void end() override;
  std::optional<std::uint32_t> pid() const override;
  void wait_ended(std::chrono::steady_clock::time_point deadline) override;

 private:
  std::shared_ptr<Shared> shared_;
};

// Starts `launch` and its four threads. Fails with the text of the failing step.
std::expected<std::shared_ptr<LocalTerminal>, std::string> spawn_local_pty(const ShellLaunch& launch, PumpSink sink,
                                                                           LocalTerminalOptions options = {});

}  // namespace core::terminal
