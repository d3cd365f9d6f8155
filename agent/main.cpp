// The remote agent program: writes the greeting, reads one request frame from standard
// input, runs it and writes its replies to standard output, then exits. Closing standard
// input ends it at once, whatever it is doing.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "agent/handlers.h"
#include "base/io.h"
#include "base/utf8.h"
#include "large/remote/agent_protocol.h"

namespace {

constexpr int kExitProtocol = 2;
constexpr int kExitFailed = 1;
constexpr size_t kReadChunk = 1 << 20;

std::mutex output_lock;

// Any reply that cannot be written ends the program: the editor has gone.
void write_reply(const large::AgentReply& reply) {
  const std::vector<uint8_t> payload = large::encode_agent_reply(reply);
  if (payload.size() > large::kAgentMaxFrame) _exit(0);  // "message too large"
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + 4);
  large::append_agent_frame(frame, payload);
  std::lock_guard lock(output_lock);
  if (!base::write_all(STDOUT_FILENO, frame)) _exit(0);
}

// Reads up to `n` bytes, growing the buffer only as they arrive, so that a length announced
// without its bytes reserves nothing; answers how many came before the end.
large::IoResult<size_t> read_some(std::vector<uint8_t>& out, size_t n) {
  while (out.size() < n) {
    const size_t at = out.size();
    out.resize(std::min(n, at + kReadChunk));
    ssize_t got = ::read(STDIN_FILENO, out.data() + at, out.size() - at);
    if (got < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (got < 0) {
      out.resize(at);
      return large::last_os_fail();
    }
    out.resize(at + static_cast<size_t>(got));
    if (got == 0) break;
  }
  return out.size();
}

std::expected<large::AgentRequest, std::string> read_request() {
  std::vector<uint8_t> head;
  auto n = read_some(head, 4);
  if (!n) return std::unexpected(n.error().display());
  if (*n < 4) return std::unexpected("unexpected end of file");
  const uint32_t len = large::read_frame_length(head);
  if (len > large::kAgentMaxFrame) return std::unexpected("frame too large");
  std::vector<uint8_t> payload;
  auto m = read_some(payload, len);
  if (!m) return std::unexpected(m.error().display());
  if (*m < len) return std::unexpected("failed to fill whole buffer");
  auto request = large::decode_agent_request(payload);
  if (!request) return std::unexpected(request.error().text);
  return std::move(*request);
}

// The editor cancels by closing the channel: the end of standard input ends the process.
void watch_stdin() {
  uint8_t buf[512];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
  }
}

}  // namespace

int main(int argc, char**) {
  (void)argc;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string_view greeting = large::kAgentGreeting;
  if (!base::write_all(STDOUT_FILENO, base::as_bytes(greeting))) _exit(0);

  auto request = read_request();
  if (!request) {
    write_reply(large::wire::Failure{"agent.protocol", request.error()});
    _exit(kExitProtocol);
  }
  try {
    std::thread(watch_stdin).detach();
  } catch (const std::system_error&) {
    // Without the watcher the request still runs; only a cancel cannot stop it.
  }

  agent::Context context;
  if (const char* root = std::getenv("KIV_ZOVA_AGENT_ROOT")) context.root = root;
  context.send = write_reply;
  auto outcome = agent::handle_request(*request, context);
  if (!outcome) {
    write_reply(outcome.error());
    _exit(kExitFailed);
  }
  write_reply(large::wire::Done{});
  _exit(0);
}
