// Shift_JIS and EUC-JP as the Encoding Standard decodes and encodes them: index jis0208 (with
// its NEC and IBM extensions) and index jis0212 for decoding only, built once from the
// converter's tables of the two-byte and three-byte forms. Knows nothing of files or labels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// UTF-8 text of the bytes; each malformed sequence becomes U+FFFD and sets *lossy.
std::string decode_shift_jis(std::span<const uint8_t> bytes, bool* lossy);
std::string decode_euc_jp(std::span<const uint8_t> bytes, bool* lossy);

// The bytes of valid UTF-8 `text`, or the first character the encoding has no bytes for.
// JIS X 0212 is never written, as the Standard's encoder says.
std::expected<std::vector<uint8_t>, char32_t> encode_shift_jis(std::string_view text);
std::expected<std::vector<uint8_t>, char32_t> encode_euc_jp(std::string_view text);

}  // namespace core::text
