// The PATH that child processes are given: this process's entries, optionally with one
// program's folder first. Reads the environment; knows nothing of what is started.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core::process {

// This process's PATH split at ":", empty entries kept; an unset PATH gives no entry.
std::vector<std::string> split_path_env();

// `folder` then the entries of PATH, joined with ":"; none when the folder holds a ":" (it
// could not be told apart from a separator): the child then keeps this process's PATH.
// Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> search_path_with_dir(const std::string& folder);

}  // namespace core::process
