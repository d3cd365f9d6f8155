// Remote-control keys against a device played by WebCrypto in Node (remote_device.mjs): what
// the editor wraps and seals, the device opens, and what the device seals, the editor opens
// only under the right key id, session and sender.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "core/remote/keys.h"

namespace core::remote {
namespace {

using json = nlohmann::json;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable string of our own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-remote-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the operations through the Node device and answers its results, one per operation.
json device(const json& ops) {
  // Must live until Node has read the input; its destructor removes the folder with the file.
  TempDir dir;
  const auto in = dir.path() / "in.json";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Node starts.
  std::ofstream(in) << ops.dump();
  // popen opens a pipe in one direction only, so the operations go in through a file and the
  // results come back through the pipe.
  const std::string line = "node '" KIV_SOURCE_DIR "/core/tests/remote_device.mjs' < '" + in.string() + "'";
  FILE* p = ::popen(line.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for Node and gives its exit status. The output is shown on failure, before the
  // parse below throws on text that is not JSON.
  EXPECT_EQ(::pclose(p), 0) << out;
  return json::parse(out);
}

std::string b64(std::span<const uint8_t> bytes) { return base::base64_encode(bytes); }

// A key that is the same in each run. The bytes step by 7, so seed 3 gives 3, 10, 17 and so on up
// to 220; as they all differ, a swapped or shifted byte would be noticed.
std::array<uint8_t, 32> fixed_key(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

TEST(RemoteKeys, DeviceJwksAreReadOnlyWhenTheyAreP256Points) {
  // Results come back in the order of the operations, so index 0 is the P-256 key and index 1 the
  // P-384 one.
  const json made = device(json::array({{{"op", "keygen"}}, {{"op", "keygen"}, {"curve", "P-384"}}}));
  const json good = made[0]["public"];
  const std::string x = good["x"], y = good["y"];
  const auto raw = base::base64_decode(made[0]["raw"].get<std::string>());
  // A 31- and a 33-byte coordinate: the same text with one byte less or more.
  const auto xb = *jwk_coordinate(good, "x");
  // One copy loses its first byte, and the other gets an extra byte at its end.
  std::vector<uint8_t> x31(xb.begin() + 1, xb.end()), x33(xb.begin(), xb.end());
  x33.push_back(1);
  // The device does the encoding, so both texts are well formed and only their length can be the
  // reason for refusal.
  const json url = device(json::array({{{"op", "b64url"}, {"bytes", b64(x31)}}, {{"op", "b64url"}, {"bytes", b64(x33)}}}));
  struct Case {
    const char* what;
    json jwk;
    bool accepted;
  };
  // Padding and unknown members are tolerated. Swapped coordinates have the right length but do
  // not lie on the curve. The "standard alphabet" text has 43 characters, just what 32 bytes need,
  // so only its plus signs can give it away.
  const Case cases[] = {
      {"as made", good, true},
      {"padded coordinates", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x + "="}, {"y", y + "=="}}, true},
      {"extra members", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", y}, {"use", "enc"}}, true},
      {"31-byte x", {{"kty", "EC"}, {"crv", "P-256"}, {"x", url[0]["text"]}, {"y", y}}, false},
      {"33-byte x", {{"kty", "EC"}, {"crv", "P-256"}, {"x", url[1]["text"]}, {"y", y}}, false},
      {"another curve", made[1]["public"], false},
      {"P-256 named as P-384", {{"kty", "EC"}, {"crv", "P-384"}, {"x", x}, {"y", y}}, false},
      {"another key type", {{"kty", "RSA"}, {"crv", "P-256"}, {"x", x}, {"y", y}}, false},
      {"kty a number", {{"kty", 2}, {"crv", "P-256"}, {"x", x}, {"y", y}}, false},
      {"x and y swapped: no point", {{"kty", "EC"}, {"crv", "P-256"}, {"x", y}, {"y", x}}, false},
      {"standard alphabet", {{"kty", "EC"}, {"crv", "P-256"}, {"x", std::string(42, '+') + "A"}, {"y", y}}, false},
      {"no y", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}}, false},
      {"y a number", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", 5}}, false},
      {"not an object", json::array({x, y}), false},
  };
  for (const auto& c : cases) {
    const auto key = import_public_jwk(c.jwk);
    EXPECT_EQ(key.has_value(), c.accepted) << c.what;
    if (key && c.accepted) {
      // Acceptance is not enough: the imported point must equal the raw form the device exported.
      EXPECT_TRUE(std::equal(key->begin(), key->end(), raw.begin(), raw.end())) << c.what;
    }
  }
}

TEST(RemoteKeys, SecretKeysAreNonZeroAndBelowTheOrder) {
  // n, the order of P-256.
  const std::string hex = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
  std::vector<uint8_t> order;
  // Two hex digits make one byte, so the 64 digits give 32 bytes.
  for (size_t i = 0; i < hex.size(); i += 2) order.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(order.size(), 32u);
  std::vector<uint8_t> below = order;
  // The last byte is 0x51, so one less or one more stays within it, and no borrow or carry reaches
  // the other bytes.
  below[31] -= 1;
  std::vector<uint8_t> above = order;
  above[31] += 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // A valid secret lies between 1 and the order minus 1. Lengths from 24 to 32 bytes are taken,
  // and the value is checked as well, so 24 zero bytes are refused.
  const Case cases[] = {
      {"zero", std::vector<uint8_t>(32, 0), false},
      {"the order", order, false},
      {"above the order", above, false},
      {"one below the order", below, true},
      {"one", [] { std::vector<uint8_t> v(32, 0); v[31] = 1; return v; }(), true},
      {"24 bytes", std::vector<uint8_t>(24, 0x11), true},
      {"23 bytes", std::vector<uint8_t>(23, 0x11), false},
      {"33 bytes", std::vector<uint8_t>(33, 0x01), false},
      {"24 zero bytes", std::vector<uint8_t>(24, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_secret_key(c.bytes).has_value(), c.accepted) << c.what;
  const auto short_key = parse_secret_key(std::vector<uint8_t>(24, 0x11));
  ASSERT_TRUE(short_key);
  // A short key is filled up with zeros in front: 32 - 24 = 8, so index 7 is the last zero and
  // index 8 the first byte given. Filling up at the end would make another number.
  EXPECT_EQ(short_key->bytes()[7], 0);
  EXPECT_EQ(short_key->bytes()[8], 0x11);
  for (int i = 0; i < 20; ++i) {
    const auto key = generate_executor_key();
    const auto bytes = secret_key_bytes(key);
    // A key must survive being written out as bytes and read back.
    EXPECT_TRUE(parse_secret_key(bytes).has_value());
  }
}

TEST(RemoteKeys, TheDeviceOpensWhatTheExecutorSealsAndTheCodesAgree) {
  const auto executor = generate_executor_key();
  const auto executor_public = public_key_bytes(executor);
  // The executor's JWK is imported by the device and exported raw, which checks the encoding
  // against a second implementation.
  const json made = device(json::array({{{"op", "keygen"}}, {{"op", "raw_of_jwk"}, {"jwk", public_key_jwk(executor)}}}));
  const json phone = made[0];
  EXPECT_EQ(made[1]["raw"], b64(executor_public)) << "the JWK names the executor's key";
  const auto phone_public = import_public_jwk(phone["public"]);
  ASSERT_TRUE(phone_public);
  const auto session_key = fixed_key(3);
  const std::string session = "s-81f2", device_id = "phone-7";
  const auto first = seal_for_device(executor, *phone_public, session, device_id, 5, session_key);
  // Same inputs as the call before; a nonce used twice under one key would break AES-GCM, so nonce
  // and ciphertext must both differ.
  const auto second = seal_for_device(executor, *phone_public, session, device_id, 5, session_key);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  // These are base64 lengths: a 12-byte nonce gives 16 characters, and the 32-byte key with its
  // 16-byte tag gives 48 bytes, which are 64 characters.
  EXPECT_EQ(first->nonce.size(), 16u);
  EXPECT_EQ(first->ciphertext.size(), 64u);

  // The accented letter shows whether the text crosses as UTF-8 bytes.
  const auto event = seal_event_body(session_key, session, 5, R"({"text":"olá","type":"delta"})");
  // The zero byte would cut the data short if it were handled as a C string.
  const std::vector<uint8_t> image = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  const auto blob = seal_blob(session_key, session, 5, image);
  const auto empty = seal_blob(session_key, session, 5, {});
  // The ciphertext of a blob is raw bytes, not base64, so it grows by the 16 bytes of the tag and
  // no more; even empty content carries one.
  EXPECT_EQ(blob.ciphertext.size(), image.size() + 16);
  EXPECT_EQ(empty.ciphertext.size(), 16u);
  EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The fields both unwraps share. The nonce and the ciphertext are filled in per wrapped key
  // below.
  const json unwrap = {{"op", "unwrap"}, {"private", phone["private"]}, {"executor_raw", b64(executor_public)},
                       {"session_id", session}, {"device_id", device_id}, {"key_id", 5}};
  json ops = json::array();
  for (const auto* w : {&*first, &*second}) {
    json op = unwrap;
    op["nonce"] = w->nonce;
    op["ciphertext"] = w->ciphertext;
    ops.push_back(op);
  }
  // A copy of the first unwrap with only the key id changed, so a refusal can have no other cause.
  json wrong_id = ops[0];
  wrong_id["key_id"] = 6;
  ops.push_back(wrong_id);
  ops.push_back({{"op", "open_event"}, {"key", b64(session_key)}, {"session_id", session}, {"key_id", 5},
                 {"nonce", event.nonce}, {"body", event.body}});
  ops.push_back({{"op", "open_blob"}, {"key", b64(session_key)}, {"session_id", session}, {"key_id", 5},
                 {"nonce", blob.nonce}, {"ciphertext", b64(blob.ciphertext)}});
  ops.push_back({{"op", "code"}, {"executor_raw", b64(executor_public)}, {"device_raw", phone["raw"]}});
  // The results follow the order of the pushes: two unwraps, the wrong id, the event, the blob and
  // the code.
  const json got = device(ops);
  EXPECT_EQ(got[0]["key"], b64(session_key)) << got[0].dump();
  EXPECT_EQ(got[1]["key"], b64(session_key)) << got[1].dump();
  // The device reports a failed operation in its result and still exits with 0, so the other
  // results remain readable.
  EXPECT_TRUE(got[2].contains("error")) << "a key wrapped under id 5 does not open as id 6";
  EXPECT_EQ(got[3]["plain"], R"({"text":"olá","type":"delta"})");
  EXPECT_EQ(got[4]["plain"], b64(image));
  EXPECT_EQ(got[4]["sha256"], blob.sha256);
  // Both sides work out the code from the two public keys alone, which is what lets a person
  // compare them.
  EXPECT_EQ(got[5]["code"], comparison_zova(executor_public, *phone_public));

  // A key of any other pair does not open it.
  const auto stranger = generate_executor_key();
  EXPECT_FALSE(open_wrapped_key(stranger, executor_public, session, device_id, 5, *first).has_value());
}

TEST(RemoteKeys, RequestsOpenOnlyUnderTheirKeyIdSessionAndSender) {
  const auto key = fixed_key(9);
  // Sealed by the device, so the editor's opening is tested against bytes it did not make itself.
  const json sealed = device(json::array({{{"op", "seal_request"}, {"key", b64(key)}, {"session_id", "s-1"},
                                           {"device_id", "d-1"}, {"key_id", 3}, {"plain", R"({"id":"r"})"}}}))[0];
  const std::string nonce = sealed["nonce"], body = sealed["body"];
  struct Case {
    const char* what;
    std::string session, device;
    uint32_t key_id;
    std::string nonce;
    bool opens;
  };
  // Valid base64 that decodes to the wrong number of bytes, unlike "@@@@", which does not decode.
  const std::string long_nonce = b64(std::vector<uint8_t>(16, 1));
  // Each refused case changes one thing against the first row, so each value is shown to be bound
  // to the request by itself.
  const Case cases[] = {
      {"as sealed", "s-1", "d-1", 3, nonce, true},
      {"key id 4", "s-1", "d-1", 4, nonce, false},
      {"another session", "s-2", "d-1", 3, nonce, false},
      {"another device", "s-1", "d-2", 3, nonce, false},
      {"a 16-byte nonce", "s-1", "d-1", 3, long_nonce, false},
      {"a nonce that is no base64", "s-1", "d-1", 3, "@@@@", false},
  };
  for (const auto& c : cases) {
    const auto plain = open_device_request(key, c.session, c.device, c.key_id, c.nonce, body);
    EXPECT_EQ(plain.has_value(), c.opens) << c.what;
    if (plain && c.opens) {
      EXPECT_EQ(std::string(plain->begin(), plain->end()), R"({"id":"r"})");
    }
  }
  // The remaining values are right here, so the session key alone is at fault.
  EXPECT_FALSE(open_device_request(fixed_key(10), "s-1", "d-1", 3, nonce, body)) << "another session key";
}

TEST(RemoteKeys, ComparisonCodesKeepTheirLeadingZeros) {
  const auto executor = generate_executor_key();
  const auto executor_public = public_key_bytes(executor);
  // About one device key in ten gives a code below 100000.
  for (int tries = 0; tries < 400; ++tries) {
    // Only the public half is needed, so the new secret key is dropped at once.
    const auto phone = public_key_bytes(generate_executor_key());
    const std::string code = comparison_zova(executor_public, phone);
    ASSERT_EQ(code.size(), 6u);
    // Node is started just for the first code with a leading zero and not for each try. With one
    // code in ten starting that way, 400 misses in a row have a chance of about 5 in 10^19.
    if (code[0] != '0') continue;
    const json got = device(json::array({{{"op", "code"}, {"executor_raw", b64(executor_public)}, {"device_raw", b64(phone)}}}));
    EXPECT_EQ(got[0]["code"], code);
    return;
  }
  FAIL() << "no code below 100000 in 400 keys";
}

TEST(RemoteKeys, WrappedKeysNeedADevicePoint) {
  const auto executor = generate_executor_key();
  auto bad = public_key_bytes(executor);
  // Index 64 is the last byte of the uncompressed point: one prefix byte, 32 for x and 32 for y.
  // With x unchanged, the flipped bit moves y off the curve.
  bad[64] ^= 1;
  EXPECT_FALSE(seal_for_device(executor, bad, "s", "d", 1, fixed_key(1)).has_value());
  EXPECT_FALSE(seal_for_device(executor, std::vector<uint8_t>(65, 0), "s", "d", 1, fixed_key(1)).has_value());
  // Both ends of a wrap agree in C++ too, with a salt longer than one HMAC block.
  const auto phone = generate_executor_key();
  // The block of HMAC-SHA-256 has 64 bytes; a longer key is hashed first, and 100 characters reach
  // that path.
  const std::string long_session(100, 's');
  const auto wrapped = seal_for_device(executor, public_key_bytes(phone), long_session, "d", 2, fixed_key(4));
  ASSERT_TRUE(wrapped);
  // The roles are mirrored: sealing took the executor's secret and the phone's public key, opening
  // takes the phone's secret and the executor's public key.
  const auto opened = open_wrapped_key(phone, public_key_bytes(executor), long_session, "d", 2, *wrapped);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, fixed_key(4));
  // Only the device id differs, so a wrapped key cannot be opened in the name of another device.
  EXPECT_FALSE(open_wrapped_key(phone, public_key_bytes(executor), long_session, "e", 2, *wrapped));
}

}  // namespace
}  // namespace core::remote
