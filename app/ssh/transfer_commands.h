// The transfer commands: jobs that copy between the computer and a server or between two
// servers (their own SFTP sessions, a thread each, progress on a channel, cancel by id), the
// pre-flight question of which names exist at the destination, and the fetch of dragged
// remote items into a private folder of the user's.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/ssh/ssh.h"
#include "core/ssh/transfer/transfer.h"

namespace app::ssh {

// The options as the page sends them; each key may be absent.
struct TransferOptions {
  bool resume = false;
  std::uint64_t limit_kbps = 0;
  bool keep_dates = false;
};

// {filesTotal, filesDone, bytesTotal, bytesDone, current} in that order.
nlohmann::ordered_json transfer_progress_json(const core::ssh::transfer::TransferProgress& p);
// {files, folders, bytes, skipped, targets} in that order.
nlohmann::ordered_json transfer_result_json(const core::ssh::transfer::TransferResult& r);

// The drag root: TMPDIR (else /tmp), "kiv-code-drag-" and the user id, made 0700 when missing
// and used only when it is a folder of the user's own, not a link, closed to others.
std::expected<std::string, CommandError> drag_root(const EnvLookup& env);
// Deletes the entries of `root` modified more than `max_age` before `now` (links as links);
// failures are skipped.
void sweep_drag_root(const std::string& root, std::chrono::seconds max_age,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

inline constexpr std::uint64_t kDragLimit = 209'715'200;

std::vector<Command> transfer_commands(Ssh& ssh);

}  // namespace app::ssh

namespace app {

template <>
struct ArgReader<ssh::TransferOptions> {
  static constexpr bool kRejectDuplicates = true;
  static std::expected<ssh::TransferOptions, std::string> read(const nlohmann::json& v);
};

}  // namespace app
