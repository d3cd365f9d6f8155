// What Argon2 figures read from a file (a vault header, an export, a PuTTY key) may cost
// here: unlocking stays within a few seconds on a two-core machine, whatever the file asks.
#pragma once

#include <cstdint>

namespace core {

// Lanes beyond this buy no safety a file could need and cost a thread per lane per slice.
inline constexpr uint32_t kMaxArgon2Lanes = 16;
// Memory in KiB times passes: 3 GiB of memory passes, sixteen times the vault password's.
inline constexpr uint64_t kMaxArgon2Work = 3145728;

// The threads to derive with (the result does not depend on them): one per lane up to the
// cores, but a single one when the library would start a thread for each lane of each slice
// of each pass more than a thousand times.
uint32_t argon2_threads(uint32_t passes, uint32_t lanes);

}  // namespace core
