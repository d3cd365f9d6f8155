// The local Git commands: `git_status` (the state of the repository holding a folder),
// `git_run` (a free-form git command under the allow-list) and `git_head_text` (a file's text
// at HEAD). Each runs git on the blocking pool and keeps nothing.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"
#include "core/git/runner.h"
#include "core/git/status.h"

namespace app::git {

// {top, branch, files: [[path, code]], bare, upstream, ahead, behind}.
nlohmann::ordered_json status_json(const core::git::GitStatus& status);
// {status, stdout, stderr}.
nlohmann::ordered_json run_output_json(const core::git::GitRunOutput& output);

std::span<const Command> commands();

}  // namespace app::git
