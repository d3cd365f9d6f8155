// The local Git commands: `git_status` (the state of the repository holding a folder),
// `git_run` (a free-form git command under the allow-list) and `git_head_text` (a file's text
// at HEAD). Each runs git on the blocking pool and keeps nothing.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"
#include "core/git/runner.h"
#include "core/git/status.h"

namespace app::git {

// {top, branch, files: [[path, code, {bytes, from, fromBytes}?]], bare, upstream, ahead,
// behind}: paths as text; the object, when there is something to say, holds a renamed
// entry's old path and, as hex, the bytes of a path that is not UTF-8.
nlohmann::ordered_json status_json(const core::git::GitStatus& status);
// A git run's standard input: `input`, or `inputHex`, its bytes as lower-case hex (names
// that are not UTF-8); not both.
std::expected<std::optional<std::string>, ArgError> run_input(const Args& args);
// {status, stdout, stderr}.
nlohmann::ordered_json run_output_json(const core::git::GitRunOutput& output);

std::span<const Command> commands();

}  // namespace app::git
