// The planning walk the three engines share: each source checked against the target under the
// conflict rule, then its folder walked. A walker is one engine's two sides. Private to the
// engines.
#pragma once

#include <expected>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "core/ssh/sftp/session.h"
#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer::detail {

class PlanWalker {
 public:
  enum class Kind { None, Folder, Other };
  struct Source {
    bool is_dir = false;
    std::uint64_t size = 0;
  };

  virtual ~PlanWalker() = default;
  // The source as a whole, links followed.
  virtual std::expected<Source, SshError> source(const std::string& path) = 0;
  // The name its copy gets in the target.
  virtual std::string name_of(const std::string& path) = 0;
  // What lies at a destination, and whether a "rename" candidate is taken.
  virtual std::expected<Kind, SshError> there(const std::string& destination) = 0;
  virtual std::expected<bool, SshError> taken(const std::string& destination) = 0;
  // Where the destination side is, in refusals: " on the server", " here".
  virtual std::string_view where() const = 0;
  // A destination as the result and the refusals show it.
  virtual std::string shown(const std::string& destination) const { return destination; }
  // Plans the contents of a source folder into `destination`.
  virtual std::expected<void, SshError> walk(const std::string& folder, const std::string& destination, TransferPlan& plan) = 0;
};

std::expected<TransferPlan, SshError> plan_transfer(const std::vector<std::string>& sources, const std::string& target,
                                                    OnConflict on_conflict, PlanWalker& walker);

// The run over a plan: the folders made in order, then the files copied, with the progress
// after each file. `copy` answers the bytes the copy holds; with `lossy` the progress names
// the file as valid UTF-8.
using FolderMaker = std::function<std::expected<void, SshError>(const std::string& folder)>;
using FileCopier =
    std::function<std::expected<std::uint64_t, SshError>(const PlannedFile& file, TransferThrottle& throttle, TransferProgress& progress)>;
std::expected<TransferResult, SshError> run_plan(const TransferPlan& plan, const EngineContext& context,
                                                 const FolderMaker& make_folder, const FileCopier& copy, bool lossy);

// What lies at a path on a server, links followed.
std::expected<PlanWalker::Kind, SshError> remote_kind(const sftp::Sftp& sftp, const std::string& path);

// A server's folder in name order: files, and folders that are no links; a "/" in a listed
// name becomes "_" so that it cannot reach outside the destination.
std::expected<void, SshError> walk_remote_folder(const sftp::Sftp& sftp, const std::string& folder,
                                                 const std::string& destination, TransferPlan& plan);

}  // namespace core::ssh::transfer::detail
