/*
 * Passes messages and an end mark to one channel of a page through an outbox. Copies of a Channel
 * share one State, so an end through one copy stops them all. The outbox is held weakly and locked
 * for the length of each call; once it is gone, sends return false and backlog returns 0.
 */
#include "framework/channel.h"

#include <charconv>

#include "framework/outbox.h"

namespace framework {

struct Channel::State {
  std::weak_ptr<Outbox> outbox;
  std::uint64_t page;
  std::uint32_t id;
  std::atomic<bool> ended{false};

  ~State() {
    // The exchange lets only one caller send the end: after an explicit end() the flag is already
    // true and nothing is sent here.
    if (!ended.exchange(true))
      if (auto o = outbox.lock()) o->channel_end(page, id);
  }
};

Channel::Channel(std::weak_ptr<Outbox> outbox, std::uint64_t page, std::uint32_t id)
    : state_(std::make_shared<State>()) {
  state_->outbox = std::move(outbox);
  state_->page = page;
  state_->id = id;
}

std::expected<Channel, std::string> Channel::from_arg(const Call& call, const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("a channel was expected"));
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::unexpected(std::string("a channel was expected"));
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit and still reports success, so the end check is what
  // rejects "12x". A number too large for 32 bits fails through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected("invalid channel " + text);
  return Channel(call.outbox, call.page, id);
}

namespace {

using base::dump_json;

}  // namespace

bool Channel::send(const nlohmann::json& message) const {
  if (state_->ended) return false;
  auto outbox = state_->outbox.lock();
  return outbox && outbox->channel_json(state_->page, state_->id, dump_json(message));
}

bool Channel::send(const nlohmann::ordered_json& message) const {
  if (state_->ended) return false;
  auto outbox = state_->outbox.lock();
  return outbox && outbox->channel_json(state_->page, state_->id, dump_json(message));
}

bool Channel::send_json_text(std::string json) const {
  // The text is forwarded unchanged, so it is checked here; accept returns false on bad input
  // instead of throwing.
  if (state_->ended || !nlohmann::json::accept(json)) return false;
  auto outbox = state_->outbox.lock();
  return outbox && outbox->channel_json(state_->page, state_->id, std::move(json));
}

bool Channel::send_bytes(std::vector<std::uint8_t> bytes) const {
  if (state_->ended) return false;
  auto outbox = state_->outbox.lock();
  return outbox && outbox->channel_bytes(state_->page, state_->id, std::move(bytes));
}

bool Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
  // Copies the bytes, so the caller may reuse its buffer once this returns.
  return send_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void Channel::end() const {
  if (state_->ended.exchange(true)) return;
  if (auto outbox = state_->outbox.lock()) outbox->channel_end(state_->page, state_->id);
}

bool Channel::open() const {
  if (state_->ended) return false;
  auto outbox = state_->outbox.lock();
  return outbox && outbox->channel_open(state_->page, state_->id);
}

std::uint32_t Channel::id() const { return state_->id; }

// Ignores the ended flag, so the outbox's figure can still be read after end().
std::size_t Channel::backlog() const {
  auto outbox = state_->outbox.lock();
  return outbox ? outbox->backlog() : 0;
}

}  // namespace framework
