#include "core/ssh/sftp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <thread>

namespace core::ssh::sftp {

SshError status_error(std::uint32_t code, std::string_view message) {
  return SshError::sftp(std::string(status_name(code)) + ": " + std::string(message));
}

std::optional<std::uint32_t> status_code(const Reply& reply) {
  if (reply.type != kStatus) return std::nullopt;
  Reader r(reply.body);
  return r.u32();
}

std::expected<void, SshError> expect_ok(const std::expected<Reply, SshError>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != kStatus) return std::unexpected(SshError::sftp("Unexpected packet"));
  Reader r(reply->body);
  auto code = r.u32();
  auto message = r.string();
  if (!code) return std::unexpected(SshError::sftp("Bad message"));
  if (*code == kOk) return {};
  return std::unexpected(status_error(*code, message.value_or("")));
}

void Client::Pending::set(std::expected<Reply, SshError> r) {
  const auto now = Clock::now();
  std::lock_guard lock(m_);
  if (!result_) {
    result_ = std::move(r);
    answered_ = now;
  }
  cv_.notify_all();
}

Clock::duration Client::Pending::round_trip() {
  std::lock_guard lock(m_);
  return result_ ? answered_ - sent_ : Clock::duration::zero();
}

std::expected<Reply, SshError> Client::Pending::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return result_.has_value(); });
  return *result_;
}

bool Client::Pending::ready() {
  std::lock_guard lock(m_);
  return result_.has_value();
}

// The packets of one stream, whatever carries it: what waits to go out, what waits for its
// reply, and the reading of replies. Every member is safe from any thread.
class Protocol {
 public:
  explicit Protocol(std::chrono::milliseconds silence) : silence_(silence) {}

  // Queues a request; false when the stream has ended.
  bool queue(std::uint32_t id, std::string packet, std::shared_ptr<Client::Pending> pending) {
    std::lock_guard lock(m_);
    if (done_) return false;
    if (waiting_.empty()) last_heard_ = Clock::now();
    waiting_[id] = std::move(pending);
    out_.push_back(std::move(packet));
    return true;
  }
  void queue_raw(std::string bytes) {
    std::lock_guard lock(m_);
    out_.push_back(std::move(bytes));
    last_heard_ = Clock::now();
  }
  // Appends what waits to go out to `to`, packet by packet, without copying them.
  void take_out(std::deque<std::string>& to) {
    std::lock_guard lock(m_);
    for (auto& p : out_) to.push_back(std::move(p));
    out_.clear();
  }
  void expect_version(std::shared_ptr<Client::Pending> pending) {
    std::lock_guard lock(m_);
    version_ = std::move(pending);
  }

  // Takes bytes of the stream; false on a stream that cannot be read.
  bool feed(std::string_view bytes) {
    {
      std::lock_guard lock(m_);
      last_heard_ = Clock::now();
    }
    in_.append(bytes);
    bool ok = true;
    while (in_.size() - in_at_ >= 4) {
      Reader header(std::string_view(in_).substr(in_at_, 4));
      const std::uint32_t length = *header.u32();
      // Larger than any server sends (OpenSSH's limit is 256 KiB): a damaged stream.
      if (length == 0 || length > (4u << 20)) {
        ok = false;
        break;
      }
      if (in_.size() - in_at_ - 4 < length) break;
      std::string_view packet = std::string_view(in_).substr(in_at_ + 4, length);
      in_at_ += 4 + length;
      Reader r(packet);
      const std::uint8_t type = *r.u8();
      std::shared_ptr<Client::Pending> waiter;
      if (type == kVersion) {
        std::lock_guard lock(m_);
        waiter.swap(version_);
      } else {
        auto id = r.u32();
        if (!id) {
          ok = false;
          break;
        }
        std::lock_guard lock(m_);
        auto it = waiting_.find(*id);
        if (it != waiting_.end()) {
          waiter = std::move(it->second);
          waiting_.erase(it);
        }
      }
      if (waiter) waiter->set(Reply{type, std::string(r.rest())});
    }
    // The bytes taken are dropped from the front once they are most of the buffer, so that a
    // large reply arriving in pieces is not moved again with every piece.
    if (in_at_ == in_.size()) {
      in_.clear();
      in_at_ = 0;
    } else if (in_at_ * 2 > in_.size()) {
      in_.erase(0, in_at_);
      in_at_ = 0;
    }
    return ok;
  }

  // Fails what waits when the stream stayed silent too long; answers whether it did.
  bool check_silence() {
    std::map<std::uint32_t, std::shared_ptr<Client::Pending>> waiting;
    std::shared_ptr<Client::Pending> version;
    {
      std::lock_guard lock(m_);
      if ((waiting_.empty() && !version_) || Clock::now() - last_heard_ < silence_) return false;
      waiting.swap(waiting_);
      version.swap(version_);
    }
    for (auto& [id, p] : waiting) p->set(std::unexpected(SshError::sftp("Timeout")));
    if (version) version->set(std::unexpected(SshError::sftp("Timeout")));
    return true;
  }
  std::optional<Clock::time_point> deadline() const {
    std::lock_guard lock(m_);
    if (waiting_.empty() && !version_) return std::nullopt;
    return last_heard_ + silence_;
  }

  // The stream ended: every waiting request and every later one fails with `e`.
  void stop(const SshError& e) {
    std::map<std::uint32_t, std::shared_ptr<Client::Pending>> waiting;
    std::shared_ptr<Client::Pending> version;
    {
      std::lock_guard lock(m_);
      done_ = true;
      if (!end_error_) end_error_ = e;
      waiting.swap(waiting_);
      version.swap(version_);
    }
    for (auto& [id, p] : waiting) p->set(std::unexpected(e));
    if (version) version->set(std::unexpected(e));
  }
  bool done() const {
    std::lock_guard lock(m_);
    return done_;
  }
  SshError end_error() const {
    std::lock_guard lock(m_);
    return end_error_ ? *end_error_ : SshError::sftp("I/O: the channel is closed");
  }
  void request_close() {
    std::lock_guard lock(m_);
    closing_ = true;
  }
  bool closing() const {
    std::lock_guard lock(m_);
    return closing_;
  }

 private:
  std::chrono::milliseconds silence_;
  std::string in_;  // touched by the one reader of the stream
  size_t in_at_ = 0;
  mutable std::mutex m_;
  std::deque<std::string> out_;
  std::map<std::uint32_t, std::shared_ptr<Client::Pending>> waiting_;
  std::shared_ptr<Client::Pending> version_;
  Clock::time_point last_heard_ = Clock::now();
  bool done_ = false, closing_ = false;
  std::optional<SshError> end_error_;
};

namespace {

Writer init_packet() {
  Writer w;
  w.u32(5);
  w.u8(kInit);
  w.u32(3);
  return w;
}

// The stream as a session channel on the connection's loop: opening, the subsystem request,
// then packets both ways within the channel's window.
class ChannelStream : public Service {
 public:
  ChannelStream(Connection& c, std::shared_ptr<Protocol> p) : connection_(c), protocol_(std::move(p)) {}

  bool serve(ssh_session s) override {
    if (state_ == State::Open) {
      if (!channel_) channel_ = ssh_channel_new(s);
      if (!channel_) return fail(ssh_error_from_library(s));
      const int rc = ssh_channel_open_session(channel_);
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return fail(ssh_error_from_library(s));
      state_ = State::Subsystem;
    }
    if (state_ == State::Subsystem) {
      const int rc = ssh_channel_request_subsystem(channel_, "sftp");
      if (rc != SSH_OK && rc != SSH_AGAIN) return fail(ssh_error_from_library(s));
      // INIT (queued when the client began, ahead of any request) goes right behind the
      // request instead of a round trip later; the channel's window holds it until the server
      // has started the subsystem.
      if (rc == SSH_OK) state_ = State::Running;
    }
    char buf[65536];
    bool end = false;
    for (;;) {
      int n = 0;
      if (read_since_grown_ >= kReceiveWindow / 4 && ssh_channel_poll(channel_, 0) > 0) {
        // A read asking for the whole window is libssh's one way to open its window wider
        // than its own 1.28 MB (25 MB/s at 50 ms): it tops the window up to what is asked.
        // Only what is buffered comes back, at once.
        if (!wide_) wide_.reset(new char[kReceiveWindow]);
        n = ssh_channel_read_timeout(channel_, wide_.get(), kReceiveWindow, 0, 0);
        read_since_grown_ = 0;
        if (n > 0 && !protocol_->feed(std::string_view(wide_.get(), static_cast<size_t>(n))))
          return fail(SshError::sftp("Bad message"));
      } else {
        n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
        if (n > 0 && !protocol_->feed(std::string_view(buf, static_cast<size_t>(n)))) return fail(SshError::sftp("Bad message"));
      }
      if (n > 0) {
        read_since_grown_ += static_cast<std::uint64_t>(n);
        continue;
      }
      end = n < 0;
      break;
    }
    protocol_->take_out(unsent_);
    while (!unsent_.empty()) {
      const std::uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0) break;
      const std::string& front = unsent_.front();
      const auto len = static_cast<std::uint32_t>(std::min<size_t>({front.size() - unsent_at_, window, 65536}));
      const int n = ssh_channel_write(channel_, front.data() + unsent_at_, len);
      if (n < 0) return fail(SshError::sftp("I/O: the channel is closed"));
      if (n == 0) break;
      unsent_at_ += static_cast<size_t>(n);
      if (unsent_at_ == front.size()) {
        unsent_.pop_front();
        unsent_at_ = 0;
      }
    }
    if (protocol_->closing() || end || ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_))
      return fail(SshError::sftp("I/O: the channel is closed"));
    // Silence counts once the subsystem runs: starting it may take the server a while.
    if (state_ == State::Running) protocol_->check_silence();
    return true;
  }

  void ended(const SshError& why) override { fail(SshError::sftp("I/O: " + fmt_ssh_error(why))); }
  std::optional<Clock::time_point> wake_at() const override { return protocol_->deadline(); }

 private:
  enum class State { Open, Subsystem, Running };

  bool fail(const SshError& e) {
    protocol_->stop(e);
    if (channel_) {
      // Only an open channel is closed: libssh would send the CLOSE of one it never opened
      // under the number of another.
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    return false;
  }

  Connection& connection_;
  std::shared_ptr<Protocol> protocol_;
  State state_ = State::Open;
  ssh_channel channel_ = nullptr;
  std::deque<std::string> unsent_;
  size_t unsent_at_ = 0;  // how much of the first packet went out already
  // Topped up once a quarter of it was read: never the bound of the read-ahead.
  static constexpr std::uint32_t kReceiveWindow = 12u << 20;
  std::uint64_t read_since_grown_ = kReceiveWindow;
  std::unique_ptr<char[]> wide_;
};

// The stream as a server's standard output and input, served by a thread of its own.
class PipeStream {
 public:
  PipeStream(int from, int to, std::shared_ptr<Protocol> p) : from_(from), to_(to), protocol_(std::move(p)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::fcntl(to_, F_SETFL, ::fcntl(to_, F_GETFL) | O_NONBLOCK);
    protocol_->queue_raw(init_packet().take());
    thread_ = std::thread([this] { run(); });
  }
  ~PipeStream() {
    protocol_->request_close();
    wake();
    thread_.join();
    ::close(from_);
    if (to_ >= 0) ::close(to_);
    ::close(wake_);
  }
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  void run() {
    std::deque<std::string> unsent;
    size_t unsent_at = 0;
    char buf[65536];
    for (;;) {
      protocol_->take_out(unsent);
      pollfd p[3] = {{from_, POLLIN, 0}, {wake_, POLLIN, 0}, {to_, static_cast<short>(unsent.empty() ? 0 : POLLOUT), 0}};
      int timeout = 1000;
      if (auto at = protocol_->deadline())
        timeout = static_cast<int>(std::clamp<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()).count() + 1, 0, 1000));
      ::poll(p, 3, timeout);
      if (p[1].revents) {
        std::uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
      }
      if (p[0].revents) {
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
          protocol_->stop(SshError::sftp("I/O: the server's output ended"));
          return;
        }
        if (n > 0 && !protocol_->feed(std::string_view(buf, static_cast<size_t>(n)))) {
          protocol_->stop(SshError::sftp("Bad message"));
          return;
        }
      }
      while (!unsent.empty()) {
        const ssize_t n = ::write(to_, unsent.front().data() + unsent_at, unsent.front().size() - unsent_at);
        if (n > 0) {
          unsent_at += static_cast<size_t>(n);
          if (unsent_at == unsent.front().size()) {
            unsent.pop_front();
            unsent_at = 0;
          }
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        protocol_->stop(SshError::sftp("I/O: the server's input closed"));
        return;
      }
      if (protocol_->closing()) {
        protocol_->stop(SshError::sftp("I/O: the channel is closed"));
        return;
      }
      protocol_->check_silence();
    }
  }

  int from_, to_;
  int wake_;
  std::shared_ptr<Protocol> protocol_;
  std::thread thread_;
};

std::expected<void, SshError> take_version(const std::shared_ptr<Client::Pending>& version,
                                           std::vector<std::pair<std::string, std::string>>& extensions) {
  auto reply = version->wait();
  if (!reply) return std::unexpected(reply.error());
  Reader r(reply->body);
  if (!r.u32()) return std::unexpected(SshError::sftp("Bad message"));
  while (!r.at_end()) {
    auto name = r.string();
    auto data = r.string();
    if (!name || !data) break;
    extensions.emplace_back(std::string(*name), std::string(*data));
  }
  return {};
}

}  // namespace

Client::Starting Client::begin(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds silence) {
  Starting s;
  s.client_.reset(new Client());
  s.client_->connection_ = connection;
  s.client_->protocol_ = std::make_shared<Protocol>(silence);
  s.version_ = std::make_shared<Pending>();
  s.client_->protocol_->expect_version(s.version_);
  // First in the stream, so that requests sent before VERSION follow it.
  s.client_->protocol_->queue_raw(init_packet().take());
  auto stream = std::make_shared<ChannelStream>(*connection, s.client_->protocol_);
  s.client_->transport_ = stream;
  connection->add_service(stream);
  return s;
}

std::expected<std::shared_ptr<Client>, SshError> Client::Starting::finish() {
  auto client = std::move(client_);
  if (auto v = take_version(version_, client->extensions_); !v) return std::unexpected(v.error());
  return client;
}

void Client::Starting::abandon() {
  if (client_) client_->close();
  client_.reset();
}

std::expected<std::shared_ptr<Client>, SshError> Client::start(const std::shared_ptr<Connection>& connection,
                                                               std::chrono::milliseconds silence) {
  return begin(connection, silence).finish();
}

std::expected<std::shared_ptr<Client>, SshError> Client::start_over(int from, int to, std::chrono::milliseconds silence) {
  std::shared_ptr<Client> client(new Client());
  client->protocol_ = std::make_shared<Protocol>(silence);
  auto version = std::make_shared<Pending>();
  client->protocol_->expect_version(version);
  client->transport_ = std::make_shared<PipeStream>(from, to, client->protocol_);
  if (auto v = take_version(version, client->extensions_); !v) return std::unexpected(v.error());
  return client;
}

Client::~Client() { close(); }

bool Client::has_extension(std::string_view name, std::optional<std::string_view> data) const {
  for (const auto& [n, d] : extensions_)
    if (n == name && (!data || d == *data)) return true;
  return false;
}

std::shared_ptr<Client::Pending> Client::send(std::uint8_t type, const std::string& payload) {
  const std::uint32_t id = ++next_id_;
  Writer w;
  w.u32(static_cast<std::uint32_t>(payload.size() + 5));
  w.u8(type);
  w.u32(id);
  std::string packet = w.take();
  packet.reserve(packet.size() + payload.size());
  packet += payload;
  auto pending = std::make_shared<Pending>();
  if (!protocol_->queue(id, std::move(packet), pending)) {
    pending->set(std::unexpected(protocol_->end_error()));
    return pending;
  }
  if (connection_) {
    connection_->wake();
  } else if (auto pipe = std::static_pointer_cast<PipeStream>(transport_)) {
    pipe->wake();
  }
  return pending;
}

void Client::close() {
  protocol_->request_close();
  if (connection_) {
    connection_->wake();
  } else if (transport_) {
    std::static_pointer_cast<PipeStream>(transport_)->wake();
  }
}

bool Client::open() const { return !protocol_->done() && (!connection_ || connection_->open()); }

}  // namespace core::ssh::sftp
