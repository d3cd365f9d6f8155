/*
 * Queues messages for one page and hands them over in batches of limited size. Senders append
 * under the mutex, and the first one since the last flush asks for a new flush. That flush encodes
 * batches and pushes them until the queue is empty or too much is in flight; the done callback of
 * a batch then gives back its share and schedules another flush if items still wait. The mutex
 * guards the page number, queue, channel states and weights, while the schedule and push functions
 * are called with it released.
 */
#include "framework/outbox.h"

namespace framework {

Outbox::Outbox(Schedule schedule, Push push, Limits limits)
    : schedule_(std::move(schedule)), push_(std::move(push)), limits_(limits) {}

std::uint64_t Outbox::page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

bool Outbox::enqueue(std::uint64_t page, std::uint32_t channel, Item item) {
  // Compared under the caller's lock, so a message meant for an earlier page cannot slip into the
  // queue after new_page has raised the number.
  if (closed_ || page != page_) return false;
  ChannelState& state = channels_[channel];
  if (state.ended) return false;
  item.channel = channel;
  // Numbers start at 0 for each channel and are drawn under the same lock as the append, so they
  // follow the queue's order. A refused item uses up no number.
  item.seq = state.next_seq++;
  // An ended channel stays known until the page goes, so its id cannot start again.
  if (item.kind == Item::Kind::End) state.ended = true;
  queued_weight_ += item.weight();
  queue_.push_back(std::move(item));
  return true;
}

bool Outbox::channel_json(std::uint64_t page, std::uint32_t channel, std::string json) {
  // Empty text would leave a hole in the batch, as in [1,7,0,], and make the whole array invalid
  // JSON.
  if (json.empty()) return false;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    Item item{Item::Kind::Json};
    item.text = std::move(json);
    if (!enqueue(page, channel, std::move(item))) return false;
    // Only the sender that turns the flag from false to true schedules; the others rely on that
    // pending flush.
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) schedule_flush();
  return true;
}

bool Outbox::channel_bytes(std::uint64_t page, std::uint32_t channel, std::vector<std::uint8_t> bytes) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    Item item{Item::Kind::Bytes};
    item.bytes = std::move(bytes);
    if (!enqueue(page, channel, std::move(item))) return false;
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) schedule_flush();
  return true;
}

bool Outbox::channel_end(std::uint64_t page, std::uint32_t channel) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (!enqueue(page, channel, Item{Item::Kind::End})) return false;
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) schedule_flush();
  return true;
}

bool Outbox::channel_open(std::uint64_t page, std::uint32_t channel) const {
  std::lock_guard lock(mutex_);
  if (closed_ || page != page_) return false;
  auto it = channels_.find(channel);
  // A channel without a state yet counts as open, since enqueue creates the state with its first
  // message.
  return it == channels_.end() || !it->second.ended;
}

bool Outbox::event(std::string event_json, std::string payload_json,
                   std::vector<std::pair<std::uint64_t, std::uint64_t>> handlers) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    // Events carry no page number: they go to whichever page is current, and only close stops
    // them.
    if (closed_) return false;
    Item item{Item::Kind::Event};
    item.name = std::move(event_json);
    item.text = std::move(payload_json);
    item.handlers = std::move(handlers);
    queued_weight_ += item.weight();
    queue_.push_back(std::move(item));
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) schedule_flush();
  return true;
}

void Outbox::new_page() {
  std::lock_guard lock(mutex_);
  // The in-flight counts are left alone, because batches already handed over still subtract their
  // own weight when their done callback runs.
  ++page_;
  queue_.clear();
  channels_.clear();
  queued_weight_ = 0;
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  channels_.clear();
  queued_weight_ = 0;
}

std::size_t Outbox::backlog() const {
  std::lock_guard lock(mutex_);
  return queued_weight_ + in_flight_weight_;
}

void Outbox::schedule_flush() {
  // A weak reference lets the outbox die while a flush is pending; the late call then does
  // nothing. It needs an outbox owned by a shared_ptr, or the lock would fail each time.
  std::weak_ptr<Outbox> self = weak_from_this();
  schedule_([self] {
    if (auto outbox = self.lock()) outbox->flush();
  });
}

Batch Outbox::encode(std::deque<Item>& items, std::size_t max_bytes, std::size_t max_items, std::size_t& weight) {
  Batch batch;
  std::vector<std::uint8_t> bytes;
  batch.messages.push_back('[');
  weight = 0;
  // The first item is taken whatever its weight, so a message larger than max_bytes still goes
  // out. The limit is tested before each item, so a batch can exceed it by its last one.
  while (!items.empty() && batch.count < max_items && (batch.count == 0 || weight < max_bytes)) {
    Item& item = items.front();
    if (batch.count > 0) batch.messages += ',';
    std::string& m = batch.messages;
    switch (item.kind) {
      case Item::Kind::Json:
        m += "[1,";
        m += std::to_string(item.channel);
        m += ',';
        m += std::to_string(item.seq);
        m += ',';
        m += item.text;
        m += ']';
        break;
      case Item::Kind::Bytes:
        m += "[2,";
        m += std::to_string(item.channel);
        m += ',';
        m += std::to_string(item.seq);
        m += ',';
        // The offset is the size of the raw bytes gathered so far: messages of 5 and 3 bytes give
        // offset 0, length 5 and offset 5, length 3.
        m += std::to_string(bytes.size());
        m += ',';
        m += std::to_string(item.bytes.size());
        m += ']';
        bytes.insert(bytes.end(), item.bytes.begin(), item.bytes.end());
        break;
      case Item::Kind::End:
        m += "[3,";
        m += std::to_string(item.channel);
        m += ',';
        m += std::to_string(item.seq);
        m += ']';
        break;
      case Item::Kind::Event:
        m += "[4,";
        m += item.name;
        m += ',';
        m += item.text;
        m += ",[";
        for (std::size_t i = 0; i < item.handlers.size(); ++i) {
          if (i) m += ',';
          m += '[';
          m += std::to_string(item.handlers[i].first);
          m += ',';
          m += std::to_string(item.handlers[i].second);
          m += ']';
        }
        m += "]]";
        break;
    }
    weight += item.weight();
    ++batch.count;
    items.pop_front();
  }
  batch.messages += ']';
  batch.raw_bytes = bytes.size();
  if (!bytes.empty()) batch.bytes_base64 = base64_encode(bytes);
  return batch;
}

void Outbox::flush() {
  for (;;) {
    Batch batch;
    std::size_t weight = 0;
    {
      std::lock_guard lock(mutex_);
      // Cleared before the queue is examined, so a sender that appends after this pass schedules a
      // flush of its own.
      flush_scheduled_ = false;
      if (closed_ || queue_.empty() || in_flight_ >= limits_.in_flight) return;
      // Items may stay queued on this return; the done callback of a batch in flight starts the
      // flushing again.
      if (in_flight_ > 0 && in_flight_weight_ >= limits_.in_flight_bytes) return;
      batch = encode(queue_, limits_.batch_bytes, limits_.batch_items, weight);
      queued_weight_ -= weight;
      in_flight_weight_ += weight;
      ++in_flight_;
    }
    std::weak_ptr<Outbox> self = weak_from_this();
    push_(std::move(batch), [self, weight] {
      auto outbox = self.lock();
      if (!outbox) return;
      bool more;
      {
        std::lock_guard lock(outbox->mutex_);
        --outbox->in_flight_;
        outbox->in_flight_weight_ -= weight;
        // Skipped when a sender has already scheduled a flush, which will take the waiting items
        // too.
        more = !outbox->queue_.empty() && !outbox->flush_scheduled_;
        if (more) outbox->flush_scheduled_ = true;
      }
      if (more) outbox->schedule_flush();
    });
  }
}

}  // namespace framework
