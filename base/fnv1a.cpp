/*
 * Renders the 64-bit hash at fixed width, leading zeros kept.
 */
#include "base/fnv1a.h"

#include <fmt/format.h>

namespace base {

std::string fnv1a64_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

}  // namespace base
