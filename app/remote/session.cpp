#include "app/remote/session.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <random>
#include <thread>

#include "app/remote/executor.h"

namespace app::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string hub_endpoint(const std::string& hub) {
  std::string out = hub;
  if (auto at = out.find("https://"); at != std::string::npos) out.replace(at, 8, "wss://");
  if (auto at = out.find("http://"); at != std::string::npos) out.replace(at, 7, "ws://");
  return out + "/ws";
}

namespace {

// The limit of one connection attempt (TCP, TLS, upgrade), in seconds: a hub that accepts and
// stays silent would otherwise hold the session "connecting" for ever.
constexpr int kAttemptLimit = 30;
constexpr int kTickPeriod = 10;
constexpr int kSilenceLimit = 60;
constexpr int kMaxDelay = 30;
constexpr std::size_t kMaxMessage = 4 << 20;

struct Endpoint {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string host_header;
};

std::optional<Endpoint> parse_endpoint(const std::string& url) {
  constexpr std::string_view kScheme = "wss://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  Endpoint e;
  e.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.find('@') != std::string::npos || authority.empty()) return std::nullopt;
  e.host_header = authority;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    e.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    e.port = after.empty() ? "443" : after.substr(1);
  } else {
    const size_t colon = authority.rfind(':');
    e.host = authority.substr(0, colon);
    e.port = colon == std::string::npos ? "443" : authority.substr(colon + 1);
  }
  if (e.host.empty() || e.port.empty()) return std::nullopt;
  return e;
}

class Task : public std::enable_shared_from_this<Task> {
 public:
  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  Task(std::shared_ptr<Shared> shared, std::string label, std::shared_ptr<Outbox> outbox,
       std::shared_ptr<StopSignal> stop, EventSink events)
      : shared_(std::move(shared)), label_(std::move(label)), outbox_(std::move(outbox)), stop_(std::move(stop)),
        events_(std::move(events)), unit_(shared_->timing.second), tls_(ssl::context::tls_client),
        timer_(ioc_), ticker_(ioc_), resolver_(ioc_) {
    tls_.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ignored;
    tls_.set_default_verify_paths(ignored);  // the system's roots, SSL_CERT_FILE and SSL_CERT_DIR
  }

  void run() {
    std::weak_ptr<Task> weak = weak_from_this();
    auto wake = [weak] {
      if (auto self = weak.lock()) asio::post(self->ioc_, [self] { self->on_wake(); });
    };
    outbox_->set_wake(wake);
    stop_->set_wake(wake);
    asio::post(ioc_, [self = shared_from_this()] { self->attempt(); });
    ioc_.run();
    outbox_->close_reader();
    stop_->set_wake(nullptr);
    // Let every cancelled operation finish, so that no handler keeps the task alive.
    end();
    ioc_.restart();
    ioc_.run();
    retired_.clear();
    ws_.reset();
  }

 private:
  enum class Phase { Attempting, Connected, Waiting, Stopping, Ended };

  void emit(const nlohmann::ordered_json& e) { emit_remote_event(events_, e); }

  void attempt() {
    if (phase_ == Phase::Ended) return;
    if (stop_->fired()) return end();
    retired_.clear();
    std::string hub, token;
    {
      std::lock_guard lock(shared_->mutex);
      auto it = shared_->connections.find(label_);
      if (it == shared_->connections.end()) return end();
      hub = it->second.saved.hub;
      token = it->second.saved.executor_token;
    }
    token_ = std::move(token);
    phase_ = Phase::Attempting;
    ++generation_;
    emit(status_event("connecting", std::nullopt));
    auto endpoint = parse_endpoint(hub_endpoint(hub));
    if (!endpoint) return failed("the hub's address is not a wss address");
    endpoint_ = *endpoint;
    ws_ = std::make_unique<Ws>(ioc_, tls_);
    ws_->read_message_max(kMaxMessage);
    SSL* ssl = ws_->next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    boost::system::error_code ec;
    asio::ip::make_address(endpoint_.host, ec);
    if (ec) {
      SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, endpoint_.host.c_str(), 0);
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(param, endpoint_.host.c_str());
    }
    timed_out_ = false;
    const unsigned gen = generation_;
    timer_.expires_after(unit_ * kAttemptLimit);
    timer_.async_wait([self = shared_from_this(), gen](boost::system::error_code e) {
      if (e || gen != self->generation_ || self->phase_ != Phase::Attempting) return;
      self->timed_out_ = true;
      self->resolver_.cancel();
      if (self->ws_) beast::get_lowest_layer(*self->ws_).close();
    });
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            [self = shared_from_this(), gen](boost::system::error_code e, tcp::resolver::results_type r) {
                              if (!self->current(gen)) return;
                              if (e) return self->failed(self->describe(e));
                              beast::get_lowest_layer(*self->ws_).async_connect(
                                  r, [self, gen](boost::system::error_code e2, const tcp::endpoint&) {
                                    if (!self->current(gen)) return;
                                    if (e2) return self->failed(self->describe(e2));
                                    self->tls_handshake(gen);
                                  });
                            });
  }

  void tls_handshake(unsigned gen) {
    ws_->next_layer().async_handshake(ssl::stream_base::client, [self = shared_from_this(), gen](boost::system::error_code e) {
      if (!self->current(gen)) return;
      if (e) return self->failed(self->describe(e));
      self->ws_->async_handshake(self->endpoint_.host_header, self->endpoint_.target,
                                 [self, gen](boost::system::error_code e2) {
                                   if (!self->current(gen)) return;
                                   if (e2) return self->failed(self->describe(e2));
                                   self->connected();
                                 });
    });
  }

  bool current(unsigned gen) const { return gen == generation_ && phase_ == Phase::Attempting; }

  std::string describe(const boost::system::error_code& e) const {
    if (timed_out_) return "the hub did not answer within " + std::to_string(kAttemptLimit) + " seconds";
    return e.message();
  }

  void failed(const std::string& message) {
    timer_.cancel();
    retire();
    emit(status_event("offline", message));
    wait();
  }

  void retire() {
    if (!ws_) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    retired_.push_back(std::move(ws_));
  }

  void wait() {
    if (stop_->fired()) return end();
    phase_ = Phase::Waiting;
    ++generation_;
    if (shared_->timing.on_backoff) shared_->timing.on_backoff(delay_);
    const unsigned gen = generation_;
    timer_.expires_after(unit_ * delay_);
    timer_.async_wait([self = shared_from_this(), gen](boost::system::error_code e) {
      if (e || gen != self->generation_ || self->phase_ != Phase::Waiting) return;
      self->delay_ = std::min(self->delay_ * 2, kMaxDelay);
      self->attempt();
    });
  }

  void connected() {
    timer_.cancel();
    phase_ = Phase::Connected;
    ws_->text(true);
    ws_->control_callback([this](websocket::frame_type, beast::string_view) { last_received_ = Clock::now(); });
    own_.push_back({json{{"since", nullptr}, {"token", token_}, {"type", "auth"}}.dump(), true});
    token_.clear();
    last_received_ = Clock::now();
    tick(generation_);
    read(generation_);
    pump();
  }

  void tick(unsigned gen) {
    if (gen != generation_ || phase_ != Phase::Connected) return;
    if (Clock::now() - last_received_ > unit_ * kSilenceLimit) return lost();
    ticker_.expires_after(unit_ * kTickPeriod);
    ticker_.async_wait([self = shared_from_this(), gen](boost::system::error_code e) {
      if (!e) self->tick(gen);
    });
  }

  void read(unsigned gen) {
    ws_->async_read(buffer_, [self = shared_from_this(), gen](boost::system::error_code e, std::size_t) {
      if (gen != self->generation_ || (self->phase_ != Phase::Connected && self->phase_ != Phase::Stopping)) return;
      if (e) {
        if (self->phase_ == Phase::Stopping) return;
        // A Close frame was read, whatever the TLS teardown after it reported.
        const auto reason = self->ws_->reason();
        if (reason.code == 4001 || reason.code == 4004) {
          return self->closed_by_hub(std::string(reason.reason.data(), reason.reason.size()));
        }
        return self->lost();
      }
      self->last_received_ = Clock::now();
      if (self->ws_->got_text()) {
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->handle_text(text);
      } else {
        self->buffer_.consume(self->buffer_.size());
      }
      if (gen == self->generation_ && self->phase_ == Phase::Connected) self->read(gen);
    });
  }

  void handle_text(const std::string& text) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_object()) {
      auto type = message.find("type");
      if (type != message.end() && type->is_string()) {
        if (*type == "ping") own_.push_back({R"({"type":"pong"})", true});
      } else if (auto kind = message.find("kind"); kind != message.end() && kind->is_string()) {
        if (*kind == "control") {
          handle_control_message(message, label_, *shared_, events_);
        } else if (*kind == "request") {
          if (auto refusal = handle_device_request(message, label_, *shared_, events_)) own_.push_back({*refusal, true});
        }
      }
    }
    if (text.find("\"ready\"") != std::string::npos) {
      delay_ = 1;
      emit(status_event("online", std::nullopt));
    }
    pump();
  }

  // Writes the next frame: the task's own first-come, then the outbox.
  void pump() {
    if (writing_ || (phase_ != Phase::Connected && phase_ != Phase::Stopping)) return;
    Frame next;
    if (!own_.empty()) {
      next = std::move(own_.front());
      own_.pop_front();
    } else if (auto f = outbox_->pop()) {
      next = {std::move(*f), phase_ == Phase::Stopping};
    } else {
      if (phase_ == Phase::Stopping) return close_and_end();
      if (outbox_->sender_closed()) return end();
      return;
    }
    writing_ = true;
    auto frame = std::make_shared<Frame>(std::move(next));
    const unsigned gen = generation_;
    ws_->async_write(asio::buffer(frame->text), [self = shared_from_this(), frame, gen](boost::system::error_code e, std::size_t) {
      if (gen != self->generation_) return;
      self->writing_ = false;
      if (e && !frame->failure_ignored && self->phase_ == Phase::Connected) return self->lost();
      self->pump();
    });
  }

  void on_wake() {
    if (phase_ == Phase::Ended) return;
    if (stop_->fired()) {
      if (phase_ == Phase::Connected) {
        phase_ = Phase::Stopping;
        ticker_.cancel();
        return pump();
      }
      if (phase_ != Phase::Stopping) return end();
      return;
    }
    if (phase_ == Phase::Connected) pump();
  }

  void close_and_end() {
    if (closing_) return;
    closing_ = true;
    const unsigned gen = generation_;
    timer_.expires_after(std::chrono::seconds(5));
    timer_.async_wait([self = shared_from_this(), gen](boost::system::error_code e) {
      if (!e && gen == self->generation_) self->end();
    });
    ws_->async_close(websocket::close_reason(), [self = shared_from_this(), gen](boost::system::error_code) {
      if (gen == self->generation_) self->end();
    });
  }

  void lost() {
    ticker_.cancel();
    own_.clear();
    writing_ = false;
    retire();
    emit(status_event("offline", std::nullopt));
    wait();
  }

  void closed_by_hub(const std::string& reason) {
    std::optional<Connection> taken;
    {
      std::lock_guard lock(shared_->mutex);
      taken = take_remote_connection(*shared_, label_);
    }
    taken.reset();
    if (shared_->keyring) shared_->keyring->remove(keyring_entry(label_));
    emit(status_event("closed", reason));
    end();
  }

  void end() {
    phase_ = Phase::Ended;
    ++generation_;
    timer_.cancel();
    ticker_.cancel();
    resolver_.cancel();
    retire();
    ioc_.stop();
  }

  struct Frame {
    std::string text;
    bool failure_ignored = false;
  };

  std::shared_ptr<Shared> shared_;
  std::string label_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<StopSignal> stop_;
  EventSink events_;
  std::chrono::milliseconds unit_;
  asio::io_context ioc_;
  ssl::context tls_;
  asio::steady_timer timer_;
  asio::steady_timer ticker_;
  tcp::resolver resolver_;
  std::unique_ptr<Ws> ws_;
  std::vector<std::unique_ptr<Ws>> retired_;
  Endpoint endpoint_;
  std::string token_;
  beast::flat_buffer buffer_;
  std::deque<Frame> own_;
  Phase phase_ = Phase::Attempting;
  unsigned generation_ = 0;
  int delay_ = 1;
  bool timed_out_ = false;
  bool writing_ = false;
  bool closing_ = false;
  Clock::time_point last_received_;
};

}  // namespace

void start_hub_session(const std::shared_ptr<Shared>& shared, const std::string& label, std::shared_ptr<Outbox> outbox,
                       std::shared_ptr<StopSignal> stop, EventSink events) {
  {
    std::lock_guard lock(shared->tasks_mutex);
    ++shared->running_tasks;
  }
  std::thread([shared, label, outbox = std::move(outbox), stop = std::move(stop), events = std::move(events)]() mutable {
    {
      auto task = std::make_shared<Task>(shared, label, std::move(outbox), std::move(stop), std::move(events));
      task->run();
    }
    std::lock_guard lock(shared->tasks_mutex);
    --shared->running_tasks;
    shared->tasks_idle.notify_all();
  }).detach();
}

}  // namespace app::remote
