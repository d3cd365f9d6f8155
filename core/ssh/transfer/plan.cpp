/*
 * Holds the two halves of a transfer that do not depend on its direction: plan_transfer turns
 * sources into a list of folders and files, and run_plan works that list off. The walker given to
 * the first and the two callbacks given to the second supply what differs between engines.
 * Planning asks questions only through the walker and fills nothing but the plan; the run makes
 * all folders before it copies the first file, so each file finds its parent in place.
 */
#include "core/ssh/transfer/plan.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/ssh/sftp/primitives.h"

namespace core::ssh::transfer::detail {

std::expected<TransferPlan, SshError> plan_transfer(const std::vector<std::string>& sources, const std::string& target,
                                                    OnConflict on_conflict, PlanWalker& walker) {
  using Kind = PlanWalker::Kind;
  TransferPlan plan;
  for (const auto& source : sources) {
    auto entry = walker.source(source);
    if (!entry) return std::unexpected(entry.error());
    const std::string name = walker.name_of(source);
    std::string destination = sftp::join_remote_path(target, name);
    auto there = walker.there(destination);
    if (!there) return std::unexpected(there.error());
    if (*there != Kind::None) {
      if (on_conflict == OnConflict::Skip) {
        // Counts sources, not files: a skipped folder adds 1 whatever it contains.
        ++plan.skipped;
        continue;
      }
      // Only a clash of types is refused. A folder onto a folder goes on and merges into it, and a
      // file onto a file replaces it.
      if (on_conflict == OnConflict::Overwrite) {
        if (*there == Kind::Folder && !entry->is_dir)
          return std::unexpected(SshError::sftp(walker.shown(destination) + ": is a folder" + std::string(walker.where())));
        if (*there == Kind::Other && entry->is_dir)
          return std::unexpected(SshError::sftp(walker.shown(destination) + ": is a file" + std::string(walker.where())));
      } else {
        // Each candidate is built from the original name, so the numbers do not pile up. If those
        // for 2 and 3 are taken, the one for 4 is used.
        for (std::uint64_t n = 2;; ++n) {
          destination = sftp::join_remote_path(target, conflict_name(name, n));
          auto taken = walker.taken(destination);
          if (!taken) return std::unexpected(taken.error());
          if (!*taken) break;
        }
      }
    }
    // One entry per source that is not skipped; what a folder contains goes only into folders and
    // files.
    plan.targets.push_back(walker.shown(destination));
    if (entry->is_dir) {
      // Entered before the walk adds its subfolders, because run_plan makes folders in list order
      // and a parent must come first.
      plan.folders.push_back(destination);
      if (auto r = walker.walk(source, destination, plan); !r) return std::unexpected(r.error());
    } else {
      plan.files.push_back({source, destination, entry->size});
    }
  }
  return plan;
}

std::expected<TransferResult, SshError> run_plan(const TransferPlan& plan, const EngineContext& context,
                                                 const FolderMaker& make_folder, const FileCopier& copy, bool lossy) {
  // Made once, so that the rate limit covers the run as a whole.
  TransferThrottle throttle = make_throttle(context.options.limit, *context.clock);
  RunStart run = start_run(plan, context);
  TransferResult& result = run.result;
  TransferProgress& progress = run.progress;
  for (const auto& folder : plan.folders) {
    if (context.cancelled()) return std::unexpected(SshError::cancelled());
    if (auto r = make_folder(folder); !r) return std::unexpected(r.error());
    ++result.folders;
  }
  for (const auto& file : plan.files) {
    if (context.cancelled()) return std::unexpected(SshError::cancelled());
    progress.current = lossy ? base::utf8_lossy(file.destination) : file.destination;
    const std::uint64_t before = progress.bytes_done;
    auto size = copy(file, throttle, progress);
    if (!size) return std::unexpected(size.error());
    ++result.files;
    ++progress.files_done;
    result.bytes += *size;
    // Set from the total before the file, whatever the copier left there: 500 before and a size of
    // 200 give 700, with no chunk counted twice.
    progress.bytes_done = before + *size;
    context.offer(progress);
  }
  // result is a reference into run, so without the move it would be copied.
  return std::move(result);
}

std::expected<PlanWalker::Kind, SshError> remote_kind(const sftp::Sftp& sftp, const std::string& path) {
  auto found = sftp::stat_remote_entry_if_any(sftp, path);
  if (!found) return std::unexpected(found.error());
  // An absent path is an answer, not an error; only a failed query ends the planning.
  if (!*found) return PlanWalker::Kind::None;
  return (*found)->is_dir ? PlanWalker::Kind::Folder : PlanWalker::Kind::Other;
}

std::expected<void, SshError> walk_remote_folder(const sftp::Sftp& sftp, const std::string& folder,
                                                 const std::string& destination, TransferPlan& plan) {
  auto entries = sftp::list_remote_dir(sftp, folder);
  if (!entries) return std::unexpected(entries.error());
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string to = sftp::join_remote_path(destination, name);
    if (!e.is_dir) {
      plan.files.push_back({e.path, to, e.size});
    } else if (!e.is_link) {
      // A link to a folder meets neither branch and is left out, so a link back to a parent cannot
      // make the recursion endless. The folder is listed before its contents, as run_plan needs.
      plan.folders.push_back(to);
      if (auto r = walk_remote_folder(sftp, e.path, to, plan); !r) return r;
    }
  }
  return {};
}

}  // namespace core::ssh::transfer::detail
