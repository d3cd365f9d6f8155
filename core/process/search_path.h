// The PATH that child processes are given: this process's entries, optionally with one
// program's folder first; and the one lookup of a bare program name that every child of the
// editor is found by. Reads the environment; knows nothing of what is started.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::process {

// This process's PATH split at ":", empty entries kept; an unset PATH gives no entry.
std::vector<std::string> split_path_env();

// `folder` then the entries of PATH, joined with ":"; none when the folder holds a ":" (it
// could not be told apart from a separator): the child then keeps this process's PATH.
// Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> search_path_with_dir(const std::string& folder);

// The folders a bare program name is looked up in: the absolute entries of `path`, in order.
// Empty and relative entries are left out: they name folders below whatever the working folder
// happens to be, where anyone who can write a file would choose the program.
std::vector<std::string> program_folders(std::string_view path);

// `name` (no "/") looked up in the program folders of `path`, or of this process's PATH when
// none is given ("/bin:/usr/bin" when it is unset): the first executable regular file. Fails
// with EACCES when only files that cannot be run were found, else ENOENT.
std::expected<std::string, int> find_program(const std::string& name, std::optional<std::string_view> path = std::nullopt);

}  // namespace core::process
