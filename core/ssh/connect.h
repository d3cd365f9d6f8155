// Connecting: the plan a connection's settings turn into, the client configuration,
// the transport (a TCP connection with its deadline, or a "direct-tcpip" channel through an
// already connected jump host), the key exchange with the host-key check before any
// authentication request, and the authentication itself. Knows nothing of the interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/connection.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/prompter.h"
#include "core/ssh/ssh_error.h"

namespace core::ssh {

struct ConnectPlan {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  bool agent = false;
  std::optional<std::string> key_path;  // already expanded
  std::optional<std::string> stored_password;
  std::optional<std::string> stored_passphrase;
  std::chrono::seconds keepalive{30};
  // Only the key file may log in: a refused key, no "publickey" or a "none" login fail.
  bool key_only = false;
};

// The time limits of an attempt; tests shorten them.
struct ConnectLimits {
  std::chrono::milliseconds transport{20'000};     // resolving and TCP, from the start
  std::chrono::milliseconds key_exchange{20'000};  // from the TCP connection
  std::chrono::milliseconds auth_reply{120'000};   // each authentication reply
  std::chrono::milliseconds jump_channel{20'000};  // the "direct-tcpip" channel's answer
};

struct AuthOutcome {
  std::optional<std::string> password;    // when the password (or a password prompt) logged in
  std::optional<std::string> passphrase;  // when the key file logged in and needed one
  bool agent = false;
};

struct Connected {
  std::shared_ptr<Connection> connection;
  std::string host_key_algorithm;
  std::string host_key;  // "SHA256:…" of the server's key
  AuthOutcome outcome;
};

// The default host-key list with the algorithms of the known keys first (RSA names all match
// an RSA key), each part in default order.
std::vector<std::string> ordered_host_key_algorithms(const std::vector<KnownKey>& known);

// Connects, checks the server key and authenticates. `jump` is an authenticated connection to
// reach the target through; the new connection keeps it alive.
std::expected<Connected, SshError> connect_ssh(const ConnectPlan& plan, const std::shared_ptr<Connection>& jump,
                                               Prompter& prompter, const KnownHostsFiles& known_hosts,
                                               const ConnectLimits& limits = {});

// Sends the disconnect (by application) and ends the connection; never fails.
void disconnect_session(Connection& connection);

}  // namespace core::ssh
