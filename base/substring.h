// Exact byte-string search over spans, vectorised with the best instruction set the running
// processor has (chosen once at run time), with a portable fallback. Knows nothing of
// queries, encodings or documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace base {

// Finds a fixed, non-empty needle, byte for byte or with the ASCII letters of both sides
// compared without case. Immutable once built and safe to share between threads.
class SubstringSearcher {
 public:
  explicit SubstringSearcher(std::span<const uint8_t> needle, bool ascii_caseless = false);

  // Start of the first occurrence that begins at or after `from`; none when there is none
  // (or `from` is past the haystack's end).
  [[nodiscard]] std::optional<size_t> find(std::span<const uint8_t> haystack, size_t from) const;

  [[nodiscard]] size_t needle_size() const { return needle_.size(); }

  // The implementations on this processor, for tests that compare them with each other.
  enum class Kernel : uint8_t { Scalar, Sse2, Avx2 };
  [[nodiscard]] std::optional<size_t> find_with(Kernel kernel, std::span<const uint8_t> haystack,
                                                size_t from) const;
  static bool kernel_supported(Kernel kernel);

 private:
  std::vector<uint8_t> needle_;  // letters in lower case when caseless
  // Two positions of the needle whose bytes are rare in text: candidates are places where
  // both match, then checked whole.
  size_t rare1_ = 0;
  size_t rare2_ = 0;
  bool caseless_ = false;
  Kernel kernel_ = Kernel::Scalar;
};

}  // namespace base
