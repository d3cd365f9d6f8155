// Folder compare with a side on an SSH server: the remote listing by one `find` (an SFTP walk
// when the server's find cannot print), SHA-256 digests of same-size files by `sha256sum` in
// batches (read over SFTP when the server has none), the local side walked and hashed here,
// and the job that merges both and sends its one message. Knows nothing of sessions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compare/folder_compare.h"
#include "core/ssh/remote/exec_step.h"
#include "core/ssh/sftp/session.h"

namespace core::ssh::remote {

using Digest = std::array<std::uint8_t, 32>;
// Relative path ("a/b", no "./") -> digest of the whole file; a file that failed has none.
using DigestTable = std::map<std::string, Digest>;

// A side of the comparison: a local one has no `exec`.
struct CompareAccess {
  compare::CompareSide side;
  RemoteExec exec;
  std::function<std::expected<std::shared_ptr<sftp::Sftp>, SshError>()> open_sftp;
};

// cd {root} && find . -mindepth 1 [\( -name {skip} -o … \) -prune -o ]-printf '%Y\t%s\t%P\0'
std::string find_listing_text(std::string_view root, std::span<const std::string> skip);
// The NUL-separated records, at most `limit` entries; none when a record is malformed.
std::optional<compare::FolderListing> parse_find_listing(std::string_view output,
                                                         std::size_t limit = compare::kMaxListing);
// Paths cut into batches whose (length + 3) sums stay at most 60,000; a longer path alone.
std::vector<std::vector<std::string>> sha256_batches(std::span<const std::string> paths);
std::string sha256_text(std::string_view root, std::span<const std::string> batch);
// Lines "{64 hex}  {name}" or "{64 hex} *{name}", "\" first for an escaped name.
DigestTable parse_sha256sum(std::string_view output);

// Depth first over SFTP, links not entered; "sftp: cannot list {root}" when the root cannot be
// listed, other folders that cannot be are passed over.
std::expected<compare::FolderListing, SshError> walk_remote_over_sftp(const sftp::Sftp& sftp, std::string_view root,
                                                                      std::span<const std::string> skip,
                                                                      const std::atomic<bool>& cancel);

std::expected<compare::FolderListing, SshError> list_compare_side(const CompareAccess& side,
                                                                  std::span<const std::string> skip,
                                                                  const std::atomic<bool>& cancel);
DigestTable hash_local_files(const std::string& root, std::span<const std::string> paths);
std::expected<DigestTable, SshError> hash_compare_side(const CompareAccess& side, std::span<const std::string> paths,
                                                       const std::atomic<bool>& cancel);

// Both sides at once, the merge, both hashings at once, the verdicts; then one "folders" or
// "error" message.
void run_remote_folder_compare(const CompareAccess& left, const CompareAccess& right, std::span<const std::string> skip,
                               const std::atomic<bool>& cancel, const compare::MessageSink& send);

}  // namespace core::ssh::remote
