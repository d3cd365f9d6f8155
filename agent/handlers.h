// What the agent does for each request: the path confinement, the file stamp, and one
// handler per request kind, which sends its intermediate replies and answers success or
// the failure to report. Knows nothing of standard streams or exit statuses.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fingerprint.h"
#include "large/index/index.h"
#include "large/io.h"
#include "large/remote/agent_protocol.h"

namespace agent {

inline constexpr auto kProgressInterval = std::chrono::milliseconds(120);
// What an index request scans before its first part goes out.
inline constexpr uint64_t kFirstIndexPiece = 1'048'576;
inline constexpr size_t kHitsPerMessage = 50'000;
inline constexpr uint64_t kSaveBufferMax = 0x800000;
inline constexpr uint32_t kDefaultSearchThreads = 2;
inline constexpr uint64_t kReplaceRegexSizeLimit = 0x100000;

using Outcome = std::expected<void, large::wire::Failure>;
// Writes one reply; does not come back when it cannot.
using SendReply = std::function<void(const large::AgentReply&)>;

// `path` under `root` when one is set: every part but "", "." and ".." appended, one "/"
// between them; the path itself without a root.
std::string resolve_request_path(std::string_view path, const std::optional<std::string>& root);

// A failed file-system call by its kind: "fs.notFound", "fs.permissionDenied",
// "save.noSpace" or "io", with the error's text.
large::wire::Failure classify_io_error(const large::IoError& error);

// The fingerprint of `path` and the mode of a stat of it (links followed).
struct Stamped {
  base::Fingerprint fingerprint;
  large::FileStamp stamp;
};
large::IoResult<Stamped> file_stamp(const std::filesystem::path& path);

// FNV-1a, 64 bits, over every byte.
uint64_t fnv1a64(std::span<const uint8_t> bytes);

// The index's checkpoints and long lines from these positions on, and its counters.
large::wire::IndexPart index_part_since(const large::LineIndex& index, size_t first_checkpoint,
                                        size_t first_long_line);

struct Context {
  std::optional<std::string> root;  // KIV_ZOVA_AGENT_ROOT
  SendReply send;
};

Outcome handle_request(const large::AgentRequest& request, const Context& context);

}  // namespace agent
