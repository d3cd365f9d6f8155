// The rename commands: `rename_find` (which symbol a rename would change and where) and
// `rename_apply` (the kept edits written into files that are not open).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/analysis/analysis.h"
#include "app/history/history.h"
#include "app/lib/dispatcher.h"
#include "app/rename/request.h"

namespace app::ssh {
class Ssh;
}

namespace app::rename {

struct ApplySummary {
  uint64_t files = 0;
  uint64_t edits = 0;
  std::vector<std::pair<std::string, std::string>> skipped;  // path, reason
};

ApplySummary apply_rename_edits(ssh::Ssh& ssh, const history::History& history, const std::vector<FileEdits>& files,
                                std::optional<uint32_t> history_days);

// `config` says where the analyzer packages lie (unset: the data folder's); `jobs` is the job
// table through which `analysis_cancel` stops a `rename_find` given a "job" (none: not
// reachable).
std::vector<Command> commands(ssh::Ssh& ssh, history::History& history,
                              std::shared_ptr<const analysis::Config> config = std::make_shared<analysis::Config>(),
                              analysis::Analysis* jobs = nullptr);

}  // namespace app::rename
