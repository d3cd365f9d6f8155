// The newest signing time that each catalog source has shown, kept in one small JSON file
// (an object of source to seconds), so that an index signed earlier than one already seen
// (a replayed copy that would bring back withdrawn versions) is refused, after a restart too.
// Knows nothing of fetching or of signatures beyond their trusted comment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/command_error.h"

namespace core::packages {

// The seconds of the first "timestamp:<digits>" word of a minisign trusted comment (words
// are parted by blanks or tabs); 0 when there is none or it does not fit 64 bits.
uint64_t trusted_comment_time(std::string_view comment);

// The source as the times file names it, one name for every spelling of it: an http(s) address
// with its scheme and host in lower case and its path without empty, "." and ".." segments; a
// folder (with or without "file://") by its real path.
std::string signing_source_key(std::string_view source);

class SigningTimes {
 public:
  // Fails "packages.signature" when `source` has shown an index signed later than
  // `signed_at`; otherwise records the later of the two in `file` (created with its folder,
  // replaced through a temporary sibling). A file that holds no JSON object counts as empty;
  // one that cannot be read or written fails "io". Calls of one process take turns.
  std::expected<void, CommandError> admit(const std::filesystem::path& file, std::string_view source,
                                          uint64_t signed_at);

 private:
  std::mutex mutex_;
};

}  // namespace core::packages
