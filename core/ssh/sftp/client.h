// Our SFTP version 3 client: packets over a byte stream (a session channel with the "sftp"
// subsystem, or a pair of pipes), requests numbered and their replies paired by id, so that
// one client serves any number of threads at once. A request fails with "Timeout" after 60 s
// of silence on its stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ssh/connection.h"
#include "core/ssh/sftp/wire.h"

namespace core::ssh::sftp {

struct Reply {
  std::uint8_t type = 0;
  std::string body;  // after the request id
};

// "sftp: " texts: a failure status is "{name}: {message}".
SshError status_error(std::uint32_t code, std::string_view message);
// A reply that should have been a STATUS of success: its failure, or "Unexpected packet".
std::expected<void, SshError> expect_ok(const std::expected<Reply, SshError>& reply);
// The status code of a STATUS reply; none for any other reply.
std::optional<std::uint32_t> status_code(const Reply& reply);

class Protocol;

class Client {
 public:
  // One request in flight.
  class Pending {
   public:
    std::expected<Reply, SshError> wait();
    bool ready();
    // Answers the request (the first answer wins).
    void set(std::expected<Reply, SshError> r);
    // From the request's queueing to its answer's arrival (valid once answered): what the
    // link, the channel and the server together took.
    Clock::duration round_trip();

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<std::expected<Reply, SshError>> result_;
    Clock::time_point sent_ = Clock::now(), answered_{};
  };

  // A client on its way: its channel opening, "sftp" requested and INIT sent behind the
  // request, nothing awaited yet, so that several can be under way at once.
  class Starting {
   public:
    // Waits for VERSION: the client, or the failure start() answers.
    std::expected<std::shared_ptr<Client>, SshError> finish();
    // Gives the client up without waiting; its channel is closed once it is open.
    void abandon();
    // The client before VERSION: what it sends goes out right behind INIT, answered once the
    // server has started (requests that need nothing VERSION says).
    Client& client() { return *client_; }

   private:
    friend class Client;
    std::shared_ptr<Client> client_;
    std::shared_ptr<Pending> version_;
  };

  // Opens a session channel, requests "sftp" and exchanges INIT and VERSION. A channel or
  // subsystem failure is the SSH library's error; an SFTP failure the Sftp kind.
  static std::expected<std::shared_ptr<Client>, SshError> start(const std::shared_ptr<Connection>& connection,
                                                                std::chrono::milliseconds silence = std::chrono::seconds(60));
  static Starting begin(const std::shared_ptr<Connection>& connection,
                        std::chrono::milliseconds silence = std::chrono::seconds(60));
  // The same over a server's standard output and input (`from`, `to`), which the client owns.
  static std::expected<std::shared_ptr<Client>, SshError> start_over(int from, int to,
                                                                     std::chrono::milliseconds silence = std::chrono::seconds(60));
  ~Client();

  // The extensions VERSION listed, name and data, in order.
  const std::vector<std::pair<std::string, std::string>>& extensions() const { return extensions_; }
  bool has_extension(std::string_view name, std::optional<std::string_view> data = std::nullopt) const;

  // Sends `payload` (what follows the request id) under a new id.
  std::shared_ptr<Pending> send(std::uint8_t type, const std::string& payload);
  std::expected<Reply, SshError> call(std::uint8_t type, const std::string& payload) { return send(type, payload)->wait(); }
  // Ends the stream; requests still waiting fail.
  void close();
  bool open() const;

  // Handles open on the server (files and folders), for the handle limit.
  std::atomic<std::uint64_t> open_handles{0};

 private:
  Client() = default;
  std::shared_ptr<Connection> connection_;  // kept alive while the client is
  std::shared_ptr<Protocol> protocol_;
  std::shared_ptr<void> transport_;
  std::vector<std::pair<std::string, std::string>> extensions_;
  std::atomic<std::uint32_t> next_id_{0};
};

}  // namespace core::ssh::sftp
