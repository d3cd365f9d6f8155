// Remote control's per-window state: the saved hub session (kept in the keyring as
// "remote/<label>"), the live `Connection` of each window with its outbox of frames for the
// hub session task and its stop signal, and the control frames the editor sends the hub.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/keyring.h"
#include "core/remote/keys.h"

namespace app::remote {

struct Device {
  std::string name;
  std::string public_key;  // base64 of the 65-byte key ("public")
  bool operator==(const Device&) const = default;
};

// The saved session record, written in this member order.
struct Saved {
  std::string hub;
  std::string session_id;
  std::string executor_token;
  std::string executor_secret;
  std::uint32_t key_id = 1;
  std::string session_key;
  std::map<std::string, Device> devices;  // ascending byte order of the id
  std::string expires_at;
  std::uint64_t sealed = 0;
};

struct PendingDevice {
  std::string device_id;
  std::string name;
  core::remote::PublicKey public_key{};
};

// The compact saved form.
std::string saved_to_text(const Saved& saved);
// None when a member is missing or of the wrong type (`sealed` may be missing).
std::optional<Saved> saved_from_text(const std::string& text);

// Frames queued for one window's hub session task. Commands hold the sending end inside the
// `Connection`; the task is the only reader. Unbounded: a push never waits.
class Outbox {
 public:
  // False (the frame is dropped by the caller) once the task has ended.
  bool push(std::string frame);
  // The next frame, none when empty.
  std::optional<std::string> pop();
  // The reading task is gone: later pushes are refused.
  void close_reader();
  // The last sending end is gone.
  void close_sender();
  bool sender_closed();
  bool empty();
  // Called (outside the lock) after each push and when the sender goes; the task wakes on it.
  void set_wake(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::deque<std::string> frames_;
  bool reader_gone_ = false;
  bool sender_gone_ = false;
  std::function<void()> wake_;
};

// A boolean watch value: raised, or its sending end dropped, it wakes the task.
class StopSignal {
 public:
  void raise();
  void drop_sender();
  // Raised or dropped.
  bool fired();
  void set_wake(std::function<void()> wake);

 private:
  std::mutex mutex_;
  bool raised_ = false;
  bool dropped_ = false;
  std::function<void()> wake_;
};

// The sending ends a `Connection` owns; dropping it closes both for the task.
class Sender {
 public:
  Sender(std::shared_ptr<Outbox> outbox, std::shared_ptr<StopSignal> stop)
      : outbox_(std::move(outbox)), stop_(std::move(stop)) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept;
  ~Sender();
  // `send_hub_command`: false when the task has ended (the frame is dropped).
  bool send(std::string frame) const { return outbox_ && outbox_->push(std::move(frame)); }
  // `send_stop_signal`.
  void stop() const {
    if (stop_) stop_->raise();
  }

 private:
  void release();
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<StopSignal> stop_;
};

struct Connection {
  Saved saved;
  Sender sender;
  std::map<std::string, PendingDevice> pending_devices;
  std::map<std::string, std::uint64_t> seen_requests;
};

// Time seams of the hub session task; a test shortens the unit and records the waits.
struct Timing {
  std::chrono::milliseconds second{1000};
  // Called with each back-off wait, in seconds, before it starts.
  std::function<void(int)> on_backoff;
};

// Everything the sessions of all windows share, kept alive by every hub session task.
struct Shared {
  std::mutex mutex;
  std::map<std::string, Connection> connections;
  std::shared_ptr<Keyring> keyring = std::make_shared<SecretServiceKeyring>();
  Timing timing;

  // Hub session tasks still running; the state waits for them when it goes.
  std::mutex tasks_mutex;
  std::condition_variable tasks_idle;
  int running_tasks = 0;
};

class Remote {
 public:
  Remote() : shared(std::make_shared<Shared>()) {}
  ~Remote();
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  std::shared_ptr<Shared> shared;
};

inline std::string keyring_entry(const std::string& label) { return "remote/" + label; }

// {"body":...,"kind":"control","v":1}, members in ascending order.
std::string control_message(const nlohmann::json& body);
// Writes the saved form; a keyring failure is ignored.
void save_remote_session(Shared& shared, const std::string& label, const Saved& saved);
// With the lock held: the label's connection taken out of the map, or none.
std::optional<Connection> take_remote_connection(Shared& shared, const std::string& label);

// The record and an optional pairing as the interface gets it.
struct Pairing {
  std::string zova;
  std::string expires_at;
};
nlohmann::ordered_json remote_session_info(const Saved& saved, const std::optional<Pairing>& pairing);
// "<hub less trailing slashes and /remote/v1 endings>/remoto#<code>".
std::string pairing_link(const std::string& hub, const std::string& code);

}  // namespace app::remote
