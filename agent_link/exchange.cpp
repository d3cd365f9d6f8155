#include "agent_link/exchange.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"

namespace core::ssh {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kNoAnswer = "no agent answer";

// What the channel's end says when no final reply came.
std::string closed_message(const std::vector<uint8_t>& errors, std::optional<uint32_t> status) {
  const std::string lossy = base::utf8_lossy(base::as_chars(errors));
  const std::string text(base::trim_unicode_white_space(lossy));
  if (status && !text.empty()) return fmt::format("exit {}: {}", *status, text);
  if (status) return fmt::format("exit {}", *status);
  if (!text.empty()) return text;
  return "the channel closed";
}

// The reading side of one exchange.
class ReplyReader {
 public:
  explicit ReplyReader(const AgentReplyHandler& on_reply) : on_reply_(on_reply) {}

  [[nodiscard]] bool greeting_seen() const { return greeting_seen_; }

  // Takes a piece of standard output; answers the exchange's result once one is decided.
  std::optional<std::expected<void, AgentError>> take(std::span<const uint8_t> data) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    if (!greeting_seen_) {
      if (buffer_.size() < large::kAgentGreeting.size()) return std::nullopt;
      const auto greeting = base::as_bytes(large::kAgentGreeting);
      auto at = std::search(buffer_.begin(), buffer_.end(), greeting.begin(), greeting.end());
      if (at == buffer_.end()) {
        if (buffer_.size() >= kAgentNoiseLimit) return std::unexpected(AgentError::stopped(std::string(kNoAnswer)));
        return std::nullopt;
      }
      buffer_.erase(buffer_.begin(), at + static_cast<std::ptrdiff_t>(greeting.size()));
      greeting_seen_ = true;
    }
    size_t pos = 0;
    std::optional<std::expected<void, AgentError>> result;
    while (!result && buffer_.size() - pos >= 4) {
      const uint32_t n = large::read_frame_length(std::span(buffer_).subspan(pos, 4));
      if (n > kAgentReplyLimit) {
        result = std::unexpected(AgentError::stopped("message too large"));
        break;
      }
      if (buffer_.size() - pos - 4 < n) break;
      auto reply = large::decode_agent_message(std::span(buffer_).subspan(pos + 4, n));
      pos += 4 + size_t{n};
      if (!reply) {
        result = std::unexpected(AgentError::stopped(reply.error().text));
      } else if (std::holds_alternative<large::wire::Done>(*reply)) {
        result = std::expected<void, AgentError>{};
      } else if (auto* f = std::get_if<large::wire::Failure>(&*reply)) {
        result = std::unexpected(AgentError::remote(std::move(f->code), std::move(f->message)));
      } else if (auto handled = on_reply_(std::move(*reply)); !handled) {
        result = std::unexpected(AgentError::stopped(handled.error().display()));
      }
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return result;
  }

 private:
  const AgentReplyHandler& on_reply_;
  std::vector<uint8_t> buffer_;
  bool greeting_seen_ = false;
};

}  // namespace

std::string AgentError::display() const {
  switch (kind) {
    case Kind::Unavailable:
      return "agent unavailable: " + text;
    case Kind::Remote:
      return text + ": " + message;
    case Kind::Stopped:
      return "agent stopped: " + text;
    case Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

AgentError agent_error_from_io(const base::IoError& error) { return AgentError::stopped(error.display()); }

AgentError agent_error_from_ssh(std::string ssh_error_text) { return AgentError::unavailable(std::move(ssh_error_text)); }

base::IoError agent_error_into_io(const AgentError& error) {
  if (error.kind == AgentError::Kind::Cancelled) return base::IoError::make(base::IoErrorKind::Interrupted, "cancelled");
  return base::IoError::make(base::IoErrorKind::Other, error.display());
}

std::expected<void, AgentError> run_agent_request(const AgentHandle& agent, const large::AgentRequest& request,
                                                  const AgentReplyHandler& on_reply, const AgentCancelCheck& cancelled,
                                                  const ExchangeLimits& limits) {
  // Opening the channel, writing the request and the greeting share one time limit and one
  // cancel: a server that never opens the channel, or a command that never reads a frame
  // larger than the channel's window, holds nobody.
  const auto greeting_deadline = Clock::now() + limits.greeting;
  const auto stop_reason = [&]() -> std::optional<AgentError> {
    if (cancelled()) return AgentError::cancelled();
    if (Clock::now() >= greeting_deadline) return AgentError::stopped(std::string(kNoAnswer));
    return std::nullopt;
  };
  auto channel = agent.connection->open_exec_until(agent.command, [&] { return stop_reason().has_value(); }, kAgentPoll);
  if (!channel) {
    if (auto why = stop_reason()) return std::unexpected(*why);
    return std::unexpected(AgentError::stopped(channel.error()));
  }

  // The frame goes out right after the exec request; the agent reads exactly one, so the
  // channel's input stays open (closing it would cancel the agent).
  std::vector<uint8_t> frame;
  large::append_agent_frame(frame, large::encode_agent_message(request));
  if (auto q = (*channel)->queue(frame); !q) return std::unexpected(AgentError::stopped(q.error()));
  for (;;) {
    auto done = (*channel)->written(kAgentPoll);
    if (!done) return std::unexpected(AgentError::stopped(done.error()));
    if (*done) break;
    if (auto why = stop_reason()) {
      (*channel)->close();
      return std::unexpected(*why);
    }
  }

  ReplyReader reader(on_reply);
  std::vector<uint8_t> errors;
  std::optional<uint32_t> exit_status;
  std::optional<std::expected<void, AgentError>> result;
  while (!result) {
    auto wait = kAgentPoll;
    if (!reader.greeting_seen()) {
      // Rounded up: a wait cut to whole milliseconds below would give up before the limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(greeting_deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        result = std::unexpected(AgentError::stopped(std::string(kNoAnswer)));
        break;
      }
      wait = std::min(wait, left);
    }
    auto event = (*channel)->next(wait);
    if (!event) {
      if (cancelled()) result = std::unexpected(AgentError::cancelled());
      continue;
    }
    switch (event->kind) {
      case ChannelEvent::Kind::Output: {
        const bool had_greeting = reader.greeting_seen();
        result = reader.take(event->data);
        // Before the greeting only the time limit and the noise limit end the wait.
        if (!result && (had_greeting || reader.greeting_seen()) && cancelled())
          result = std::unexpected(AgentError::cancelled());
        break;
      }
      case ChannelEvent::Kind::Errors:
        if (errors.size() < kAgentErrorOutputCap) errors.insert(errors.end(), event->data.begin(), event->data.end());
        break;
      case ChannelEvent::Kind::ExitStatus:
        exit_status = event->exit_status;
        break;
      case ChannelEvent::Kind::ExecRefused:
        result = std::unexpected(AgentError::stopped(std::string(kNoAnswer)));
        break;
      case ChannelEvent::Kind::Closed:
        result = std::unexpected(AgentError::stopped(closed_message(errors, exit_status)));
        break;
    }
  }
  (*channel)->close();
  return *result;
}

}  // namespace core::ssh
