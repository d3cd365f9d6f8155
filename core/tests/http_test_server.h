// A loopback HTTP/1.1 server for tests: plain, or TLS with a throwaway self-signed certificate
// for 127.0.0.1 made on the spot; one thread per connection, each answered by the test's
// handler. Also the listening half of a SOCKS5 proxy that answers as the origin itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core::testing {

// Filled by HttpConn::read_request, which resets it on each call, so nothing carries over from the
// previous request on the same connection. A header sent twice keeps only its last value.
struct SeenRequest {
  std::string method;
  std::string target;  // as sent: a path, or a whole address through a proxy
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

// One accepted connection, plain or TLS.
class HttpConn {
 public:
  // Takes over both `fd` and `ssl` and releases them in the destructor; a null `ssl` means a plain
  // connection. The stop flag is held by reference, so its owner has to outlive this object.
  HttpConn(int fd, SSL* ssl, const std::atomic<bool>& stopping) : fd_(fd), ssl_(ssl), stopping_(stopping) {}
  ~HttpConn() {
    // The TLS goodbye is written to the socket, so it has to come before the descriptor is closed.
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }

  // Sends everything or returns false. A call may take only part of the data: if 4 of 10 bytes go
  // out, the view moves on to the other 6 and the loop goes round again. On plain sockets
  // MSG_NOSIGNAL turns a client that has gone away into a failed send, where SIGPIPE would end the
  // test process.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                         : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Some bytes, or an empty text at the end (or when the server stops).
  std::string read_some() {
    // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling for them
    // could wait for data that never comes. They are read at once.
    if (!(ssl_ && SSL_pending(ssl_) > 0)) {
      for (;;) {
        if (stopping_) return {};
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit is there so that the stop flag is looked at regularly even when the
        // client sends nothing.
        const int r = ::poll(&p, 1, 50);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return {};
      }
    }
    char buf[16384];
    // A closed connection and a read error both come out as an empty text; callers can't tell them
    // apart.
    const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  // The next request, or false at the end of the connection.
  bool read_request(SeenRequest& out) {
    size_t end;
    // The whole buffer is searched after each read, so a blank line split between two reads is
    // still found.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      std::string more = read_some();
      if (more.empty()) return false;
      pending_ += more;
    }
    std::string head = pending_.substr(0, end);
    // Drops the head and its four closing bytes. What stays is the start of the body, or of the
    // next request if the client sent several at once.
    pending_.erase(0, end + 4);
    out = SeenRequest();
    size_t pos = head.find("\r\n");
    const std::string first = head.substr(0, pos);
    // The target lies between the first and the last space. For "GET /a HTTP/1.1" these are at 3
    // and 6, so it is the 2 characters from 4: "/a".
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    out.method = first.substr(0, s1);
    out.target = first.substr(s1 + 1, s2 - s1 - 1);
    // `pos` stands on the line break before the header to read, hence the +2. The head was cut
    // before its blank line, so the last header finds no further break and ends the loop.
    while (pos != std::string::npos) {
      const size_t next = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Through unsigned char because std::tolower is undefined for negative values, which a
        // plain char can hold.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        out.headers[name] = line.substr(v);
      }
      pos = next;
    }
    // The body is measured by Content-Length alone; without that header it is empty.
    const size_t length = out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
    while (pending_.size() < length) {
      std::string more = read_some();
      if (more.empty()) return false;
      pending_ += more;
    }
    out.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return true;
  }

  // A whole answer with a length.
  bool answer(int status, std::string_view body, std::string_view extra_headers = "") {
    // `extra_headers` goes in as it is, right before the blank line, so each header in it must end
    // with its own "\r\n", as in "X-A: 1\r\n".
    return write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n" + std::string(extra_headers) + "\r\n") &&
           write(body);
  }

  // Blocks until the server stops (for answers that never come).
  void hold() {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int fd() const { return fd_; }
  // Lets a handler consume raw bytes before HTTP begins, as socks5_front does. Whatever it leaves
  // here is what read_request sees first.
  std::string& pending() { return pending_; }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::string pending_;
};

// A throwaway certificate and key for 127.0.0.1 and 127.0.0.2, and the PEM file a client trusts it from.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem_path;

  explicit TestCertificate(const std::string& folder) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day from now, in seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients match an IP address against the alternative names, so both loopback addresses are
    // listed there. CA:TRUE lets the same certificate act as the root the client trusts.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext stores a copy, so the extension is still ours to free.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers all the fields set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    pem_path = folder + "/ca.pem";
    FILE* f = std::fopen(pem_path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // A copy would free the same key and certificate a second time.
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
};

// One thread accepts, and each connection gets its own thread, which runs the handler once and
// closes the connection when it returns. Handlers can therefore run at the same time, and state
// they share needs its own locking.
class HttpTestServer {
 public:
  using Handler = std::function<void(HttpConn&)>;

  // TLS when `cert` is given; on `address`, a loopback address (127.0.0.2 is another origin).
  explicit HttpTestServer(Handler handler, const TestCertificate* cert = nullptr, const char* address = "127.0.0.1")
      : handler_(std::move(handler)), address_(address) {
    if (cert) {
      tls_ = SSL_CTX_new(TLS_server_method());
      // The context keeps its own references to the certificate and key, so `cert` is needed only
      // during construction.
      SSL_CTX_use_certificate(tls_, cert->cert);
      SSL_CTX_use_PrivateKey(tls_, cert->key);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for a free one, which is read back below for url() and
    // port().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1) throw std::runtime_error("address");
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since the loop uses the listening socket and the TLS context set up above.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: the flag ends the accept loop, and only once that thread is joined can
  // `connections_` no longer grow and be walked. The socket and TLS context go after all their
  // users. A handler that never returns blocks here; read_some and hold both give up when the flag
  // is set.
  ~HttpTestServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
    if (tls_) SSL_CTX_free(tls_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) + path;
  }
  // Counts accepted sockets, also those whose TLS handshake then fails. Several requests over one
  // kept-open connection count once.
  int connections() const { return accepted_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] {
        SSL* ssl = nullptr;
        if (tls_) {
          ssl = SSL_new(tls_);
          SSL_set_fd(ssl, fd);
          // Happens, for example, when the client doesn't trust the certificate. No HttpConn owns
          // the descriptor yet, so both are released by hand, and the handler isn't called.
          if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
          }
        }
        HttpConn conn(fd, ssl, stopping_);
        handler_(conn);
      });
    }
  }

  Handler handler_;
  std::string address_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Speaks the SOCKS5 greeting and CONNECT (no authentication) and then answers as the origin
// with `handler`; the host the client asked for is kept in `asked_host`.
inline HttpTestServer::Handler socks5_front(HttpTestServer::Handler handler, std::shared_ptr<std::string> asked_host) {
  return [handler = std::move(handler), asked_host](HttpConn& conn) {
    // Waits until at least `n` bytes are buffered, however the client's messages were split; false
    // if the connection ends first.
    auto need = [&](size_t n) {
      while (conn.pending().size() < n) {
        std::string more = conn.read_some();
        if (more.empty()) return false;
        conn.pending() += more;
      }
      return true;
    };
    auto& p = conn.pending();
    // The greeting is a version, a count of methods and the methods: for 05 01 00 the count is 1,
    // so 3 bytes are awaited and dropped.
    if (!need(2) || !need(2 + static_cast<unsigned char>(p[1]))) return;
    p.erase(0, 2 + static_cast<unsigned char>(p[1]));
    // The length is given because the text holds a zero byte, where a plain C string would end.
    conn.write(std::string("\x05\x00", 2));
    if (!need(5)) return;
    const unsigned char atyp = static_cast<unsigned char>(p[3]);
    // A name carries its length in a leading byte. For "example.com" that is 1 + 11 = 12, and the
    // whole request takes 4 + 12 + 2 = 18 bytes.
    size_t addr_len = atyp == 1 ? 4 : atyp == 4 ? 16 : 1 + static_cast<unsigned char>(p[4]);
    if (!need(4 + addr_len + 2)) return;
    *asked_host = atyp == 3 ? p.substr(5, addr_len - 1) : std::string("(address)");
    p.erase(0, 4 + addr_len + 2);
    conn.write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
    handler(conn);
  };
}

}  // namespace core::testing
