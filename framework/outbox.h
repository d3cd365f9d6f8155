// What waits to be pushed into one page: channel messages (JSON or bytes), channel ends
// and events, kept in the order they were sent and handed to the page in batches. Any
// thread may send; batches go out on the page's thread through the two functions the
// window gives. Knows nothing of WebKit: a batch is two texts, the messages as a JSON
// array and the bytes of all byte messages as one Base64 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"

namespace framework {

// A batch as the page's receiver reads it. `messages` is a JSON array whose items are
//   [1, channel, seq, <json>]          a JSON message
//   [2, channel, seq, offset, length]  a byte message: that slice of the decoded bytes
//   [3, channel, seq]                  the channel's end
//   [4, "<event>", <json>, [[handler, event id], ...]]  an event for those listeners
struct Batch {
  std::string messages;
  std::string bytes_base64;
  std::size_t raw_bytes = 0;  // bytes of byte messages in this batch
  std::size_t count = 0;      // items in `messages`
};

using base::base64_encode;

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Runs `fn` later on the page's thread; callable from any thread.
  using Schedule = std::function<void(std::function<void()> fn)>;
  // Hands a batch to the page; `done` is called on the page's thread once the page took it.
  using Push = std::function<void(Batch batch, std::function<void()> done)>;

  struct Limits {
    std::size_t batch_bytes = 4u << 20;     // raw bytes plus JSON text per batch
    std::size_t batch_items = 20000;
    // Batches handed over and not yet taken, and their bytes. The page takes them only between
    // its own tasks: a fast stream whose small batches waited for three slots left the page
    // without data while a terminal's window was still open.
    unsigned in_flight = 16;
    std::size_t in_flight_bytes = 12u << 20;
  };

  Outbox(Schedule schedule, Push push) : Outbox(std::move(schedule), std::move(push), Limits{}) {}
  Outbox(Schedule schedule, Push push, Limits limits);

  // The current page's number; a page that loads anew gets the next one, and what was
  // sent for an earlier page is dropped.
  std::uint64_t page() const;

  // Any thread. False when the page `page` is gone, the channel has ended or `json` is empty.
  bool channel_json(std::uint64_t page, std::uint32_t channel, std::string json);
  bool channel_bytes(std::uint64_t page, std::uint32_t channel, std::vector<std::uint8_t> bytes);
  bool channel_end(std::uint64_t page, std::uint32_t channel);
  bool channel_open(std::uint64_t page, std::uint32_t channel) const;

  // An event for some listeners of the current page; `event_json` and `payload_json`
  // are JSON texts (the name as a JSON string).
  bool event(std::string event_json, std::string payload_json,
             std::vector<std::pair<std::uint64_t, std::uint64_t>> handlers);

  // Page thread: the page loaded anew (nothing queued survives), or is gone for good.
  void new_page();
  void close();

  // Bytes and JSON text queued or handed over and not yet taken by the page.
  std::size_t backlog() const;

  // Page thread: hands over what is queued, as far as the limits allow.
  void flush();

 private:
  struct Item {
    enum class Kind : std::uint8_t { Json = 1, Bytes = 2, End = 3, Event = 4 };
    explicit Item(Kind k) : kind(k) {}
    Kind kind;
    std::uint32_t channel = 0;
    std::uint64_t seq = 0;
    std::string text;                // JSON message, or the event's payload
    std::string name;                // event name as JSON
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> handlers;
    std::size_t weight() const { return text.size() + name.size() + bytes.size() + 16; }
  };
  struct ChannelState {
    std::uint64_t next_seq = 0;
    bool ended = false;
  };

  // Called with `mutex_` held.
  bool enqueue(std::uint64_t page, std::uint32_t channel, Item item);
  void schedule_flush();
  static Batch encode(std::deque<Item>& items, std::size_t max_bytes, std::size_t max_items, std::size_t& weight);

  Schedule schedule_;
  Push push_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Item> queue_;
  std::map<std::uint32_t, ChannelState> channels_;
  std::uint64_t page_ = 1;
  bool closed_ = false;
  bool flush_scheduled_ = false;
  unsigned in_flight_ = 0;
  std::size_t queued_weight_ = 0, in_flight_weight_ = 0;
};

}  // namespace framework
