/*
 * Turns command calls into operations on local text files and configuration files, and their
 * outcomes into replies. Arguments are read and checked first, and for text files the path is then
 * made absolute, so a bad argument returns before a file is opened or saved. Both forms of a save
 * request are reduced to the same TextRequestParts and share one path from there. Fingerprints
 * link the commands: opening or saving returns one, and the interface can send it back with a
 * later save or change check. The Sync object is only borrowed, for the callback of a
 * configuration write.
 */
#include "app/text/commands.h"

#include "app/lib/app_dirs.h"
#include "app/text/save_meta.h"
#include "app/text/wire.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "core/config_files.h"
#include "core/text/text_file.h"

namespace app::text {

namespace {

using json = nlohmann::ordered_json;

json nullable(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The error of a failed lookup is kept inside the ConfigDir and passed on to core, so callers need
// no check of their own.
core::ConfigDir config_dir() {
  auto dirs = resolve_app_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->config);
}

// A failed lookup becomes "no home folder"; its error is not reported.
std::optional<std::filesystem::path> home() {
  auto h = home_folder();
  return h ? std::optional<std::filesystem::path>(*h) : std::nullopt;
}

json fingerprint_json(const base::Fingerprint& fp) { return fingerprint_dto_json(fingerprint_to_dto(fp)); }

Result text_open(CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  // Optional arguments come back in two layers: the outer one holds a reading error, the inner one
  // is empty when the caller gave no value. A malformed maxBytes therefore fails the call, while
  // an absent one falls back to kDefaultMaxBytes below.
  auto max_bytes = c.args.optional<uint64_t>("maxBytes");
  if (!max_bytes) return std::unexpected(max_bytes.error());
  auto max_line = c.args.optional<uint64_t>("maxLine");
  if (!max_line) return std::unexpected(max_line.error());
  auto encoding = c.args.optional<std::string>("encoding");
  if (!encoding) return std::unexpected(encoding.error());
  auto force_text = c.args.optional<bool>("forceText");
  if (!force_text) return std::unexpected(force_text.error());

  // The same absolute path is opened and reported back, so the reply does not depend on the
  // working directory.
  auto absolute = base::make_absolute(*path);
  if (!absolute) return core::io_failure(absolute.error());
  auto opened = core::text::open_text_file(*absolute, max_bytes->value_or(core::text::kDefaultMaxBytes),
                                           max_line->value_or(core::text::kDefaultMaxLine), *encoding,
                                           force_text->value_or(false));
  if (!opened) return std::unexpected(opened.error());

  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // members on the wire.
  json meta;
  meta["kind"] = std::string(core::text::opened_kind_name(opened->kind));
  meta["path"] = base::path_to_utf8_lossy(*absolute);
  meta["name"] = base::file_name_of(*absolute);
  meta["size"] = opened->size;
  meta["encoding"] = nullable(opened->encoding);
  meta["bom"] = opened->bom;
  meta["lineEnding"] = opened->line_ending ? json(std::string(core::text::line_ending_name(*opened->line_ending)))
                                           : json(nullptr);
  meta["lossy"] = opened->lossy;
  meta["readonly"] = opened->readonly;
  meta["fingerprint"] = opened->fingerprint ? fingerprint_json(*opened->fingerprint) : json(nullptr);
  // The text follows the metadata as raw bytes, which spares it JSON escaping.
  return encode_text_reply(meta, opened->text);
}

// Common end of both save forms. By now the header is plain JSON text, already percent-decoded if
// it came in the raw form.
Result save_from_parts(const TextRequestParts& parts) {
  auto meta = parse_save_meta(parts.header);
  if (!meta) return std::unexpected(meta.error());
  auto absolute = base::make_absolute(meta->path);
  if (!absolute) return core::io_failure(absolute.error());
  core::text::TextSave save;
  save.path = *absolute;
  save.encoding = meta->encoding;
  save.bom = meta->bom;
  // An unknown line ending name does not fail the save; it falls back to LF.
  save.line_ending = core::text::parse_line_ending(meta->line_ending).value_or(core::text::LineEnding::Lf);
  // Set only when the interface sent a fingerprint. The conversion cannot fail: an unreadable time
  // or file id simply becomes an absent field.
  if (meta->expected) save.expected = dto_to_fingerprint(*meta->expected);
  save.overwrite = meta->overwrite;
  save.atomic = meta->atomic;
  auto saved = core::text::save_text_file(base::as_chars(parts.text), save);
  if (!saved) return std::unexpected(saved.error());
  json reply;
  reply["path"] = base::path_to_utf8_lossy(*absolute);
  reply["name"] = base::file_name_of(*absolute);
  // Built from what the save returned, in the same form that `expected` is read in, so the
  // interface can use it for its next save.
  reply["fingerprint"] = fingerprint_json(*saved);
  return reply;
}

// The text as the body with its metadata in "x-meta", or the JSON form {text, x-meta}.
Result text_save(CommandContext& c) {
  const framework::Call& call = c.call;
  const bool json_body = call.content_type.empty() || call.content_type.starts_with("application/json");
  // Both branches yield the same expected type, so one error check below serves the two forms.
  auto parts = [&] {
    if (json_body) return request_text_bytes_json(c.args.payload(), kMetaHeader);
    // An absent header is passed as nullopt and refused as "missing x-meta". The view points into
    // the call's headers, which outlive this use because the parts hold copies.
    const auto header = call.headers.find(std::string(kMetaHeader));
    // The last argument turns percent-decoding on: the header may hold only visible ASCII and
    // tabs, so other characters must arrive escaped.
    return request_text_bytes(call.body,
                              header == call.headers.end() ? std::nullopt : std::optional<std::string_view>(header->second),
                              kMetaHeader, true);
  }();
  if (!parts) return std::unexpected(parts.error());
  return save_from_parts(*parts);
}

Result text_changed(CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto expected = c.args.required<FingerprintDto>("expected");
  if (!expected) return std::unexpected(expected.error());
  auto absolute = base::make_absolute(*path);
  if (!absolute) return core::io_failure(absolute.error());
  // `expected` must be a well-formed record, but a time or file id text that does not parse
  // reaches the comparison as absent.
  auto changed = core::text::text_file_changed(*absolute, dto_to_fingerprint(*expected));
  if (!changed) return std::unexpected(changed.error());
  return json(*changed);
}

Result config_read(CommandContext& c) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto read = core::config_read(config_dir(), *name);
  if (!read) return std::unexpected(read.error());
  // The list of key and value pairs becomes a JSON object. When there is no text, `text` is null
  // and the path is still reported.
  return json{{"path", read->path}, {"text", nullable(read->text)}};
}

Result config_write(sync::Sync& sync, CommandContext& c) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto text = c.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  // The callback is handed to core::config_write, not run here, so a name refused above never
  // schedules a sync.
  auto written = core::config_write(config_dir(), *name, *text, [&sync] { sync::schedule_sync_soon(sync); });
  if (!written) return std::unexpected(written.error());
  return json(*written);
}

}  // namespace

// The config_write entry keeps a reference to `sync`, so `sync` must outlive the returned vector
// and its copies.
std::vector<Command> commands(sync::Sync& sync) {
  return {
      {"text_open", CommandKind::Async, text_open, WorkPool::Blocking},
      {"text_save", CommandKind::Async, text_save, WorkPool::Blocking},
      {"text_changed", CommandKind::Async, text_changed, WorkPool::Blocking},
      {"config_read", CommandKind::Sync, config_read},
      {"config_write", CommandKind::Sync, [&sync](CommandContext& c) { return config_write(sync, c); }},
      {"sublime_preferences", CommandKind::Sync,
       [](CommandContext&) -> Result { return nullable(core::sublime_preferences(home())); }},
      {"sublime_keymap", CommandKind::Sync,
       [](CommandContext&) -> Result { return nullable(core::sublime_keymap(home())); }},
  };
}

}  // namespace app::text
