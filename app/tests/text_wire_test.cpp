/*
 * Pins down the exact bytes and JSON in which text, its metadata and file fingerprints cross the
 * wire. A reply is built in one call; a request is split into header and text either from raw
 * bytes plus a header or from one JSON object. Fingerprints go to a DTO and back, with 128-bit
 * numbers written as decimal strings. Error texts are compared whole, so rewording one fails here.
 */
#include "app/text/wire.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

namespace app::text {
namespace {

using base::testing::bytes;

TEST(TextReply, LengthPrefixMetadataAndText) {
  nlohmann::ordered_json meta;
  meta["kind"] = "text";
  meta["name"] = "ol\xC3\xA1.txt";
  // The reply is a four-byte little-endian length, the metadata JSON, then the text with no
  // separator. Here the JSON is 33 bytes, as the accented letter takes two, so the reply starts
  // 33, 0, 0, 0. The text looks like JSON too, so the length alone tells where the metadata ends.
  auto reply = encode_text_reply(meta, "{\"not\": \"metadata\"}");
  const std::string json = "{\"kind\":\"text\",\"name\":\"ol\xC3\xA1.txt\"}";
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(reply[0] | reply[1] << 8 | reply[2] << 16 | reply[3] << 24, static_cast<int>(json.size()));
  EXPECT_EQ(std::string(reply.begin() + 4, reply.begin() + 4 + json.size()), json);
  EXPECT_EQ(std::string(reply.begin() + 4 + json.size(), reply.end()), "{\"not\": \"metadata\"}");
  EXPECT_EQ(encode_text_reply(meta, "").size(), 4 + json.size());
}

TEST(PercentDecode, EscapesAndMalformedInput) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%7B%22path%22%3A%22%2Ftmp%2Fa%20b.txt%22%7D", R"({"path":"/tmp/a b.txt"})"},
      {"%C3%A9", "\xC3\xA9"},
      {"%ff", "\xEF\xBF\xBD"},
      {"%zz1", "%zz1"},
      {"ab%4", "ab%4"},
      {"ab%", "ab%"},
      {"100%25", "100%"},
      {"plain-_.!~*'()", "plain-_.!~*'()"},
  };
  // Decoding is one pass: 100%25 gives 100%, and a malformed escape such as %zz1 stays as written.
  // The byte from %ff is not valid UTF-8, so it comes out as U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(RequestTextBytes, RawAndJsonForms) {
  auto ok = request_text_bytes(bytes("body"), "%7B%7D", "x-meta", true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->header, "{}");
  EXPECT_EQ(ok->text, bytes("body"));
  // x-buffer is never decoded.
  EXPECT_EQ(request_text_bytes(bytes(""), "id%20x", "x-buffer", false)->header, "id%20x");
  auto missing = request_text_bytes(bytes("body"), std::nullopt, "x-meta", true);
  EXPECT_EQ(missing.error(), CommandError("io", "missing x-meta"));
  // A header value with bytes outside ASCII counts as missing, while a tab is accepted.
  EXPECT_EQ(request_text_bytes(bytes("b"), "caf\xC3\xA9", "x-meta", true).error().message, "missing x-meta");
  EXPECT_TRUE(request_text_bytes(bytes("b"), "tab\tok", "x-meta", true));

  auto json_ok = request_text_bytes_json({{"text", "hello"}, {"x-meta", "%7B%7D"}}, "x-meta");
  ASSERT_TRUE(json_ok);
  EXPECT_EQ(json_ok->header, "%7B%7D");  // taken unchanged
  EXPECT_EQ(json_ok->text, bytes("hello"));
  EXPECT_EQ(request_text_bytes_json({{"x-meta", "{}"}}, "x-meta").error().message, "missing text");
  EXPECT_EQ(request_text_bytes_json({{"text", "t"}}, "x-meta").error().message, "missing x-meta");
  // A member of the wrong type reports the same error as an absent one.
  EXPECT_EQ(request_text_bytes_json({{"text", 5}, {"x-meta", "{}"}}, "x-meta").error().message, "missing text");
  EXPECT_EQ(request_text_bytes_json(nlohmann::json::object(), "x-buffer").error().message, "missing text");
  EXPECT_EQ(request_text_bytes_json({{"text", "t"}, {"x-buffer", 3}}, "x-buffer").error().message, "missing x-buffer");
  EXPECT_FALSE(request_text_bytes_json({{"text", "t"}}, "x-meta").error().detail.has_value());

  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "x"}, {"X-Meta", "v"}};
  // Header names match without regard to case.
  EXPECT_EQ(find_header(headers, "x-meta"), "v");
  EXPECT_EQ(find_header(headers, "x-buffer"), std::nullopt);
}

TEST(FingerprintDto, WireFormAndReading) {
  base::Fingerprint fp{base::FileId{1, 2}, base::FileTime{1700000000, 5}, 42, 0xDEADBEEF};
  auto dto = fingerprint_to_dto(fp);
  // The two halves form one number, 1 * 2^64 + 2, and the time is in nanoseconds, 1700000000 *
  // 10^9 + 5. As JSON numbers both could lose digits in a reader that uses doubles.
  EXPECT_EQ(dto.file_id, "18446744073709551618");
  EXPECT_EQ(dto.modified, "1700000000000000005");
  EXPECT_EQ(fingerprint_dto_json(dto).dump(),
            R"({"size":42,"modified":"1700000000000000005","fileId":"18446744073709551618","samples":3735928559})");
  EXPECT_EQ(dto_to_fingerprint(dto), fp);

  base::Fingerprint before_epoch{std::nullopt, base::FileTime{-5, 0}, 1, 1};
  // A time before the epoch has no unsigned form and is dropped.
  EXPECT_EQ(fingerprint_to_dto(before_epoch).modified, std::nullopt);
  EXPECT_EQ(fingerprint_to_dto(before_epoch).file_id, std::nullopt);

  struct Text {
    const char* in;
    std::optional<base::FileTime> out;
  } texts[] = {{"+1000000001", base::FileTime{1, 1}}, {"-1", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt},
               {"", std::nullopt},             {"+", std::nullopt},  {"340282366920938463463374607431768211456", std::nullopt}};
  // Text that is not a whole unsigned decimal loses the field, not the whole fingerprint. A
  // leading plus is allowed, and 2^128 is one too large, where 2^128 - 1 below still parses.
  for (const auto& t : texts) {
    FingerprintDto d{1, t.in, std::nullopt, 0};
    EXPECT_EQ(dto_to_fingerprint(d).modified, t.out) << t.in;
  }
  EXPECT_EQ(parse_u128("340282366920938463463374607431768211455"), ~static_cast<unsigned __int128>(0));

  // Members may come in any order, unknown ones are ignored, and null reads like an absent
  // optional.
  auto read = ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"samples": 7, "size": 3, "extra": 1, "fileId": null})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (FingerprintDto{3, std::nullopt, std::nullopt, 7}));
  EXPECT_EQ(ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"samples": 7})")).error(), "missing field `size`");
  EXPECT_EQ(ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"size": 7})")).error(), "missing field `samples`");
  EXPECT_EQ(ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"size": -1, "samples": 0})")).error(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"size": 1, "samples": 4294967296})")).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(ArgReader<FingerprintDto>::read(nlohmann::json::parse(R"({"size": 1, "samples": 1, "modified": 5})")).error(),
            "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace app::text
