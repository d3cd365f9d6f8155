// The agent protocol's codec: golden frames, both directions round trip, decoding errors,
// the settings the agent refuses, and lists whose announced counts reserve little.
#include "large/remote/agent_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The largest single allocation while `watching` is set: lists must not reserve from
// counts nobody sent.
std::atomic<bool> watching{false};
// Holds the biggest single request and not a sum, because one oversized reserve is what the test
// looks for. It has to be reset before each measurement.
std::atomic<size_t> largest{0};

}  // namespace

// Replaces the global operator for the whole test program, so allocations inside the codec and the
// standard library are seen too. A size of zero asks malloc for one byte, since malloc(0) may
// return null and would look like a failure.
void* operator new(size_t n) {
  if (watching.load(std::memory_order_relaxed) && n > largest.load(std::memory_order_relaxed)) largest.store(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace large {
namespace {

// Puts the length in front of a payload, for the golden frames that are checked as they travel
// over the pipe.
std::vector<uint8_t> frame_of(std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  append_agent_frame(out, payload);
  return out;
}

// Spaces may stand between bytes to group fields: "02 0100" gives 02, 01, 00. A space inside a
// pair is not supported, and a single digit at the end is dropped.
std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST(AgentProtocol, GoldenFrames) {
  // The length 7 counts one tag byte, four bytes of text length and the two bytes of "/a", but not
  // the four length bytes themselves. Numbers are little-endian.
  EXPECT_EQ(frame_of(encode_agent_message(wire::Stat{"/a"})), hex("07 00 00 00 02 02 00 00 00 2F 61"));
  EXPECT_EQ(frame_of(encode_agent_reply(wire::Done{})), hex("01 00 00 00 08"));
  EXPECT_EQ(frame_of(encode_agent_reply(wire::Found{})), hex("02 00 00 00 06 00"));
  EXPECT_EQ(encode_agent_message(wire::Hello{}), hex("01"));
  // A stamp is four u64, the u32 mode, then the u64 samples.
  const FileStamp stamp{1, -2, 3, 4, 0x81a4, 0xdeadbeef};
  // The negative second field travels as two's complement, so -2 is FE followed by seven FF.
  EXPECT_EQ(encode_agent_reply(wire::StatReply{stamp}),
            hex("02 0100000000000000 FEFFFFFFFFFFFFFF 0300000000000000 0400000000000000 A4810000 EFBEADDE00000000"));
  // One tag byte, then 4 * 8 + 4 + 8 = 44 bytes with no padding, whatever the layout of the struct
  // in memory.
  EXPECT_EQ(encode_agent_reply(wire::StatReply{stamp}).size(), 1u + 44u);
  // Each hit takes 12 bytes, a 64-bit offset and a 32-bit length, and the 64-bit count follows the
  // list.
  EXPECT_EQ(encode_agent_reply(wire::Hits{{{7, 0xFFFFFFFF}}, 9}),
            hex("05 01000000 0700000000000000 FFFFFFFF 0900000000000000"));
  // Covers the nested fields: 01 says that pieces are present, then each piece has its own tag, 00
  // for a range of the original and 01 for bytes with their length. The encoding is sent as text
  // with its length and not as an enum number, so reordering the enum does not change the wire.
  EXPECT_EQ(encode_agent_message(wire::FindAll{"p", 5, std::vector<EditedPiece>{OriginalRange{1, 2}, std::vector<uint8_t>{0xAA}},
                                               {"x", true, false, true}, 3, SearchConfig{1, 2, 3, 4, 5, DocumentEncoding::Iso8859_15}}),
            hex("06 01000000 70 0500000000000000 01 02000000 00 0100000000000000 0200000000000000 01 01000000 AA"
                " 01000000 78 01 00 01 0300000000000000"
                " 0100000000000000 0200000000000000 0300000000000000 0400000000000000 0500000000000000"
                " 0B000000 69736F2D383835392D3135"));
}

TEST(AgentProtocol, RequestsRoundTripThroughTheAgentsDecoder) {
  // The decoder checks ranges, so the values in these requests must stay within the limits that
  // the refusal test below pins down.
  const SearchConfig config{4, 5, 6, 7, 8, DocumentEncoding::Windows1252};
  const std::vector<EditedPiece> pieces{OriginalRange{10, 20}, std::vector<uint8_t>{0xff, 0x00}};
  const FileStamp stamp{1, 2, 3, 4, 5, 6};
  const std::vector<AgentRequest> requests = {
      wire::Hello{},
      wire::Stat{"/var/log/ação"},
      wire::BuildIndex{"/f", 99, IndexConfig{1, 2, 0, 4, 5}},
      wire::SearchAll{"/f", 1, std::nullopt, {"a", false, true, false}, config},
      wire::SearchAll{"/f", 1, pieces, {"a", true, false, true}, config},
      wire::FindNext{"/f", 1, pieces, {"b", false, false, false}, 77, false, config},
      wire::FindAll{"/f", 1, std::nullopt, {"c", false, false, false}, 0, config},
      wire::Save{"/f", stamp, pieces, IndexConfig{}, std::nullopt},
      wire::Save{"/f", stamp, {}, IndexConfig{}, wire::Replace{{"(x)", true, true, false}, "$1$$"}},
  };
  for (const AgentRequest& r : requests) {
    SCOPED_TRACE(r.index());
    auto decoded = decode_agent_request(encode_agent_message(r));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    // Compares whole requests, so a field added to a struct but left out of the codec fails here
    // once it has a value other than its default.
    EXPECT_EQ(*decoded, r);
  }
}

TEST(AgentProtocol, RepliesRoundTripThroughTheEditorsDecoder) {
  wire::IndexPart part;
  part.checkpoints = {{64, 1000}, {128, 2000}};
  part.long_lines = {{3, 10, 5000}};
  part.lines = 130;
  part.scanned = 2100;
  part.total = 3000;
  part.last_line_start = 2090;
  part.longest = 4990;
  part.complete = true;
  auto decoded = decode_agent_message(encode_agent_reply(part));
  ASSERT_TRUE(decoded.has_value());
  const auto& got = std::get<wire::IndexPart>(*decoded);
  EXPECT_EQ(got.checkpoints, part.checkpoints);
  EXPECT_EQ(got.long_lines, part.long_lines);
  EXPECT_EQ(std::tie(got.lines, got.scanned, got.total, got.last_line_start, got.longest, got.complete),
            std::tie(part.lines, part.scanned, part.total, part.last_line_start, part.longest, part.complete));

  // These replies are compared by encoding them again: a field lost or altered in decoding changes
  // the bytes. IndexPart is checked field by field above.
  const std::vector<AgentReply> replies = {
      wire::HelloReply{1, "0.8.3", 0x0123456789abcdef},
      wire::StatReply{FileStamp{1, 2, 3, 4, 5, 6}},
      wire::Progress{5, 10},
      wire::Hits{{{1, 2}, {3, 0xFFFFFFFF}}, 100},
      wire::Found{SearchHit{8, 9}},
      wire::SaveResult{FileStamp{}, 12},
      wire::Done{},
      wire::Failure{"fs.notFound", "No such file or directory (os error 2)"},
  };
  for (const AgentReply& r : replies) {
    SCOPED_TRACE(r.index());
    auto back = decode_agent_message(encode_agent_reply(r));
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(back->index(), r.index());
    EXPECT_EQ(encode_agent_reply(*back), encode_agent_reply(r));
  }
}

TEST(AgentProtocol, DecodingErrors) {
  struct Case {
    std::vector<uint8_t> payload;
    bool request;
    std::string error;
  };
  // Tags are numbered separately in each direction: 08 is Done as a reply but unknown as a
  // request. In the text case C3 opens a two-byte character and 28 cannot continue it. The path
  // case announces 5 bytes and brings 2.
  const std::vector<Case> cases = {
      {{}, false, "message cut short"},
      {{}, true, "message cut short"},
      {{0x08, 0x00}, false, "unexpected bytes after the message"},
      {{0x00}, false, "unknown reply"},
      {{0x0A}, false, "unknown reply"},
      {{0x08}, true, "unknown request"},
      {{0x00}, true, "unknown request"},
      {hex("09 02000000 C328 00000000"), false, "text is not UTF-8"},
      {hex("02 05000000 2F61"), true, "message cut short"},
      {hex("01 01000000"), false, "message cut short"},
      // SearchAll with one piece of tag 2.
      {hex("04 00000000 0000000000000000 01 01000000 02"), true, "unknown part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // error() is read without a check, so every case in the table must fail to decode.
    const auto error = c.request ? decode_agent_request(c.payload).error() : decode_agent_message(c.payload).error();
    EXPECT_EQ(error.text, c.error);
  }
  // Tag 8 alone is Done; a bool byte 2 reads as true.
  EXPECT_TRUE(std::holds_alternative<wire::Done>(*decode_agent_message(hex("08"))));
  EXPECT_EQ(std::get<wire::Found>(*decode_agent_message(hex("06 02 0100000000000000 02000000"))).hit, (SearchHit{1, 2}));
  // Bytes (an inserted piece) are not text: anything goes.
  auto inserted = decode_agent_request(encode_agent_message(
      wire::FindAll{"/f", 0, std::vector<EditedPiece>{std::vector<uint8_t>{0xC3, 0x28}}, {"x", false, false, false}, 1, {}}));
  ASSERT_TRUE(inserted.has_value());
}

TEST(AgentProtocol, TheAgentRefusesSettingsOutsideTheirRanges) {
  auto build = [](IndexConfig c) { return decode_agent_request(encode_agent_message(wire::BuildIndex{"/f", 1, c})); };
  auto search = [](SearchConfig c) {
    return decode_agent_request(encode_agent_message(wire::SearchAll{"/f", 1, std::nullopt, {"x", false, false, false}, c}));
  };
  // Each setting breaks one rule: the first, second, fourth and fifth fields may not be 0, and the
  // fourth may not pass 0x10000000.
  for (IndexConfig c : {IndexConfig{0, 1, 1, 1, 1}, IndexConfig{1, 0, 1, 1, 1}, IndexConfig{1, 1, 1, 0x10000001, 1},
                        IndexConfig{1, 1, 1, 1, 0}, IndexConfig{1, 1, 1, 0, 1}})
    EXPECT_EQ(build(c).error().text, "bad index settings");
  // The limits are inclusive, and the third field may be 0.
  EXPECT_TRUE(build(IndexConfig{1, 1, 0, 0x10000000, 0x10000000}).has_value());

  for (SearchConfig c : {SearchConfig{1, 1, 0, 0, 65}, SearchConfig{0, 1, 0, 0, 0}, SearchConfig{1, 0, 0, 0, 0},
                         SearchConfig{1, 1, 0x4000001, 0, 0}, SearchConfig{0x10000001, 1, 0, 0, 0}})
    EXPECT_EQ(search(c).error().text, "bad search settings");
  // Takes the largest accepted values: one more in the first, third or fifth field is refused
  // above. The fourth field has no upper limit.
  EXPECT_TRUE(search(SearchConfig{0x10000000, 1, 0x4000000, UINT64_MAX, 64}).has_value());

  // An encoding name the agent does not know, in upper case too.
  std::vector<uint8_t> payload = encode_agent_message(wire::SearchAll{"/f", 1, std::nullopt, {"x", false, false, false}, {}});
  const std::string_view name = "utf-8";
  // Finds the encoding name inside the payload and changes it in place. Its length stays the same,
  // so the length in front of it still fits and only the name can cause the error.
  auto at = std::search(payload.begin(), payload.end(), name.begin(), name.end());
  ASSERT_NE(at, payload.end());
  std::transform(at, at + 5, at, [](uint8_t b) { return static_cast<uint8_t>(std::toupper(b)); });
  EXPECT_EQ(decode_agent_request(payload).error().text, "unknown encoding");
}

TEST(AgentProtocol, AnnouncedCountsReserveNoMoreThanTheCaps) {
  struct Case {
    std::vector<uint8_t> payload;
    bool request;
    size_t item_bytes;
    uint32_t cap;
  };
  // 4,000,000,000 items announced, none there.
  const std::vector<Case> cases = {
      {hex("03 00286BEE"), false, sizeof(Checkpoint), kWireCheckpointReserve},
      {hex("03 00000000 00286BEE"), false, sizeof(LongLine), kWireLongLineReserve},
      {hex("05 00286BEE"), false, sizeof(SearchHit), kWireHitReserve},
      {hex("04 00000000 0000000000000000 01 00286BEE"), true, sizeof(EditedPiece), kWirePieceReserve},
  };
  for (const Case& c : cases) {
    // The reset comes before watching is switched on, and watching goes off before the checks, so
    // that gtest's own allocations are not measured.
    largest = 0;
    watching = true;
    const auto error = c.request ? decode_agent_request(c.payload).error() : decode_agent_message(c.payload).error();
    watching = false;
    EXPECT_EQ(error.text, "message cut short");
    // Shows that the replaced operator really saw an allocation; without it a broken watch would
    // pass the limit below with 0.
    EXPECT_GT(largest.load(), 0u);
    // The limit is the reserve cap times the size of one item in memory, for 4,000,000,000
    // announced items as for any other count.
    EXPECT_LE(largest.load(), size_t{c.cap} * c.item_bytes);
  }
}

TEST(AgentProtocol, StampsCompareWithoutTheirMode) {
  const FileStamp a{1, 2, 3, 4, 0100644, 6};
  FileStamp b = a;
  b.mode = 0100600;
  EXPECT_TRUE(same_file_state(a, b));
  // The modes still differ here, so the changed samples alone turn the answer to false.
  b.samples = 7;
  EXPECT_FALSE(same_file_state(a, b));
}

}  // namespace
}  // namespace large
