/*
 * Checks the parts a call from a page passes through: admitting the caller by origin and key,
 * decoding the URL, reading the request body and sending the answer. A Reply wraps a callback that
 * must run exactly once, whether a command answers, answers repeatedly or drops it. Body reading
 * is asynchronous, so its test turns the GLib main context until the callback has come.
 */
#include "framework/ipc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <gio/gunixinputstream.h>

#include "framework/scheme.h"

#include <atomic>
#include <thread>

namespace framework {
namespace {

TEST(CallerAllowed, OnlyOurOriginWithTheKey) {
  constexpr std::string_view app = "kiv://localhost", key = "0123abcd";
  struct Case {
    std::string_view name, origin, referer, key;
    bool allowed;
  } cases[] = {
      {"cross-scheme call from our page", "kiv://localhost", "", key, true},
      {"same-origin call identified by referer", "", "kiv://localhost/index.html", key, true},
      {"wrong key", "kiv://localhost", "", "0123abce", false},
      {"no key", "kiv://localhost", "", "", false},
      {"foreign origin", "http://localhost", "", key, false},
      {"null origin of about:blank", "null", "", key, false},
      {"origin that only starts like ours", "kiv://localhost.evil", "", key, false},
      {"referer of a look-alike host", "", "kiv://localhostx/index.html", key, false},
      {"neither origin nor referer", "", "", key, false},
  };
  for (const auto& c : cases) EXPECT_EQ(caller_allowed(c.origin, c.referer, c.key, key, app), c.allowed) << c.name;
  // Without this rule an empty given key would equal an empty expected one, and a missing key
  // would open the door.
  EXPECT_FALSE(caller_allowed("kiv://localhost", "", "", "", app)) << "an empty expected key admits nobody";
}

TEST(KeyMatches, TheWholeKeyAndNothingElse) {
  constexpr std::string_view key = "0123abcd";
  struct Case {
    std::string_view name, given;
    bool matches;
  } cases[] = {
      {"the key", key, true},
      {"one character off", "0123abce", false},
      {"a prefix", "0123abc", false},
      {"the key and more", "0123abcd0", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_matches(c.given, key), c.matches) << c.name;
  EXPECT_FALSE(key_matches("", "")) << "an empty expected key admits nobody";
}

TEST(UrlDecode, EscapesAndMalformedEscapes) {
  EXPECT_EQ(url_decode("plugin%3Awindow%7Cshow"), "plugin:window|show");
  // An escape without two hex digits stays as it was written instead of failing the whole decode.
  EXPECT_EQ(url_decode("a%2"), "a%2");
  EXPECT_EQ(url_decode("a%zz"), "a%zz");
  // "%41" becomes "A", and the lone "%" at the end is kept without reading past the text.
  EXPECT_EQ(url_decode("%41%"), "A%");
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    // The inner block destroys the reply before the count is checked, so an extra answer from its
    // destructor would show up as well.
    Reply reply([&](Answer a) { got.push_back(std::move(a)); });
    reply.json("42");
    reply.json("43");
    reply.error("\"late\"");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[0].mime, "application/json");
  EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), "42");
}

TEST(Reply, DroppedUnansweredStillAnswersWithAnError) {
  std::vector<Answer> got;
  { Reply reply([&](Answer a) { got.push_back(std::move(a)); }); }
  // The destructor has to answer, or the page would wait forever for a command that dropped its
  // reply.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 400);
  EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), "\"the command ended without an answer\"");
}

TEST(Reply, MovedReplyAnswersOnceFromAnotherThread) {
  std::atomic<int> count = 0;
  Answer last;
  Reply reply([&](Answer a) {
    last = std::move(a);
    ++count;
  });
  std::thread worker([r = std::move(reply)]() mutable { r.bytes({0, 1, 2}); });
  // The join orders the worker's write to last before the reads below; last itself is not atomic.
  worker.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(last.mime, "application/octet-stream");
  EXPECT_EQ(last.body, (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(JsonString, EscapesText) { EXPECT_EQ(json_string("Command \"x\" not found"), R"("Command \"x\" not found")"); }

}  // namespace
}  // namespace framework

namespace framework {
namespace {

// The outer optional tells whether the callback came at all, the inner one whether the body could
// be read. A failed read is therefore a present outer value holding nullopt.
std::optional<std::optional<std::vector<std::uint8_t>>> read_all(GInputStream* input) {
  std::optional<std::optional<std::vector<std::uint8_t>>> got;
  read_request_body(input, [&](std::optional<std::vector<std::uint8_t>> body) { got = std::move(body); });
  // The loop ends as soon as the callback has run, and is skipped if it ran during the call above.
  for (int i = 0; i < 100000 && !got; ++i) g_main_context_iteration(nullptr, TRUE);
  return got;
}

TEST(RequestBody, IsReadWholeOrNotAtAll) {
  // More than one read's worth, so the body comes in pieces.
  std::vector<std::uint8_t> big(600 * 1024);
  // As 7 is odd, any 256 bytes in a row all differ, so a shifted piece shows; byte 37 is 259 cut
  // to 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  GBytes* bytes = g_bytes_new(big.data(), big.size());
  GInputStream* memory = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  auto whole = read_all(memory);
  g_object_unref(memory);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, big);

  auto none = read_all(nullptr);
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->empty());

  // A stream that fails gives no body rather than an empty or cut one.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
  // failing stream without any mock.
  ASSERT_GE(fd, 0);
  // TRUE hands the descriptor to the stream, which closes it; the test must not close it too.
  GInputStream* failing = g_unix_input_stream_new(fd, TRUE);
  auto failed = read_all(failing);
  g_object_unref(failing);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
}

}  // namespace
}  // namespace framework
