#include "app/ssh/remote_files.h"

#include <array>

#include "app/lib/json_text_reader.h"
#include "app/text/save_meta.h"
#include "app/text/wire.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/text/encoding.h"
#include "core/text/text_file.h"

namespace app {

std::expected<ssh::Stamp, std::string> ArgReader<ssh::Stamp>::read(const nlohmann::json& v) {
  ssh::Stamp stamp;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct Stamp with 2 elements");
    auto size = ArgReader<std::uint64_t>::read(v[0]);
    if (!size) return std::unexpected(size.error());
    auto modified = ArgReader<std::optional<std::string>>::read(v[1]);
    if (!modified) return std::unexpected(modified.error());
    return ssh::Stamp{*size, std::move(*modified)};
  }
  RecordReader r(v, "Stamp");
  stamp.size = r.field<std::uint64_t>("size");
  stamp.modified = r.field<std::optional<std::string>>("modified");
  if (r.error()) return std::unexpected(*r.error());
  return stamp;
}

}  // namespace app

namespace app::ssh {

namespace cs = core::ssh;
namespace sf = core::ssh::sftp;
using json = nlohmann::ordered_json;

json remote_entry_json(const sf::RemoteEntry& e) {
  json j;
  j["name"] = base::utf8_lossy(e.name);
  j["path"] = base::utf8_lossy(e.path);
  j["isDir"] = e.is_dir;
  j["isLink"] = e.is_link;
  j["size"] = e.size;
  j["modified"] = e.modified ? json(*e.modified) : json(nullptr);
  j["permissions"] = e.permissions ? json(*e.permissions) : json(nullptr);
  if (auto hex = hex_if_not_text(e.path)) j["pathHex"] = std::move(*hex);
  return j;
}

json remote_fingerprint(const sf::RemoteEntry& e) {
  json j;
  j["size"] = e.size;
  j["modified"] = e.modified ? json(std::to_string(*e.modified)) : json(nullptr);
  j["fileId"] = nullptr;
  j["samples"] = 0;
  return j;
}

namespace {

// Where the text ends, as the reader counts lines and columns.
JsonPos end_of(std::string_view text) {
  JsonPos pos;
  for (char c : text) {
    if (c == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

std::expected<RemoteSaveMeta, CommandError> parse_array_meta(std::string_view text) {
  const auto fail = [&](const std::string& reason) {
    return std::unexpected(CommandError("io", JsonError{reason, end_of(text)}.text()));
  };
  nlohmann::json v;
  try {
    v = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(CommandError("io", e.what()));
  }
  RemoteSaveMeta meta;
  if (v.size() < 6) return fail("invalid length " + std::to_string(v.size()) + ", expected struct RemoteSaveMeta with 7 elements");
  if (v.size() > 7) return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  std::optional<std::string> error;
  if (!error) error = text::read_meta_value(v[0], meta.connection);
  if (!error) error = text::read_meta_value(v[1], meta.path);
  if (!error) error = text::read_meta_value(v[2], meta.encoding);
  if (!error) error = text::read_meta_value(v[3], meta.bom);
  if (!error) error = text::read_meta_value(v[4], meta.line_ending);
  if (!error) error = text::read_meta_value(v[5], meta.expected);
  std::optional<bool> overwrite;
  if (!error && v.size() > 6) error = text::read_meta_value(v[6], overwrite);
  if (error) return fail(*error);
  meta.overwrite = overwrite.value_or(false);
  return meta;
}

}  // namespace

std::expected<RemoteSaveMeta, CommandError> parse_remote_save_meta(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') return parse_array_meta(text);
  static constexpr std::array<std::string_view, 7> kKeys = {"connection", "path",     "encoding", "bom",
                                                            "lineEnding", "expected", "overwrite"};
  RemoteSaveMeta meta;
  std::optional<bool> overwrite;
  auto read = text::read_meta_object(text, "struct RemoteSaveMeta", kKeys, 5, [&](size_t which, const nlohmann::json& value) {
    switch (which) {
      case 0: return text::read_meta_value(value, meta.connection);
      case 1: return text::read_meta_value(value, meta.path);
      case 2: return text::read_meta_value(value, meta.encoding);
      case 3: return text::read_meta_value(value, meta.bom);
      case 4: return text::read_meta_value(value, meta.line_ending);
      case 5: return text::read_meta_value(value, meta.expected);
      default: return text::read_meta_value(value, overwrite);
    }
  });
  if (!read) return std::unexpected(read.error());
  meta.overwrite = overwrite.value_or(false);
  return meta;
}

namespace {

CommandError from_ssh(cs::SshError e) { return cs::command_error_from_ssh(std::move(e)); }

// The session's SFTP, or "ssh.offline".
std::expected<std::shared_ptr<sf::Sftp>, CommandError> sftp_of(Ssh& ssh, const std::string& id) {
  auto session = lookup_ssh_session(ssh, id);
  if (!session) return std::unexpected(session.error());
  return (*session)->sftp;
}

using SftpPtr = std::shared_ptr<sf::Sftp>;

// The frame of the SFTP commands: the id and the command's own arguments in order, then the
// session; the first refusal answers.
template <typename Run, typename... A>
Result on_sftp(CommandContext& c, Ssh& ssh, Run&& run, const A&... wanted) {
  auto args = read_args(c.args, Req<std::string>{"id"}, wanted...);
  if (!args) return std::unexpected(args.error());
  return std::apply(
      [&](const std::string& id, auto&... rest) -> Result {
        auto sftp = sftp_of(ssh, id);
        if (!sftp) return std::unexpected(sftp.error());
        return run(*sftp, rest...);
      },
      *args);
}

// An SFTP step that answers nothing, or its failure.
template <typename T>
Result done(const std::expected<T, cs::SshError>& r) {
  if (!r) return std::unexpected(from_ssh(r.error()));
  return null_result();
}

Result ssh_list(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& path) -> Result {
        auto entries = sf::list_remote_dir(*sftp, path);
        if (!entries) return std::unexpected(from_ssh(entries.error()));
        json list = json::array();
        for (const auto& e : *entries) list.push_back(remote_entry_json(e));
        return list;
      },
      Req<Path>{"path"});
}

Result ssh_stat(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& path) -> Result {
        auto entry = sf::stat_remote_entry(*sftp, path);
        if (!entry) return std::unexpected(from_ssh(entry.error()));
        return remote_entry_json(*entry);
      },
      Req<Path>{"path"});
}

Result text_open(const SftpPtr& sftp, const Path& path, const std::optional<std::uint64_t>& max_bytes,
                 const std::optional<std::uint64_t>& max_line, const std::optional<std::string>& encoding) {
  namespace ct = core::text;
  const std::uint64_t largest = max_bytes.value_or(ct::kDefaultMaxBytes);
  const std::uint64_t longest = max_line.value_or(ct::kDefaultMaxLine);
  // Only a regular file is opened, and its read stops past the limit whatever STAT said:
  // /dev/zero reports size 0, and a pipe's OPEN alone would hold the server.
  auto read = sf::read_remote_file_bounded(sftp, path, largest);
  if (!read) return std::unexpected(from_ssh(read.error()));
  const sf::RemoteEntry entry = sf::entry_from_attrs(std::string(sf::split_remote_path(path).second), path, read->attrs);
  if (entry.is_dir) return std::unexpected(CommandError("io", "is a folder: " + path));
  if (!read->regular) {
    const std::string_view kind = base::file_kind_text(read->attrs.permissions.value_or(0));
    return std::unexpected(CommandError("io", std::string(kind.empty() ? "is not a regular file" : kind) + ": " + path));
  }

  json meta;
  meta["kind"] = "text";
  meta["path"] = path;
  meta["name"] = base::utf8_lossy(entry.name);
  meta["size"] = entry.size;
  meta["encoding"] = nullptr;
  meta["bom"] = false;
  meta["lineEnding"] = nullptr;
  meta["lossy"] = false;
  meta["readonly"] = false;
  meta["fingerprint"] = remote_fingerprint(entry);
  // Too large by the reported size or by what came: nothing is kept.
  if (read->larger) {
    meta["kind"] = "large";
    return text::encode_text_reply(meta, "");
  }
  const std::string* bytes = &read->bytes;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  ct::DetectedText decoded;
  if (encoding) {
    auto d = ct::decode_text(data, *encoding);
    if (!d) return std::unexpected(CommandError("encoding.unknown", "unknown encoding " + *encoding, *encoding));
    decoded = std::move(*d);
  } else {
    auto kind = ct::classify_text_bytes(data, largest, longest);
    if (std::holds_alternative<ct::LargeBytes>(kind) || std::holds_alternative<ct::BinaryBytes>(kind)) {
      meta["kind"] = std::holds_alternative<ct::LargeBytes>(kind) ? "large" : "binary";
      return text::encode_text_reply(meta, "");
    }
    decoded = std::move(std::get<ct::TextBytes>(kind).detected);
  }
  meta["size"] = bytes->size();
  meta["encoding"] = decoded.encoding;
  meta["bom"] = decoded.bom;
  meta["lineEnding"] = decoded.line_ending ? json(std::string(ct::line_ending_name(*decoded.line_ending))) : json(nullptr);
  meta["lossy"] = decoded.lossy;
  return text::encode_text_reply(meta, decoded.text);
}

Result ssh_text_open(CommandContext& c, Ssh& ssh) {
  return on_sftp(c, ssh, text_open, Req<Path>{"path"}, Opt<std::uint64_t>{"maxBytes"}, Opt<std::uint64_t>{"maxLine"},
                 Opt<std::string>{"encoding"});
}

// The remote file's time as the fingerprint writes it.
std::optional<std::string> stamp_time(const sf::RemoteEntry& e) {
  return e.modified ? std::optional<std::string>(std::to_string(*e.modified)) : std::nullopt;
}

Result ssh_text_save(CommandContext& c, Ssh& ssh) {
  namespace ct = core::text;
  const framework::Call& call = c.call;
  const bool json_body = call.content_type.empty() || call.content_type.starts_with("application/json");
  auto parts = [&] {
    if (json_body) return text::request_text_bytes_json(c.args.payload(), text::kMetaHeader);
    const auto header = call.headers.find(std::string(text::kMetaHeader));
    return text::request_text_bytes(
        call.body, header == call.headers.end() ? std::nullopt : std::optional<std::string_view>(header->second),
        text::kMetaHeader, true);
  }();
  if (!parts) return std::unexpected(parts.error());
  auto meta = parse_remote_save_meta(parts->header);
  if (!meta) return std::unexpected(meta.error());
  if (auto bad = ArgReader<Path>::check(Path{meta->path})) return std::unexpected(*bad);
  const std::string_view body(reinterpret_cast<const char*>(parts->text.data()), parts->text.size());
  if (auto bad = base::validate_utf8(body)) return std::unexpected(CommandError("io", bad->message()));

  auto sftp = sftp_of(ssh, meta->connection);
  if (!sftp) return std::unexpected(sftp.error());
  // A STAT that failed otherwise than "No such file" says nothing of the file: the save stops
  // rather than overwrite a file that changed.
  auto existing = sf::stat_remote_entry_if_any(**sftp, meta->path);
  if (!existing) return std::unexpected(from_ssh(existing.error()));
  if (!meta->overwrite && *existing) {
    if (!meta->expected) return std::unexpected(CommandError("ssh.exists", "the file exists", meta->path));
    if ((*existing)->size != meta->expected->size || stamp_time(**existing) != meta->expected->modified)
      return std::unexpected(CommandError("ssh.conflict", "the file changed on the server", meta->path));
  }
  const ct::LineEnding le = ct::parse_line_ending(meta->line_ending).value_or(ct::LineEnding::Lf);
  auto encoded = ct::encode_text_for_save(body, meta->encoding, meta->bom, le);
  if (!encoded) return std::unexpected(CommandError("encoding.unencodable", encoded.error().message()));
  auto written = sf::write_remote_file_atomic(*sftp, meta->path, *encoded);
  if (!written) return std::unexpected(from_ssh(written.error()));
  json reply;
  reply["path"] = meta->path;
  reply["name"] = base::utf8_lossy(written->name);
  reply["fingerprint"] = remote_fingerprint(*written);
  return reply;
}

Result ssh_mkdir(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh, [](const SftpPtr& sftp, const Path& path) { return done(sf::make_remote_dir(*sftp, path)); },
      Req<Path>{"path"});
}

Result ssh_create_file(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& path) -> Result {
        // One exclusive OPEN: nothing that is there, or comes meanwhile, is replaced.
        auto created = sf::create_remote_file(sftp, path);
        if (!created) return std::unexpected(from_ssh(created.error()));
        if (!*created) return std::unexpected(CommandError("ssh.exists", "the file exists", path));
        return null_result();
      },
      Req<Path>{"path"});
}

Result ssh_rename(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& from, const Path& to) { return done(sf::sftp_plain_rename(*sftp, from, to)); },
      Req<Path>{"from"}, Req<Path>{"to"});
}

// `pathHex` instead of `path`: the path as the hex of its bytes, for a name that is not UTF-8.
Result ssh_remove(CommandContext& c, Ssh& ssh) {
  auto hex = c.args.optional<std::string>("pathHex");
  if (!hex) return std::unexpected(hex.error());
  if (!*hex) {
    return on_sftp(
        c, ssh, [](const SftpPtr& sftp, const Path& path) { return done(sf::remove_remote_tree(*sftp, path)); },
        Req<Path>{"path"});
  }
  auto bytes = bytes_of_hex(**hex);
  if (!bytes || bytes->empty()) return std::unexpected(c.args.refusal("pathHex", "expected lower-case hex digits in pairs"));
  if (auto nul = nul_path_error(*bytes)) return std::unexpected(c.args.unusable("pathHex", std::move(*nul)));
  return on_sftp(
      c, ssh, [&bytes](const SftpPtr& sftp) { return done(sf::remove_remote_tree(*sftp, *bytes)); });
}

Result ssh_chmod(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& path, std::uint32_t mode) { return done(sf::chmod_remote(*sftp, path, mode)); },
      Req<Path>{"path"}, Req<std::uint32_t>{"mode"});
}

Result ssh_chmod_tree(CommandContext& c, Ssh& ssh) {
  return on_sftp(
      c, ssh,
      [](const SftpPtr& sftp, const Path& path, std::uint32_t dir_mode, std::uint32_t file_mode) -> Result {
        auto count = sf::chmod_remote_tree(*sftp, path, dir_mode, file_mode);
        if (!count) return std::unexpected(from_ssh(count.error()));
        return json(*count);
      },
      Req<Path>{"path"}, Req<std::uint32_t>{"dirMode"}, Req<std::uint32_t>{"fileMode"});
}

}  // namespace

std::vector<Command> remote_file_commands(Ssh& ssh) {
  using K = CommandKind;
  const auto with = [&ssh](Result (*run)(CommandContext&, Ssh&)) {
    return [&ssh, run](CommandContext& c) { return run(c, ssh); };
  };
  return {
      {"ssh_list", K::Async, with(ssh_list)},
      {"ssh_stat", K::Async, with(ssh_stat)},
      {"ssh_text_open", K::Async, with(ssh_text_open)},
      {"ssh_text_save", K::Async, with(ssh_text_save)},
      {"ssh_mkdir", K::Async, with(ssh_mkdir)},
      {"ssh_create_file", K::Async, with(ssh_create_file)},
      {"ssh_rename", K::Async, with(ssh_rename)},
      {"ssh_remove", K::Async, with(ssh_remove)},
      {"ssh_chmod", K::Async, with(ssh_chmod)},
      {"ssh_chmod_tree", K::Async, with(ssh_chmod_tree)},
  };
}

}  // namespace app::ssh
