/*
 * Starts and stops the server, looks after its token and passes window answers back to waiting
 * calls. A start stops the old listener, loads the token, opens the port and only then records the
 * new server. The server record, the token and the pending replies each have their own mutex;
 * these are not recursive, so locks are held in small blocks and released before calling a
 * function that takes the same one.
 */
#include "app/mcp/mcp.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "app/mcp/server.h"

namespace app::mcp {

Mcp::~Mcp() { stop_mcp_server(*this); }

CommandError agent_error(std::string text) { return CommandError::with_text("agent", text); }

// getrandom may give fewer bytes than asked or be interrupted by a signal, so it is repeated until
// all n are there. Each byte becomes two digits, high half first: 0x3f gives "3f".
std::string random_hex_token(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(r);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The wait is cut down to whole seconds: 10000 ms reads as 10, 1500 ms as 1.
CommandError keyring_silent_error(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return CommandError("mcp.keyringSilent",
                      "the keyring (Secret Service) did not answer within " + std::to_string(seconds) +
                          " s; the MCP server keeps its token there",
                      std::to_string(seconds));
}

std::expected<void, CommandError> load_mcp_token(Mcp& mcp) {
  const auto wait = mcp.keyring_wait;
  std::string token;
  auto stored = mcp.keyring->lookup(std::string(kTokenEntry));
  if (!stored && stored.error() == kKeyringNoAnswer) return std::unexpected(keyring_silent_error(wait));
  if (stored && *stored && (*stored)->size() >= 32) {
    token = std::move(**stored);
  } else {
    // Any other failure to read (no keyring running, locked) makes a token for this run.
    token = random_hex_token(32);
    // Only a keyring that gives no answer fails the start. Any other store failure is ignored and
    // the token simply lasts for this run.
    if (!token.empty())
      if (auto kept = mcp.keyring->store(std::string(kTokenEntry), token); !kept && kept.error() == kKeyringNoAnswer)
        return std::unexpected(keyring_silent_error(wait));
  }
  // Reached only once a token is settled, so the early returns above leave the previous one in
  // force.
  std::lock_guard lock(mcp.shared->token_mutex);
  mcp.shared->token = std::move(token);
  return {};
}

// Does nothing when no server is running, so it can be called repeatedly.
void stop_mcp_server(Mcp& mcp) {
  std::lock_guard lock(mcp.server_mutex);
  if (mcp.server && mcp.server->listener) mcp.server->listener->stop();
  mcp.server.reset();
}

// Takes token_mutex while holding server_mutex. Code that needs both must keep that order, or two
// threads could block each other. When nothing runs, port is 0 and url stays empty, but the token
// is still filled in.
McpStatus mcp_status_info(Mcp& mcp) {
  McpStatus status;
  std::lock_guard lock(mcp.server_mutex);
  if (mcp.server) {
    status.running = true;
    status.port = mcp.server->port;
  }
  if (status.port != 0) status.url = "http://127.0.0.1:" + std::to_string(status.port) + "/mcp";
  status.token = mcp.shared->token_copy();
  return status;
}

nlohmann::ordered_json serialize_mcp_status(const McpStatus& status) {
  nlohmann::ordered_json j;
  j["running"] = status.running;
  j["port"] = status.port;
  j["url"] = status.url;
  j["token"] = status.token;
  return j;
}

McpStatus new_mcp_token(Mcp& mcp) {
  std::string token = random_hex_token(32);
  if (!token.empty()) mcp.keyring->set(std::string(kTokenEntry), token);
  {
    // The block ends before mcp_status_info, which locks token_mutex again through token_copy and
    // would otherwise deadlock. A running server needs no restart, because the handler copies the
    // token for each request.
    std::lock_guard lock(mcp.shared->token_mutex);
    mcp.shared->token = std::move(token);
  }
  return mcp_status_info(mcp);
}

std::expected<McpStatus, CommandError> start_mcp_server(Mcp& mcp, std::uint16_t port) {
  bool same = false;
  {
    std::lock_guard lock(mcp.server_mutex);
    same = mcp.server && mcp.server->port == port;
  }
  // Same port: the status as it is, without binding again or reading the keyring.
  if (same) return mcp_status_info(mcp);
  // The old server goes first, so a failure below leaves none running. Asking for port 0 always
  // comes through here, as the record holds the port really bound: after a start with 0 that got
  // 41000, asking for 41000 keeps the server and asking for 0 binds anew.
  stop_mcp_server(mcp);
  if (auto loaded = load_mcp_token(mcp); !loaded) return std::unexpected(loaded.error());
  auto listener = Listener::open(port);
  if (!listener) return std::unexpected(agent_error(listener.error()));
  (*listener)->start(mcp.shared);
  {
    std::lock_guard lock(mcp.server_mutex);
    // A start that ran meanwhile loses: dropping its record ends its accept loop.
    if (mcp.server && mcp.server->listener) mcp.server->listener->stop();
    mcp.server = RunningServer{*listener, (*listener)->port()};
  }
  return mcp_status_info(mcp);
}

namespace {

// Its end wakes the waiting call; a call already answered keeps its answer.
void settle(PendingReply& pending, nlohmann::json result) {
  try {
    pending.promise.set_value(std::move(result));
  } catch (const std::future_error&) {
  }
}

}  // namespace

void deliver_reply(McpShared& shared, std::uint64_t id, nlohmann::json result) {
  std::lock_guard lock(shared.pending_mutex);
  auto it = shared.pending_replies.find(id);
  if (it == shared.pending_replies.end()) return;
  // Taking the entry out under the lock means an id is answered once at most. The value is set
  // before this reference is dropped, so a wake from the PendingReply destructor finds the answer
  // ready.
  auto pending = std::move(it->second);
  shared.pending_replies.erase(it);
  settle(*pending, std::move(result));
}

// Matching entries are removed under the lock but settled after it is released, so the wakes from
// here don't run while pending_mutex is held. An answer arriving later finds its id gone and is
// dropped. The waiting call receives the text as an ordinary result of the form {"error": text}.
void fail_window_replies(McpShared& shared, const std::string& label, std::string_view text) {
  std::vector<std::shared_ptr<PendingReply>> failed;
  {
    std::lock_guard lock(shared.pending_mutex);
    for (auto it = shared.pending_replies.begin(); it != shared.pending_replies.end();) {
      if (it->second->label != label) {
        ++it;
        continue;
      }
      failed.push_back(std::move(it->second));
      it = shared.pending_replies.erase(it);
    }
  }
  for (auto& pending : failed) settle(*pending, nlohmann::json{{"error", std::string(text)}});
}

}  // namespace app::mcp
