// The remote file commands over a connection's SFTP session: listing and describing, remote
// text open and save (the raw reply and the "x-meta" save of local texts, guarded by the
// file's size and time), and the file operations (folders, empty files, renames, removal and
// permissions, one item or a whole tree).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/ssh/ssh.h"
#include "core/ssh/sftp/primitives.h"

namespace app::ssh {

// What a remote document looked like when it was opened or saved.
struct Stamp {
  std::uint64_t size = 0;
  std::optional<std::string> modified;  // decimal seconds
  bool operator==(const Stamp&) const = default;
};

struct RemoteSaveMeta {
  std::string connection;
  std::string path;
  std::string encoding;
  bool bom = false;
  std::string line_ending;
  std::optional<Stamp> expected;
  bool overwrite = false;
};

// {name, path, isDir, isLink, size, modified, permissions} in that order.
nlohmann::ordered_json remote_entry_json(const core::ssh::sftp::RemoteEntry& e);
// {size, modified (decimal text or null), fileId null, samples 0}.
nlohmann::ordered_json remote_fingerprint(const core::ssh::sftp::RemoteEntry& e);
// The metadata of a remote save, as an object or as an array in the table's order (the last,
// `overwrite`, may be left out); "io" with the reader's text and position on a fault.
std::expected<RemoteSaveMeta, CommandError> parse_remote_save_meta(std::string_view json);

std::vector<Command> remote_file_commands(Ssh& ssh);

}  // namespace app::ssh

namespace app {

// {size, modified} or [size, modified]; `modified` a text or null.
template <>
struct ArgReader<ssh::Stamp> {
  static std::expected<ssh::Stamp, std::string> read(const nlohmann::json& v);
};

}  // namespace app
