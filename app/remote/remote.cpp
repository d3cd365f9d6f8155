#include "app/remote/remote.h"

namespace app::remote {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::string saved_to_text(const Saved& s) {
  ojson o;
  o["hub"] = s.hub;
  o["session_id"] = s.session_id;
  o["executor_token"] = s.executor_token;
  o["executor_secret"] = s.executor_secret;
  o["key_id"] = s.key_id;
  o["session_key"] = s.session_key;
  ojson devices = ojson::object();
  for (const auto& [id, d] : s.devices) {
    ojson dev;
    dev["name"] = d.name;
    dev["public"] = d.public_key;
    devices[id] = std::move(dev);
  }
  o["devices"] = std::move(devices);
  o["expires_at"] = s.expires_at;
  o["sealed"] = s.sealed;
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Saved> saved_from_text(const std::string& text) {
  const json v = json::parse(text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  Saved s;
  auto str = [&](const char* name, std::string& out) {
    auto it = v.find(name);
    if (it == v.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!str("hub", s.hub) || !str("session_id", s.session_id) || !str("executor_token", s.executor_token) ||
      !str("executor_secret", s.executor_secret) || !str("session_key", s.session_key) ||
      !str("expires_at", s.expires_at)) {
    return std::nullopt;
  }
  auto key_id = v.find("key_id");
  if (key_id == v.end() || !key_id->is_number_unsigned() || key_id->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  s.key_id = static_cast<std::uint32_t>(key_id->get<std::uint64_t>());
  if (auto sealed = v.find("sealed"); sealed != v.end()) {
    if (!sealed->is_number_unsigned()) return std::nullopt;
    s.sealed = sealed->get<std::uint64_t>();
  }
  auto devices = v.find("devices");
  if (devices == v.end() || !devices->is_object()) return std::nullopt;
  for (const auto& [id, d] : devices->items()) {
    if (!d.is_object()) return std::nullopt;
    auto name = d.find("name");
    auto pub = d.find("public");
    if (name == d.end() || !name->is_string() || pub == d.end() || !pub->is_string()) return std::nullopt;
    s.devices[id] = Device{name->get<std::string>(), pub->get<std::string>()};
  }
  return s;
}

bool Outbox::push(std::string frame) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (reader_gone_) return false;
    frames_.push_back(std::move(frame));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::string> Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  std::string f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

void Outbox::close_reader() {
  std::lock_guard lock(mutex_);
  reader_gone_ = true;
  frames_.clear();
  wake_ = nullptr;
}

void Outbox::close_sender() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

bool Outbox::sender_closed() {
  std::lock_guard lock(mutex_);
  return sender_gone_;
}

bool Outbox::empty() {
  std::lock_guard lock(mutex_);
  return frames_.empty();
}

void Outbox::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void StopSignal::raise() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

void StopSignal::drop_sender() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

bool StopSignal::fired() {
  std::lock_guard lock(mutex_);
  return raised_ || dropped_;
}

void StopSignal::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    outbox_ = std::move(other.outbox_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

Sender::~Sender() { release(); }

void Sender::release() {
  if (outbox_) outbox_->close_sender();
  if (stop_) stop_->drop_sender();
  outbox_.reset();
  stop_.reset();
}

Remote::~Remote() {
  std::map<std::string, Connection> gone;
  {
    std::lock_guard lock(shared->mutex);
    for (auto& [label, c] : shared->connections) c.sender.stop();
    gone.swap(shared->connections);
  }
  gone.clear();
  std::unique_lock lock(shared->tasks_mutex);
  shared->tasks_idle.wait_for(lock, std::chrono::seconds(10), [&] { return shared->running_tasks == 0; });
}

std::string control_message(const json& body) {
  json frame = {{"body", body}, {"kind", "control"}, {"v", 1}};
  return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

void save_remote_session(Shared& shared, const std::string& label, const Saved& saved) {
  if (shared.keyring) shared.keyring->set(keyring_entry(label), saved_to_text(saved));
}

std::optional<Connection> take_remote_connection(Shared& shared, const std::string& label) {
  auto it = shared.connections.find(label);
  if (it == shared.connections.end()) return std::nullopt;
  Connection c = std::move(it->second);
  shared.connections.erase(it);
  return c;
}

std::string pairing_link(const std::string& hub, const std::string& code) {
  std::string base = hub;
  constexpr std::string_view kPrefix = "/remote/v1";
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (base.ends_with(kPrefix)) base.resize(base.size() - kPrefix.size());
  return base + "/remoto#" + code;
}

ojson remote_session_info(const Saved& saved, const std::optional<Pairing>& pairing) {
  ojson o;
  o["sessionId"] = saved.session_id;
  o["expiresAt"] = saved.expires_at;
  o["pairZova"] = pairing ? ojson(pairing->zova) : ojson(nullptr);
  o["pairExpiresAt"] = pairing ? ojson(pairing->expires_at) : ojson(nullptr);
  ojson devices = ojson::array();
  for (const auto& [id, d] : saved.devices) {
    ojson dev;
    dev["deviceId"] = id;
    dev["name"] = d.name;
    devices.push_back(std::move(dev));
  }
  o["devices"] = std::move(devices);
  o["pairUrl"] = pairing ? ojson(pairing_link(saved.hub, pairing->zova)) : ojson(nullptr);
  return o;
}

}  // namespace app::remote
