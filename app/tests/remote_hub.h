// A relay hub for the remote-control tests: HTTPS with a throwaway certificate for 127.0.0.1
// on a port the system picks, REST answered by the test's handler and WebSocket connections
// whose frames the test reads and writes. One thread per connection; waits are on conditions.
#pragma once

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "core/tests/http_test_server.h"

namespace app::testing {

// Runs an HTTPS and WebSocket server inside the test process. The acceptor thread polls the
// listening socket and starts a thread for each connection, which parses requests, answers them
// through the test's handler or switches to a WebSocket loop. The test and these threads meet in
// state kept under one mutex: connection threads record what they receive and signal the condition
// variable, while the test queues ready-made frames or sets a flag that the socket's loop picks up
// on its next round. Waiting for a socket to appear has to come before sending on it.
struct HubRest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;
};

struct HubReply {
  int status = 200;
  std::string body;
};

// One WebSocket connection of the editor.
struct HubSocket {
  // A message sent in fragments is joined first and stands here as one entry.
  std::vector<std::string> texts;     // text frames received, in order
  std::vector<int> closes;            // Close frames received: their code, -1 without one
  std::vector<std::string> upgrade;   // the upgrade request's lines
  bool ended = false;                 // the connection is gone
  // The connection's thread takes the whole queue at once and writes it in order.
  std::deque<std::string> out;        // raw frames to write
  // Looked at before queued frames are written, so frames taken in the same round are lost.
  bool drop = false;                  // end the connection without a Close frame
  // Keeps how texts and closes interleave, which the two separate lists can't show.
  std::vector<std::string> events;    // texts and closes in order: "text:..." / "close:<code>"
};

class TestHub {
 public:
  // Accept answers 101 and lists the socket, Refuse answers 403, and Silent reads without ever
  // answering. Accept alone adds to `sockets_`, so socket indexes count accepted upgrades.
  enum class Upgrade { Accept, Refuse, Silent };

  explicit TestHub(const std::string& folder) : cert_(folder) {
    tls_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(tls_, cert_.cert);
    SSL_CTX_use_PrivateKey(tls_, cert_.key);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("listen");
    // The bind used port 0, so the port the system picked has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread uses the listening socket and the TLS context at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters: the acceptor is joined first because it alone adds to `threads_`, so the
  // list can then be walked without a lock. The socket and the TLS context go once no thread can
  // use them.
  ~TestHub() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(tls_);
  }

  const std::string& ca_file() const { return cert_.pem_path; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return origin() + "/remote/v1"; }

  // What REST requests get; set before the editor calls.
  void on_rest(std::function<HubReply(const HubRest&)> handler) {
    std::lock_guard lock(m_);
    rest_ = std::move(handler);
  }
  void set_upgrade(Upgrade mode) {
    std::lock_guard lock(m_);
    upgrade_ = mode;
  }

  // Waits (at most 20 s) until `done` holds; it runs under the hub's lock.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // `done` runs with `m_` held, and the mutex isn't recursive, so it must not call `locked`,
    // `send_text` or anything else here that locks.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, done);
  }
  // Unlocked views for use inside `wait`, or with `locked`.
  std::vector<HubRest>& rest_seen() { return rest_seen_; }
  std::vector<std::shared_ptr<HubSocket>>& sockets() { return sockets_; }
  int tls_accepts() const { return accepts_; }
  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(m_);
    return f();
  }

  // The index is the order of accepted upgrades; `at` throws std::out_of_range when that socket
  // isn't there yet.
  void send_text(size_t socket, const std::string& text) { queue(socket, frame(0x1, text)); }
  // The code goes first, high byte before low: 1000 is 0x03E8, so the payload starts with 03 E8.
  // Sending it doesn't end the connection; the loop runs on until the editor leaves or `drop` is
  // set.
  void send_close(size_t socket, int code, const std::string& reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += reason;
    queue(socket, frame(0x8, payload));
  }
  void drop(size_t socket) {
    std::lock_guard lock(m_);
    sockets_.at(socket)->drop = true;
  }

 private:
  // Builds one final, unmasked frame, as a server sends it. The length takes the shortest form: 5
  // bytes of text give 81 05, while 300 bytes give 81 7E 01 2C, where 7E (126) announces a
  // two-byte length.
  static std::string frame(int opcode, const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(payload.size());
    } else if (payload.size() < 65536) {
      f += static_cast<char>(126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    } else {
      f += static_cast<char>(127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    }
    return f + payload;
  }

  void queue(size_t socket, std::string raw) {
    std::lock_guard lock(m_);
    sockets_.at(socket)->out.push_back(std::move(raw));
  }

  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (stopping_) return;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // The short timeout lets the loop notice `stopping_` without the listener being closed under
      // it.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool stopping() {
    std::lock_guard lock(m_);
    return stopping_;
  }

  // Reads some bytes into `in`; false at the end of the connection.
  bool read_more(SSL* ssl, int fd, std::string& in, int wait_ms = 20) {
    // Bytes that OpenSSL has already decrypted don't show up in poll on the socket, so polling
    // first would wait although data is at hand.
    if (SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) return true;
    }
    char buf[16384];
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      in.append(buf, static_cast<size_t>(n));
      return true;
    }
    const int err = SSL_get_error(ssl, n);
    // On the non-blocking socket, a TLS record that has arrived in part asks for another try and
    // isn't an end.
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
  }

  static bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl, n);
      if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) return false;
      ::usleep(1000);
    }
    return true;
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // The handshake runs while the socket still blocks; it turns non-blocking afterwards. A client
    // that rejects the certificate ends here and isn't counted in `accepts_`.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
    {
      std::lock_guard lock(m_);
      ++accepts_;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Bytes past the current request stay here for the next one, or become the first WebSocket
    // frames.
    std::string in;
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (stopping() || !read_more(ssl, fd, in)) return finish(ssl, fd);
      }
      HubRest req;
      std::vector<std::string> lines;
      {
        std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        size_t pos = 0;
        // The last line has no CRLF, so `next` becomes the size and `pos` lands two past it, which
        // ends the loop.
        while (pos <= head.size()) {
          size_t next = head.find("\r\n", pos);
          if (next == std::string::npos) next = head.size();
          lines.push_back(head.substr(pos, next - pos));
          pos = next + 2;
        }
      }
      const std::string& first = lines[0];
      req.method = first.substr(0, first.find(' '));
      // Takes what lies between the first and the last space: in "POST /remote/v1/blobs HTTP/1.1"
      // these are at 4 and 21, leaving 16 characters.
      req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        std::string name = lines[i].substr(0, colon);
        // Names are lowered so that lookups work however the client spells them; of a repeated
        // header the last value stays.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < lines[i].size() && lines[i][v] == ' ') ++v;
        req.headers[name] = lines[i].substr(v);
      }
      if (req.headers.count("upgrade")) return websocket(ssl, fd, req, lines, in);
      const size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      while (in.size() < length) {
        if (stopping() || !read_more(ssl, fd, in)) return finish(ssl, fd);
      }
      req.body = in.substr(0, length);
      in.erase(0, length);
      std::function<HubReply(const HubRest&)> handler;
      {
        std::lock_guard lock(m_);
        // Recorded before the handler runs, so a test can see a request whose answer is still to
        // come. The handler is copied and called outside the lock, which lets it use `locked`
        // itself.
        rest_seen_.push_back(req);
        handler = rest_;
        cv_.notify_all();
      }
      const HubReply reply = handler ? handler(req) : HubReply{404, "{}"};
      write_all(ssl, "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
    }
  }

  void finish(SSL* ssl, int fd) {
    SSL_free(ssl);
    ::close(fd);
  }

  void websocket(SSL* ssl, int fd, const HubRest& req, const std::vector<std::string>& lines, std::string& in) {
    Upgrade mode;
    auto socket = std::make_shared<HubSocket>();
    socket->upgrade = lines;
    {
      std::lock_guard lock(m_);
      mode = upgrade_;
      // Listed before the 101 goes out. Frames queued this early still follow it, since the loop
      // that writes them starts later.
      if (mode == Upgrade::Accept) sockets_.push_back(socket);
      cv_.notify_all();
    }
    if (mode == Upgrade::Silent) {
      while (!stopping()) {
        std::string ignored;
        if (!read_more(ssl, fd, ignored)) break;
      }
      return finish(ssl, fd);
    }
    if (mode == Upgrade::Refuse) {
      write_all(ssl, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return finish(ssl, fd);
    }
    const std::string key = req.headers.count("sec-websocket-key") ? req.headers.at("sec-websocket-key") : "";
    // The WebSocket standard fixes this text; the client checks the SHA-1 of its key plus it.
    const std::string magic = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(magic.data()), magic.size(), digest);
    write_all(ssl, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                       base::base64_encode(std::span<const uint8_t>(digest, sizeof digest)) + "\r\n\r\n");
    std::string message;
    int message_opcode = 0;
    for (;;) {
      std::deque<std::string> out;
      bool drop;
      {
        std::lock_guard lock(m_);
        // Swapping under the lock keeps the slow TLS writes outside it.
        out.swap(socket->out);
        drop = socket->drop || stopping_;
      }
      if (drop) break;
      bool ok = true;
      for (const auto& f : out) ok = ok && write_all(ssl, f);
      // The 5 ms wait bounds how long a newly queued frame sits while the editor is quiet.
      if (!ok || !read_more(ssl, fd, in, 5)) break;
      // Whole frames from the editor (masked).
      for (;;) {
        if (in.size() < 2) break;
        const auto b0 = static_cast<unsigned char>(in[0]), b1 = static_cast<unsigned char>(in[1]);
        uint64_t len = b1 & 0x7F;
        size_t at = 2;
        if (len == 126) {
          if (in.size() < 4) break;
          len = (uint64_t(static_cast<unsigned char>(in[2])) << 8) | static_cast<unsigned char>(in[3]);
          at = 4;
        } else if (len == 127) {
          if (in.size() < 10) break;
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
          at = 10;
        }
        const bool masked = b1 & 0x80;
        // Nothing is removed until the frame is whole: a masked 5-byte text needs 2 + 4 + 5 = 11
        // bytes.
        if (in.size() < at + (masked ? 4 : 0) + len) break;
        std::string payload = in.substr(at + (masked ? 4 : 0), len);
        if (masked) {
          for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= in[at + i % 4];
        }
        in.erase(0, at + (masked ? 4 : 0) + len);
        const int opcode = b0 & 0x0F;
        if (opcode == 0x9) {
          write_all(ssl, frame(0xA, payload));
          // Control frames may come between fragments, so `message` is left as it is.
          continue;
        }
        if (opcode == 0xA) continue;
        if (opcode == 0x8) {
          const int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]) : -1;
          {
            std::lock_guard lock(m_);
            socket->closes.push_back(code);
            socket->events.push_back("close:" + std::to_string(code));
            cv_.notify_all();
          }
          // Echoes the code without the reason, then keeps reading until the editor closes the
          // connection.
          write_all(ssl, frame(0x8, payload.substr(0, 2)));
          continue;
        }
        // A continuation has opcode 0 and keeps the type of the first fragment. Binary messages
        // are assembled too, but not recorded.
        if (opcode != 0) message_opcode = opcode;
        message += payload;
        if (!(b0 & 0x80)) continue;
        if (message_opcode == 0x1) {
          std::lock_guard lock(m_);
          socket->texts.push_back(message);
          socket->events.push_back("text:" + message);
          cv_.notify_all();
        }
        message.clear();
      }
    }
    {
      std::lock_guard lock(m_);
      socket->ended = true;
      cv_.notify_all();
    }
    finish(ssl, fd);
  }

  core::testing::TestCertificate cert_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  // Held for every change to the fields from `stopping_` to `sockets_` and to the contents of
  // listed sockets.
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int accepts_ = 0;
  std::function<HubReply(const HubRest&)> rest_;
  Upgrade upgrade_ = Upgrade::Accept;
  std::vector<HubRest> rest_seen_;
  std::vector<std::shared_ptr<HubSocket>> sockets_;
  std::thread acceptor_;
  std::vector<std::thread> threads_;
};

}  // namespace app::testing
