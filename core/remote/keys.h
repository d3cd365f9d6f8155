// Remote-control cryptography: the executor's P-256 key and its JWK, device keys received as
// JWK, the six-digit comparison code, session keys wrapped for one device (ECDH, HKDF-SHA-256,
// AES-256-GCM), events and requests sealed with the session key, and sealed images. Pure
// functions of their inputs and the system's random source; temporary secrets are zeroed.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::remote {

using Bytes = std::vector<std::uint8_t>;
// Uncompressed SEC1: 0x04, X, Y.
using PublicKey = std::array<std::uint8_t, 65>;

// A P-256 scalar, 32 bytes big-endian, non-zero and below the group order; zeroed when dropped.
class SecretKey {
 public:
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;
  ~SecretKey();
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  friend std::optional<SecretKey> parse_secret_key(std::span<const std::uint8_t> bytes);
  SecretKey() = default;
  std::array<std::uint8_t, 32> bytes_{};
};

struct WrappedKey {
  std::string nonce;       // base64 of 12 bytes
  std::string ciphertext;  // base64 of the 32-byte key and its 16-byte tag
};

struct SealedBody {
  std::string nonce;  // base64 of 12 bytes
  std::string body;   // base64 of ciphertext and tag
};

struct SealedBlob {
  std::string nonce;  // base64 of 12 bytes
  Bytes ciphertext;   // the image's length plus the 16-byte tag
  std::string sha256;  // of the plain bytes, lower-case hex
};

// N bytes from the system's random source; throws std::runtime_error when it fails.
Bytes random_bytes(std::size_t n);

SecretKey generate_executor_key();
std::array<std::uint8_t, 32> secret_key_bytes(const SecretKey& key);
// 32 bytes, or 24 to 31 taken as the low-order bytes; none when zero or not below the order.
std::optional<SecretKey> parse_secret_key(std::span<const std::uint8_t> bytes);
PublicKey public_key_bytes(const SecretKey& key);
// {"kty":"EC","crv":"P-256","x":...,"y":...}, coordinates base64url without padding.
nlohmann::ordered_json public_key_jwk(const SecretKey& key);
// The 65 bytes of an EC P-256 JWK whose coordinates form a point of the curve, or none.
std::optional<PublicKey> import_public_jwk(const nlohmann::json& value);
// A 32-byte coordinate of a JWK (trailing '=' tolerated), or none.
std::optional<std::array<std::uint8_t, 32>> jwk_coordinate(const nlohmann::json& jwk, std::string_view member);
// Whether the bytes are an uncompressed point of P-256 (not infinity).
bool is_curve_point(std::span<const std::uint8_t> sec1);

// Six decimal digits both screens show.
std::string comparison_zova(std::span<const std::uint8_t> executor_public, std::span<const std::uint8_t> device_public);

// The session key sealed for one device; none when the device key is not a point of P-256.
std::optional<WrappedKey> seal_for_device(const SecretKey& executor, std::span<const std::uint8_t> device_public,
                                          std::string_view session_id, std::string_view device_id,
                                          std::uint32_t key_id, std::span<const std::uint8_t, 32> session_key);
// The other end of `seal_for_device`: what a device does with its secret key and the
// executor's public key. None when the key does not open.
std::optional<std::array<std::uint8_t, 32>> open_wrapped_key(const SecretKey& device,
                                                            std::span<const std::uint8_t> executor_public,
                                                            std::string_view session_id, std::string_view device_id,
                                                            std::uint32_t key_id, const WrappedKey& wrapped);

std::string envelope_aad(std::string_view session_id, std::string_view sender, std::string_view kind,
                         std::uint32_t key_id);
SealedBody seal_event_body(std::span<const std::uint8_t, 32> session_key, std::string_view session_id,
                           std::uint32_t key_id, std::string_view json_text);
// Seals as `sender` and `kind` (a device's request is sealed so); used by the executor's
// events and by tests that play a device.
SealedBody seal_body(std::span<const std::uint8_t, 32> session_key, std::string_view aad, std::string_view plain);
std::optional<Bytes> open_device_request(std::span<const std::uint8_t, 32> session_key, std::string_view session_id,
                                         std::string_view device_id, std::uint32_t key_id, std::string_view nonce,
                                         std::string_view body);
// Opens any body sealed by `seal_body` with that associated data.
std::optional<Bytes> open_body(std::span<const std::uint8_t, 32> session_key, std::string_view aad,
                               std::string_view nonce, std::string_view body);
SealedBlob seal_blob(std::span<const std::uint8_t, 32> session_key, std::string_view session_id, std::uint32_t key_id,
                     std::span<const std::uint8_t> plain);
std::string blob_aad(std::string_view session_id, std::uint32_t key_id);

// Standard base64 read strictly (canonical padding, no stray bits); none when it is not.
std::optional<Bytes> decode_base64(std::string_view text);
// A text holding exactly 32 bytes of standard base64: a session key.
std::optional<std::array<std::uint8_t, 32>> decode_session_key(std::string_view text);

}  // namespace core::remote
