/*
 * Checks the outbox, which gathers channel messages and events from any thread into batches for
 * the page, and the Channel handle that feeds it. FakeLoop stands in for the page thread: it
 * queues scheduled work until run is called and passes each batch to Page, which unpacks it and
 * checks the sequence numbers. Calling a batch's done callback tells the outbox that the page has
 * taken it and frees room for more. Tests that withhold those callbacks exercise the limits on
 * what may be in flight.
 */
#include "framework/outbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <thread>

#include "framework/channel.h"

namespace framework {
namespace {

using base::base64_decode;

TEST(Base64, MatchesTheStandardAlphabetAndPadding) {
  using namespace std::string_view_literals;
  // The sv literals keep their full length, so the trailing zero byte of the last case counts: ff
  // fe 00 splits into the six-bit values 63, 63, 56 and 0, written "//4A".
  struct Case {
    std::string_view in, out;
  } cases[] = {{""sv, ""}, {"f"sv, "Zg=="}, {"fo"sv, "Zm8="}, {"foo"sv, "Zm9v"}, {"foob"sv, "Zm9vYg=="}, {"\xff\xfe\x00"sv, "//4A"}};
  for (const auto& c : cases) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(base64_encode(bytes), c.out) << c.in;
  }
}

// What a page would see: the messages of each channel in arrival order, and its events.
struct Page {
  struct Message {
    // 1 is JSON, 2 is raw bytes and 3 is the end of the channel. Items of kind 4 are events and go
    // to the events list instead.
    int kind;
    // The ordered type keeps members as they were sent; plain nlohmann::json would sort them and
    // hide a change of order.
    nlohmann::ordered_json json;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::uint32_t, std::vector<Message>> channels;
  std::map<std::uint32_t, std::uint64_t> next_seq;
  std::vector<nlohmann::ordered_json> events;
  std::size_t batches = 0;

  // The ASSERT macros return from this function only, so a bad batch marks the test as failed but
  // the test goes on.
  void take(const Batch& batch) {
    ++batches;
    auto items = nlohmann::ordered_json::parse(batch.messages);
    ASSERT_EQ(items.size(), batch.count);
    auto bytes = base64_decode(batch.bytes_base64);
    ASSERT_EQ(bytes.size(), batch.raw_bytes);
    for (const auto& item : items) {
      int kind = item[0];
      if (kind == 4) {
        events.push_back(item);
        continue;
      }
      std::uint32_t channel = item[1];
      std::uint64_t seq = item[2];
      // Every channel counts from zero without gaps: nothing lost, repeated or reordered.
      ASSERT_EQ(seq, next_seq[channel]++) << "channel " << channel;
      Message m{kind, nullptr, {}};
      if (kind == 1) m.json = item[3];
      if (kind == 2) {
        // All raw bytes of a batch travel in one base64 text, and a bytes item holds only its
        // offset and length in the decoded buffer.
        std::size_t offset = item[3], length = item[4];
        m.bytes.assign(bytes.begin() + offset, bytes.begin() + offset + length);
      }
      channels[channel].push_back(std::move(m));
    }
  }
};

// A page thread run by hand: scheduled work waits until `run` is called.
class FakeLoop {
 public:
  // With auto_done false, the done callbacks pile up in pending_done and the test decides when a
  // batch counts as taken. Both lambdas hold this, so the loop must outlive any use of the outbox
  // that calls them.
  explicit FakeLoop(Outbox::Limits limits = {}, bool auto_done = true) : auto_done_(auto_done) {
    outbox = std::make_shared<Outbox>(
        [this](std::function<void()> fn) {
          std::lock_guard lock(mutex_);
          work_.push_back(std::move(fn));
          cv_.notify_all();
        },
        [this](Batch batch, std::function<void()> done) {
          page.take(batch);
          if (auto_done_)
            done();
          else
            pending_done.push_back(std::move(done));
        },
        limits);
  }
  // Runs scheduled work until none is left.
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (work_.empty()) return;
        fn = std::move(work_.front());
        work_.pop_front();
      }
      // Runs with the mutex released: the work may schedule more, which locks the same mutex and
      // would deadlock.
      fn();
    }
  }
  std::shared_ptr<Outbox> outbox;
  Page page;
  std::vector<std::function<void()>> pending_done;

 private:
  bool auto_done_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
};

TEST(Outbox, JsonBytesEndsAndEventsArriveInOrderInOneBatch) {
  FakeLoop loop;
  std::uint64_t page = loop.outbox->page();
  ASSERT_TRUE(loop.outbox->channel_json(page, 7, R"({"a":1})"));
  ASSERT_TRUE(loop.outbox->channel_bytes(page, 7, {0, 1, 255}));
  // An event names no page and has no sequence number; its pairs are handler number and event id.
  ASSERT_TRUE(loop.outbox->event("\"tick\"", "[1,2]", {{5, 9}, {6, 10}}));
  ASSERT_TRUE(loop.outbox->channel_bytes(page, 8, {42}));
  ASSERT_TRUE(loop.outbox->channel_end(page, 7));
  EXPECT_FALSE(loop.outbox->channel_json(page, 7, "2")) << "after its end";
  // An end closes one channel only, so channel 8 goes on after channel 7 has ended.
  EXPECT_TRUE(loop.outbox->channel_json(page, 8, "2"));
  loop.run();

  // Everything was queued before the loop first ran, so a single batch carries it all.
  EXPECT_EQ(loop.page.batches, 1u);
  const auto& seven = loop.page.channels[7];
  ASSERT_EQ(seven.size(), 3u);
  EXPECT_EQ(seven[0].json.dump(), R"({"a":1})");
  EXPECT_EQ(seven[1].bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(seven[2].kind, 3);
  const auto& eight = loop.page.channels[8];
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_EQ(eight[0].bytes, std::vector<std::uint8_t>{42});
  EXPECT_EQ(eight[1].json, 2);
  ASSERT_EQ(loop.page.events.size(), 1u);
  EXPECT_EQ(loop.page.events[0].dump(), R"([4,"tick",[1,2],[[5,9],[6,10]]])");
  EXPECT_EQ(loop.outbox->backlog(), 0u);
}

TEST(Outbox, ManyThreadsEachKeepTheirOrderWithNothingLost) {
  FakeLoop loop({64 << 10, 500, 2});
  std::uint64_t page = loop.outbox->page();
  constexpr int kThreads = 6, kMessages = 20000;
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      Channel channel(loop.outbox, page, static_cast<std::uint32_t>(t));
      for (int i = 0; i < kMessages; ++i) {
        // Every third message is bytes, the rest JSON, so both kinds share one sequence. The two
        // bytes hold i in full, as it stays below 65536: 300 is sent as 44 and 1.
        if (i % 3 == 0)
          EXPECT_TRUE(channel.send_bytes(std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8)}));
        else
          EXPECT_TRUE(channel.send(nlohmann::json{{"i", i}}));
      }
      channel.end();
      ++done;
    });
  while (done < kThreads) loop.run();
  for (auto& t : threads) t.join();
  // A thread may queue its last messages after the final run above found nothing, so one more run
  // is needed once all have joined.
  loop.run();

  // With at most 500 items to a batch, 6 × 20,001 items need at least 241 batches.
  EXPECT_GT(loop.page.batches, 10u) << "the limits split the stream";
  for (int t = 0; t < kThreads; ++t) {
    const auto& messages = loop.page.channels[static_cast<std::uint32_t>(t)];
    // The extra message is the end. The Channel's destructor runs after the explicit end and must
    // not add a second one.
    ASSERT_EQ(messages.size(), std::size_t(kMessages) + 1) << "thread " << t;
    for (int i = 0; i < kMessages; ++i) {
      if (i % 3 == 0)
        ASSERT_EQ(messages[i].bytes, (std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8)}));
      else
        ASSERT_EQ(messages[i].json["i"], i);
    }
    EXPECT_EQ(messages.back().kind, 3);
  }
}

TEST(Outbox, KeepsAtMostTheLimitInFlightAndGoesOnWhenThePageTakesThem) {
  FakeLoop loop({16, 1, 2}, /*auto_done=*/false);
  std::uint64_t page = loop.outbox->page();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(loop.outbox->channel_json(page, 1, std::to_string(i)));
  loop.run();
  EXPECT_EQ(loop.page.batches, 2u);
  EXPECT_GT(loop.outbox->backlog(), 0u);
  for (int round = 0; round < 3; ++round) {
    // The list is moved out first, so callbacks added by new batches go to a fresh list and not
    // the one being walked. With one item per batch and two in flight, the rounds bring the count
    // from 2 to 4, then to 5, and the third finishes the last batch.
    auto pending = std::move(loop.pending_done);
    loop.pending_done.clear();
    for (auto& d : pending) d();
    loop.run();
  }
  EXPECT_EQ(loop.page.batches, 5u);
  for (auto& d : loop.pending_done) d();
  EXPECT_EQ(loop.outbox->backlog(), 0u);
}

TEST(Outbox, KeepsTheBytesInFlightToTheLimitButAlwaysHandsOverOneBatch) {
  // One item per batch, each 116 bytes by weight: the third batch passes the 250-byte bound.
  FakeLoop loop({1u << 20, 1, 16, 250}, /*auto_done=*/false);
  std::uint64_t page = loop.outbox->page();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(loop.outbox->channel_json(page, 1, std::string(100, '1')));
  loop.run();
  // Two batches weigh 232, still under 250, so a third may go; at 348 the fourth has to wait. The
  // bound is therefore checked against what is already in flight, not against the sum with the
  // next batch.
  EXPECT_EQ(loop.page.batches, 3u);
  for (auto& d : std::exchange(loop.pending_done, {})) d();
  loop.run();
  EXPECT_EQ(loop.page.batches, 5u);

  // A single batch over the bound still goes when nothing else is in flight.
  FakeLoop big({1u << 20, 20000, 16, 10}, /*auto_done=*/false);
  // The bound of 10 is below the weight of this one item. Holding it back would block the queue
  // for good, as no done callback would ever come.
  ASSERT_TRUE(big.outbox->channel_json(big.outbox->page(), 1, std::string(100, '1')));
  big.run();
  EXPECT_EQ(big.page.batches, 1u);
  for (auto& d : std::exchange(big.pending_done, {})) d();
}

TEST(Outbox, APageThatLoadsAnewGetsNothingMeantForTheOldOne) {
  FakeLoop loop;
  std::uint64_t old_page = loop.outbox->page();
  ASSERT_TRUE(loop.outbox->channel_json(old_page, 1, "1"));
  // This drops the message still queued for the old page and makes its number stale, so senders
  // holding that number are refused from here on.
  loop.outbox->new_page();
  EXPECT_FALSE(loop.outbox->channel_json(old_page, 1, "2"));
  EXPECT_FALSE(loop.outbox->channel_open(old_page, 1));
  std::uint64_t fresh = loop.outbox->page();
  EXPECT_NE(fresh, old_page);
  ASSERT_TRUE(loop.outbox->channel_json(fresh, 1, "3"));
  loop.run();
  ASSERT_EQ(loop.page.channels[1].size(), 1u);
  EXPECT_EQ(loop.page.channels[1][0].json, 3) << "the new page's channel counts from zero";

  loop.outbox->close();
  EXPECT_FALSE(loop.outbox->channel_json(fresh, 1, "4"));
  // Events carry no page number, so the closed state itself has to refuse them.
  EXPECT_FALSE(loop.outbox->event("\"e\"", "null", {}));
}

TEST(Channel, ComesFromThePagesArgumentAndEndsWhenTheLastCopyGoes) {
  FakeLoop loop;
  Call call;
  call.outbox = loop.outbox;
  call.page = loop.outbox->page();
  // In turn: not a string, no digits, a non-digit, the wrong prefix, and a number too large for a
  // 32-bit channel id.
  for (nlohmann::json bad : {nlohmann::json(3), nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:x1"),
                             nlohmann::json("CHANNEL:1"), nlohmann::json("__CHANNEL__:99999999999")})
    EXPECT_FALSE(Channel::from_arg(call, bad)) << bad;
  {
    auto channel = Channel::from_arg(call, "__CHANNEL__:12");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), 12u);
    // Copies share one channel, and only the last to go ends it. Both go at the close of this
    // block, yet a single end arrives.
    Channel copy = *channel;
    EXPECT_TRUE(copy.send(nlohmann::ordered_json{{"b", 1}, {"a", 2}}));
    // Refused text must not use up a sequence number, or the next message would fail the gap check
    // in Page::take.
    EXPECT_FALSE(copy.send_json_text("{not json")) << "refused, not sent";
    EXPECT_TRUE(copy.send_json_text("[1]"));
    EXPECT_TRUE(channel->open());
  }
  loop.run();
  const auto& messages = loop.page.channels[12];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].json.dump(), R"({"b":1,"a":2})") << "member order kept";
  EXPECT_EQ(messages[1].json.dump(), "[1]");
  EXPECT_EQ(messages[2].kind, 3) << "ended by the last copy";
}

TEST(Channel, SendsNothingAfterItsEndOrOnceThePageIsGone) {
  auto loop = std::make_unique<FakeLoop>();
  Channel channel(loop->outbox, loop->outbox->page(), 1);
  channel.end();
  EXPECT_FALSE(channel.send(nlohmann::json(1)));
  EXPECT_FALSE(channel.open());
  Channel other(loop->outbox, loop->outbox->page(), 2);
  // Destroys the loop and its hold on the outbox while the channel lives on. A channel that kept
  // the outbox alive would call back into the destroyed loop, so it has to notice the loss and
  // refuse.
  loop.reset();
  EXPECT_FALSE(other.send_bytes(std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(other.open());
  EXPECT_EQ(other.backlog(), 0u);
}

}  // namespace
}  // namespace framework
