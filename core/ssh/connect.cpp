/*
 * Takes a plan from host name to logged-in session. connect_ssh first obtains a connected socket,
 * by TCP or as one end of a socket pair whose other end a JumpPump serves on the jump connection's
 * loop. A libssh session configured around that socket goes to a Connection, whose loop then runs
 * the key exchange and the reading of the server key as steps. The key check comes before
 * authentication, and a failed stage ends the attempt with its SshError. Recorded host keys serve
 * twice: to order the algorithms offered and to judge the key presented.
 */
#include "core/ssh/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/io_error.h"
#include "core/ssh/auth.h"
#include "core/ssh/host_key.h"

namespace core::ssh {

namespace {

// The order is the preference: the client's first name that the server also has wins, so ssh-rsa,
// which signs with SHA-1, comes last.
const std::vector<std::string> kHostKeyAlgorithms = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                     "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
// The key exchanges libssh 0.10 offers of ours (it has no mlkem768x25519 and no groups 15
// and 17); it adds its own extension markers.
constexpr const char* kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* kCiphers = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
// Used with the aes-ctr ciphers; chacha20-poly1305 and aes-gcm authenticate the data themselves.
constexpr const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
// "none" stands first, so data is compressed only for a server that does not offer "none".
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";
// "ssh-rsa" too, so that an RSA key signs with SHA-1 when the server names no SHA-2 hash.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,"
    "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
    "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,ssh-rsa-cert-v01@openssh.com";

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out.push_back(',');
    out += n;
  }
  return out;
}

// Resolves on a thread of its own, so that the deadline holds even for a resolver that hangs.
std::expected<std::vector<sockaddr_storage>, SshError> resolve(const std::string& host, std::uint16_t port,
                                                              Clock::time_point deadline) {
  auto literal = [&]() -> std::optional<sockaddr_storage> {
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      return ss;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      return ss;
    }
    return std::nullopt;
  }();
  if (literal) return std::vector<sockaddr_storage>{*literal};

  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<sockaddr_storage> addresses;
  };
  // Shared ownership, because on a timeout the caller leaves while the detached thread may still
  // be in getaddrinfo and will write its result later. For the same reason the thread copies host
  // and port instead of referring to them.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    std::vector<sockaddr_storage> found;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
      for (addrinfo* a = list; a; a = a->ai_next) {
        // An address larger than the storage would overrun it in the copy below.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        found.push_back(ss);
      }
      ::freeaddrinfo(list);
    }
    std::lock_guard lock(lookup->m);
    lookup->addresses = std::move(found);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->m);
  // The predicate also covers a lookup that finished before the wait began, whose notification
  // nobody heard. A failed lookup sets done as well, with an empty list, and so gets the next
  // line's error instead of a timeout.
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) return std::unexpected(SshError::connect("timed out"));
  if (lookup->addresses.empty()) return std::unexpected(SshError::connect("could not resolve to any address"));
  return std::move(lookup->addresses);
}

// A connected TCP socket to the first address that accepts, within the deadline.
std::expected<int, SshError> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto addresses = resolve(host, port, deadline);
  if (!addresses) return std::unexpected(addresses.error());
  // The result if the list yields no connection; otherwise the last address's failure replaces it.
  int last_error = ECONNREFUSED;
  for (const auto& address : *addresses) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait for it can be
    // bounded by poll.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    const socklen_t len = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), len);
    if (rc != 0 && errno == EINPROGRESS) {
      for (;;) {
        // Recomputed each time round, since a signal may cut poll short. The deadline covers the
        // whole list: once it passes, the attempt ends even if addresses remain. Less than a full
        // millisecond left truncates to 0 and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          ::close(fd);
          return std::unexpected(SshError::connect("timed out"));
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        int err = 0;
        socklen_t err_len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len);
        rc = err == 0 ? 0 : -1;
        // The connection's error arrives in err, not errno; storing it there lets the failure
        // branch below serve immediate and delayed failures alike.
        errno = err;
        break;
      }
    }
    if (rc != 0) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
  }
  return std::unexpected(SshError::connect(base::os_error_text(last_error)));
}

// Carries a "direct-tcpip" channel of the jump connection to one end of a socket pair, whose
// other end the target's session reads and writes. Each side buffers at most kLimit bytes.
class JumpPump : public Service {
 public:
  // Takes over the channel and the descriptor: finish() frees the one and closes the other.
  JumpPump(Connection& jump, ssh_channel channel, int fd) : jump_(jump), channel_(channel), fd_(fd) {}

  // Runs in each round of the jump's loop, so nothing here may block. False makes the loop drop
  // the service.
  bool serve(ssh_session) override {
    if (!channel_) return false;
    char buf[32768];
    // From the server to the target's session.
    while (to_fd_.size() < kLimit && !channel_eof_) {
      const int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
      if (n > 0) {
        to_fd_.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Zero bytes alone only mean that nothing has come yet; a negative result or the channel's
      // end of file stops further reads.
      if (n < 0 || ssh_channel_is_eof(channel_)) channel_eof_ = true;
      break;
    }
    while (!to_fd_.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
      // process.
      const ssize_t n = ::send(fd_, to_fd_.data(), to_fd_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        to_fd_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      return finish();
    }
    // The end of file counts only after the buffered bytes are delivered, or the target's last
    // data would be lost.
    if (channel_eof_ && to_fd_.empty()) return finish();
    // From the target's session to the server, within the channel's window.
    while (to_channel_.size() < kLimit && !fd_eof_) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        to_channel_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) fd_eof_ = true;
      break;
    }
    while (!to_channel_.empty()) {
      const std::uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0) break;
      // With 50000 bytes buffered and a window of 10000, the inner minimum gives 32768 and the
      // outer one 10000. What remains waits for the server to widen the window.
      const std::uint32_t len = std::min<std::uint32_t>(window, static_cast<std::uint32_t>(std::min<size_t>(to_channel_.size(), 32768)));
      const int n = ssh_channel_write(channel_, to_channel_.data(), len);
      if (n < 0) return finish();
      if (n == 0) break;
      to_channel_.erase(0, static_cast<size_t>(n));
    }
    if (fd_eof_ && to_channel_.empty()) return finish();
    short events = POLLIN;
    if (!to_fd_.empty()) events |= POLLOUT;
    // With a full buffer nothing is read from the socket, so watching for input would wake the
    // loop again and again over the same waiting bytes.
    if (to_channel_.size() >= kLimit) events &= ~POLLIN;
    if (events != watched_) {
      jump_.watch_fd(fd_, events);
      watched_ = events;
    }
    return true;
  }

  // Called when the jump connection ends. It may follow an earlier finish(), which leaves nothing
  // to release a second time.
  void ended(const SshError&) override { finish(); }

 private:
  // Tested before a read, not after: a buffer one byte short of 1048576 can still take a full read
  // of 32768 bytes.
  static constexpr size_t kLimit = 1 << 20;

  // Stops the watch before closing, so that the loop never polls a closed descriptor or one whose
  // number has been reused. Returns false so that serve() can pass it straight on.
  bool finish() {
    if (watched_) jump_.watch_fd(fd_, 0);
    watched_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (channel_) {
      if (ssh_channel_is_open(channel_)) {
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
      }
      ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    return false;
  }

  Connection& jump_;
  ssh_channel channel_;
  int fd_;
  std::string to_fd_, to_channel_;
  bool channel_eof_ = false, fd_eof_ = false;
  // The events last registered with the loop, 0 for none; the registration is renewed only when
  // they change.
  short watched_ = 0;
};

// Opens the channel to the target through the jump and answers the target's end of the pair.
std::expected<int, SshError> jump_connect(Connection& jump, const std::string& host, std::uint16_t port,
                                         Clock::time_point deadline) {
  // Lives outside the step because the step is called again after each SSH_AGAIN and must go on
  // with the same channel.
  ssh_channel channel = nullptr;
  auto opened = jump.run<ssh_channel>(
      [&channel, host, port](ssh_session s) -> std::optional<std::expected<ssh_channel, SshError>> {
        if (!channel) channel = ssh_channel_new(s);
        if (!channel) return std::unexpected(ssh_error_from_library(s));
        const int rc = ssh_channel_open_forward(channel, host.c_str(), port, "127.0.0.1", 0);
        if (rc == SSH_AGAIN) return std::nullopt;
        if (rc != SSH_OK) {
          SshError e = SshError::connect(ssh_get_error(s));
          ssh_channel_free(channel);
          // Cleared so that the failure branch below does not free it a second time.
          channel = nullptr;
          return std::unexpected(e);
        }
        return channel;
      },
      deadline);
  if (!opened) {
    // A channel still opening when the time ran out goes with the next round.
    if (channel) jump.post([channel](ssh_session) { ssh_channel_free(channel); });
    return std::unexpected(opened.error());
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    const int err = errno;
    // Posted because the jump's session belongs to its loop thread, and freeing a channel touches
    // that session.
    jump.post([ch = *opened](ssh_session) { ssh_channel_free(ch); });
    return std::unexpected(SshError::connect(base::os_error_text(err)));
  }
  ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  // The pump owns pair[1] and the channel from here; pair[0] is the caller's, to be used like a
  // TCP socket.
  jump.add_service(std::make_shared<JumpPump>(jump, *opened, pair[1]));
  return pair[0];
}

// Null if libssh cannot make a session; the descriptor is then still the caller's to close.
ssh_session configured_session(const ConnectPlan& plan, int fd, const std::vector<std::string>& host_keys) {
  ssh_session s = ssh_new();
  if (!s) return nullptr;
  int off = 0;
  // Keeps libssh from reading the user's and the system's ssh configuration, which could override
  // the plan.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(s, SSH_OPTIONS_HOST, plan.host.c_str());
  // The option is read through a pointer to unsigned int, so the 16-bit port needs a wider copy.
  const unsigned int port = plan.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, plan.user.c_str());
  // libssh must neither read nor order by known-hosts files of its own: ours decide.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, join(host_keys).c_str());
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs);
  ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs);
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, kCompression);
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, kCompression);
  ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes);
  // New keys after 1 GiB (1073741824 bytes) or, below, after 3600 seconds.
  const std::uint64_t rekey_data = 1ull << 30;
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data);
  const std::uint32_t rekey_time = 3600;
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time);
  socket_t sock = fd;
  // With a descriptor set, ssh_connect uses this socket and does not resolve or dial the host
  // itself.
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  return s;
}

// Both fields come from the key the server presented: the algorithm is read out of the blob.
struct ServerKey {
  std::string algorithm;
  Blob blob;
};

std::expected<ServerKey, SshError> server_key(Connection& c) {
  return c.run<ServerKey>([](ssh_session s) -> std::optional<std::expected<ServerKey, SshError>> {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return std::unexpected(ssh_error_from_library(s));
    char* b64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &b64);
    // Freed before the result is looked at, so that the error returns below do not leak it; b64 is
    // treated the same way.
    ssh_key_free(key);
    if (rc != SSH_OK || !b64) return std::unexpected(SshError::ssh("the server key cannot be read"));
    auto blob = base64_decode_strict(b64);
    ssh_string_free_char(b64);
    if (!blob) return std::unexpected(SshError::ssh("the server key cannot be read"));
    auto algorithm = blob_algorithm(*blob);
    if (!algorithm) return std::unexpected(SshError::ssh("the server key cannot be read"));
    return ServerKey{std::move(*algorithm), std::move(*blob)};
  });
}

// The handler's check: a recorded key that equals the presented one passes silently, other
// recorded keys refuse it as changed, an unknown host is put to the user.
std::expected<void, SshError> verify_server_key(Connection& c, const ConnectPlan& plan, const ServerKey& key,
                                                Prompter& prompter, const KnownHostsFiles& files) {
  const std::string fingerprint = fingerprint_sha256(key.blob);
  const auto known = find_known_host_keys(files, plan.host, plan.port);
  // One match among several recorded keys is enough; the refusal below needs at least one record
  // and no match.
  for (const auto& k : known)
    if (k.blob == key.blob) return {};
  if (!known.empty()) return std::unexpected(SshError::key_changed(key.algorithm, fingerprint));
  const HostKeyDecision decision = prompter.ask_host_key(plan.host, plan.port, key.algorithm, fingerprint, c.interrupt());
  // The connection may have ended while the user was deciding; an answer given then is dropped and
  // nothing is recorded.
  if (!c.open()) return std::unexpected(c.end_error());
  switch (decision) {
    case HostKeyDecision::AcceptOnce: return {};
    // The result of writing the record is ignored: if it fails, this login still goes on.
    case HostKeyDecision::AcceptAndRemember:
      (void)append_known_host(files.app, plan.host, plan.port, key.algorithm, key.blob);
      return {};
    case HostKeyDecision::Refuse: break;
  }
  return std::unexpected(SshError::key_rejected());
}

}  // namespace

// Puts recorded algorithms first so that a server with several keys presents the one on record;
// another would be refused as changed. A recorded ssh-rsa key gives rsa-sha2-512, rsa-sha2-256,
// ssh-rsa, then ssh-ed25519 and the ecdsa names. With nothing recorded the default order stands.
std::vector<std::string> ordered_host_key_algorithms(const std::vector<KnownKey>& known) {
  auto matches = [&](const std::string& algorithm) {
    return std::any_of(known.begin(), known.end(), [&](const KnownKey& k) {
      return k.algorithm == algorithm || (is_rsa_algorithm(k.algorithm) && is_rsa_algorithm(algorithm));
    });
  };
  std::vector<std::string> first, rest;
  for (const auto& a : kHostKeyAlgorithms) (matches(a) ? first : rest).push_back(a);
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::expected<Connected, SshError> connect_ssh(const ConnectPlan& plan, const std::shared_ptr<Connection>& jump,
                                               Prompter& prompter, const KnownHostsFiles& known_hosts,
                                               const ConnectLimits& limits) {
  const auto started = Clock::now();
  // A NUL would cut the name short: the connection would go to, or log in as, another one.
  const auto has_control = [](const std::string& t) {
    // The cast keeps UTF-8 names valid: where char is signed, byte 0xC3 is -61 and would pass for
    // a control character, but as unsigned it is 195.
    return std::any_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
  };
  if (plan.host.empty() || has_control(plan.host)) return std::unexpected(SshError::connect("invalid host name"));
  if (plan.user.find('\0') != std::string::npos) return std::unexpected(SshError::connect("invalid user name"));
  const auto host_keys = ordered_host_key_algorithms(find_known_host_keys(known_hosts, plan.host, plan.port));

  auto fd = jump ? jump_connect(*jump, plan.host, plan.port, started + limits.jump_channel)
                 : tcp_connect(plan.host, plan.port, started + limits.transport);
  if (!fd) return std::unexpected(fd.error());
  ssh_session s = configured_session(plan, *fd, host_keys);
  if (!s) {
    ::close(*fd);
    return std::unexpected(SshError::ssh("cannot make a session"));
  }
  // The Connection owns the session from here, and its destructor frees it on each early return
  // below.
  auto connection = std::make_shared<Connection>(s, plan.keepalive);
  // The target's traffic runs through the jump's loop, so the jump must live as long as this
  // connection.
  connection->keep = jump;

  // The key exchange has its own limit from this point: after 5 seconds of TCP setup the default
  // still allows it 20 more.
  const auto tcp_done = Clock::now();
  auto kex = connection->run<bool>(
      [](ssh_session s) -> std::optional<std::expected<bool, SshError>> {
        const int rc = ssh_connect(s);
        if (rc == SSH_AGAIN) return std::nullopt;
        if (rc != SSH_OK) return std::unexpected(ssh_error_from_library(s));
        return true;
      },
      tcp_done + limits.key_exchange);
  if (!kex) return std::unexpected(kex.error());

  auto key = server_key(*connection);
  if (!key) return std::unexpected(key.error());
  // Must stay ahead of run_authentication, or a password could go to a server whose key nobody has
  // accepted.
  if (auto v = verify_server_key(*connection, plan, *key, prompter, known_hosts); !v) return std::unexpected(v.error());

  auto outcome = run_authentication(*connection, plan, prompter, limits);
  if (!outcome) return std::unexpected(outcome.error());
  return Connected{std::move(connection), key->algorithm, fingerprint_sha256(key->blob), std::move(*outcome)};
}

// Waits until the connection's loop has ended, except when called on the loop's own thread; a
// connection already ended returns at once.
void disconnect_session(Connection& connection) { connection.disconnect(); }

}  // namespace core::ssh
