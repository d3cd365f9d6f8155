/*
 * Parses and carries out the commands that open a text file, save it and ask whether it has
 * changed on disk. Opening sorts the file into text, large or binary and replies with JSON about
 * it plus its content as UTF-8. Saving splits the request into a header and the text, checks both,
 * encodes the text in memory and hands the bytes to durable_write last. The fingerprint in the
 * open and save replies has the same DTO form as the expected one that a later save or change
 * check reads, which ties the commands together.
 */
#include "core/text/text_commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/json_reader.h"
#include "core/path_util.h"
#include "core/posix_io.h"
#include "core/text/encoding.h"
#include "core/text/text_file.h"
#include "core/text/utf8.h"

namespace core::text {

namespace {

// Gives three outcomes: an error when read refuses the value, an empty optional when the key is
// missing or null, else the value. args must be a JSON object, which the caller has to check
// first.
template <class T, class F>
std::expected<std::optional<T>, std::string> optional_arg(const nlohmann::json& args, const char* key, F read) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto v = read(*it);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(*v);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return invalid_args_text(key, command, fmt::format("command {} missing required key {}", command, key));
}

nlohmann::ordered_json nullable(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<TextOpenArgs, std::string> parse_text_open_args(const nlohmann::json& args) {
  constexpr std::string_view cmd = "text_open";
  TextOpenArgs out;
  // Comes first because operator[] on a const JSON object requires the key to exist. A null path
  // passes this test and is left to json_as_string.
  if (!args.is_object() || !args.contains("path")) return std::unexpected(missing_key(cmd, "path"));
  auto path = json_as_string(args["path"]);
  if (!path) return std::unexpected(invalid_args_text("path", cmd, path.error()));
  out.path = *path;
  auto mb = optional_arg<uint64_t>(args, "maxBytes", json_as_u64);
  if (!mb) return std::unexpected(invalid_args_text("maxBytes", cmd, mb.error()));
  out.max_bytes = *mb;
  auto ml = optional_arg<uint64_t>(args, "maxLine", json_as_u64);
  if (!ml) return std::unexpected(invalid_args_text("maxLine", cmd, ml.error()));
  out.max_line = *ml;
  auto enc = optional_arg<std::string>(args, "encoding", json_as_string);
  if (!enc) return std::unexpected(invalid_args_text("encoding", cmd, enc.error()));
  out.encoding = *enc;
  auto ft = optional_arg<bool>(args, "forceText", json_as_bool);
  if (!ft) return std::unexpected(invalid_args_text("forceText", cmd, ft.error()));
  out.force_text = *ft;
  return out;
}

// Puts U+2400, the visible symbol for NUL, in place of each zero byte: "a\0b" grows from 3 bytes
// to 5. In UTF-8 a zero byte can only be the character NUL, so no other character is touched.
std::string mark_nul_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') out += "\xE2\x90\x80";
    else out += c;
  }
  return out;
}

std::expected<std::vector<uint8_t>, CommandError> text_open(const TextOpenArgs& args) {
  auto abs = make_absolute(args.path);
  if (!abs) return std::unexpected(abs.error());
  return open_text_file(*abs, args.max_bytes.value_or(kDefaultMaxBytes), args.max_line.value_or(kDefaultMaxLine),
                        args.encoding, args.force_text.value_or(false));
}

// read_text_file decides the kind; the locals start as the answer for a file without text, and
// each branch fills in what it knows. A large file thus reports its size with an empty text and
// null encoding, line ending and fingerprint.
std::expected<std::vector<uint8_t>, CommandError> open_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                                 uint64_t max_line,
                                                                 const std::optional<std::string>& encoding,
                                                                 bool force_text) {
  auto read = read_text_file(path, max_bytes, max_line);
  if (!read) return std::unexpected(read.error());

  std::string kind = "text";
  uint64_t size = 0;
  std::optional<std::string> enc_name;
  bool bom = false, lossy = false, readonly = false;
  std::optional<LineEnding> le;
  std::optional<Fingerprint> fp;
  std::string text;

  if (auto* t = std::get_if<TextRead>(&*read)) {
    size = t->size;
    readonly = t->readonly;
    fp = t->fingerprint;
    DetectedText d;
    // A named encoding overrides the detected one, which takes the raw bytes, because the first
    // read hands over text already decoded. It plays no part for large or binary files.
    if (encoding) {
      auto bytes = read_file_bytes(path);
      if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error()));
      auto decoded = decode_text(*bytes, *encoding);
      if (!decoded) return std::unexpected(CommandError("encoding.unknown", "unknown encoding " + *encoding, *encoding));
      d = std::move(*decoded);
    } else {
      d = std::move(t->detected);
    }
    text = std::move(d.text);
    enc_name = d.encoding;
    bom = d.bom;
    lossy = d.lossy;
    le = d.line_ending;
  } else if (auto* l = std::get_if<LargeRead>(&*read)) {
    kind = "large";
    size = l->size;
  } else {
    const auto& b = std::get<BinaryRead>(*read);
    size = b.size;
    if (force_text) {
      auto bytes = read_file_bytes(path);
      if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error()));
      // windows-1252 is a row of the label table, so the optional has a value and is used without
      // a check.
      auto d = decode_text(*bytes, "windows-1252");
      text = mark_nul_characters(d->text);
      enc_name = "windows-1252";
      le = d->line_ending;
      // Once NULs are replaced, the text no longer matches the bytes on disk, and saving it would
      // change the file. The fingerprint stays null here too.
      readonly = true;
    } else {
      kind = "binary";
    }
  }

  nlohmann::ordered_json meta;
  meta["kind"] = kind;
  meta["path"] = path_to_utf8_lossy(path);
  meta["name"] = file_name_of(path);
  meta["size"] = size;
  meta["encoding"] = nullable(enc_name);
  meta["bom"] = bom;
  meta["lineEnding"] = le ? nlohmann::ordered_json(std::string(line_ending_name(*le))) : nlohmann::ordered_json(nullptr);
  meta["lossy"] = lossy;
  meta["readonly"] = readonly;
  meta["fingerprint"] = fp ? fingerprint_dto_json(fingerprint_to_dto(*fp)) : nlohmann::ordered_json(nullptr);
  return encode_text_reply(meta, text);
}

// Walks the members in the order of the document, so the first bad one is reported, with its
// position. Unknown keys are skipped; a repeated known key is an error, even with the same value.
// Missing keys are looked for last.
std::expected<SaveMeta, CommandError> parse_save_meta(std::string_view json) {
  const auto fail = [](const std::string& reason, JsonPos pos) {
    return std::unexpected(CommandError("io", JsonError{reason, pos}.text()));
  };
  auto doc = read_json_object(json, "struct SaveMeta");
  if (!doc) return std::unexpected(CommandError("io", doc.error().text()));
  SaveMeta meta;
  bool seen[7] = {};
  // The index ties together seen, this list and the cases of the switch. The first four keys are
  // required, the last three optional, so a new required key has to go before "expected", and the
  // cases and the bounds 4 and 7 have to follow.
  static constexpr std::string_view kKeys[7] = {"path", "encoding", "bom", "lineEnding", "expected", "overwrite", "atomic"};
  for (const auto& m : doc->members) {
    int which = -1;
    for (int k = 0; k < 7; ++k)
      if (m.key == kKeys[k]) which = k;
    if (which < 0) continue;
    if (seen[which]) return fail(duplicate_field(m.key), m.after_value);
    seen[which] = true;
    std::string error;
    switch (which) {
      case 0: if (auto v = json_as_string(m.value)) meta.path = *v; else error = v.error(); break;
      case 1: if (auto v = json_as_string(m.value)) meta.encoding = *v; else error = v.error(); break;
      case 2: if (auto v = json_as_bool(m.value)) meta.bom = *v; else error = v.error(); break;
      case 3: if (auto v = json_as_string(m.value)) meta.line_ending = *v; else error = v.error(); break;
      case 4:
        // null counts as given, so a second "expected" is still a duplicate, but it leaves
        // meta.expected unset.
        if (!m.value.is_null()) {
          if (auto v = fingerprint_dto_from_json(m.value)) meta.expected = *v;
          else error = v.error();
        }
        break;
      case 5: if (auto v = json_as_bool(m.value)) meta.overwrite = *v; else error = v.error(); break;
      case 6: if (auto v = json_as_bool(m.value)) meta.atomic = *v; else error = v.error(); break;
    }
    if (!error.empty()) return fail(error, m.after_value);
  }
  for (int k = 0; k < 4; ++k)
    if (!seen[k]) return fail(missing_field(kKeys[k]), doc->end);
  return meta;
}

// Works out the fingerprint and the bytes before it writes, so an unknown encoding or a character
// without bytes leaves the file on disk as it was.
std::expected<SavedFile, CommandError> save_text_file(std::string_view text, const SaveMeta& meta) {
  auto path = make_absolute(meta.path);
  if (!path) return std::unexpected(path.error());
  // An unknown name is not an error here: "auto" gives LF.
  const LineEnding le = parse_line_ending(meta.line_ending).value_or(LineEnding::Lf);

  std::optional<Fingerprint> expected;
  if (meta.expected) {
    expected = dto_to_fingerprint(*meta.expected);
  } else if (meta.overwrite) {
    // Overwriting takes the file's present fingerprint as the expected one. When stat fails, as
    // for a path that does not exist yet, expected stays empty, just as when neither field was
    // given.
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) {
      auto fp = file_fingerprint(*path);
      if (!fp) return std::unexpected(io_error_to_command_error(fp.error()));
      expected = *fp;
    }
  }

  auto bytes = encode_text_for_save(text, meta.encoding, meta.bom, le);
  if (!bytes) {
    const auto& e = bytes.error();
    if (e.kind == EncodeError::Kind::UnknownEncoding) return std::unexpected(CommandError("encoding.unknown", e.message()));
    return std::unexpected(CommandError("edit.unencodable", e.message(), e.character_text()));
  }

  auto fp = durable_write(*path, *bytes, expected, meta.atomic ? DurableWriteMode::Auto : DurableWriteMode::InPlace);
  if (!fp) return std::unexpected(save_error_to_command_error(fp.error()));
  return SavedFile{*path, *fp};
}

static std::expected<nlohmann::ordered_json, CommandError> save_from_parts(const TextRequestParts& parts) {
  auto meta = parse_save_meta(parts.header);
  if (!meta) return std::unexpected(meta.error());
  const std::string_view text = as_chars(parts.text);
  // validate_utf8 returns the problem, so a value means bad text. This has to come before
  // save_text_file, as the Japanese encoders expect valid UTF-8.
  if (auto bad = validate_utf8(text)) return std::unexpected(CommandError("io", bad->message()));
  auto saved = save_text_file(text, *meta);
  if (!saved) return std::unexpected(saved.error());
  nlohmann::ordered_json reply;
  reply["path"] = path_to_utf8_lossy(saved->path);
  reply["name"] = file_name_of(saved->path);
  reply["fingerprint"] = fingerprint_dto_json(fingerprint_to_dto(saved->fingerprint));
  return reply;
}

std::expected<nlohmann::ordered_json, CommandError> text_save(std::span<const uint8_t> body,
                                                              std::optional<std::string_view> x_meta) {
  auto parts = request_text_bytes(body, x_meta, kMetaHeader, true);
  if (!parts) return std::unexpected(parts.error());
  return save_from_parts(*parts);
}

std::expected<nlohmann::ordered_json, CommandError> text_save_json(const nlohmann::json& args) {
  auto parts = request_text_bytes_json(args, kMetaHeader);
  if (!parts) return std::unexpected(parts.error());
  return save_from_parts(*parts);
}

std::expected<TextChangedArgs, std::string> parse_text_changed_args(const nlohmann::json& args) {
  constexpr std::string_view cmd = "text_changed";
  TextChangedArgs out;
  if (!args.is_object() || !args.contains("path")) return std::unexpected(missing_key(cmd, "path"));
  auto path = json_as_string(args["path"]);
  if (!path) return std::unexpected(invalid_args_text("path", cmd, path.error()));
  out.path = *path;
  // Unlike the optional arguments of text_open, null is refused here with the same message as a
  // missing key, since there would be nothing to compare with.
  if (!args.contains("expected") || args["expected"].is_null()) return std::unexpected(missing_key(cmd, "expected"));
  auto dto = fingerprint_dto_from_json(args["expected"]);
  if (!dto) return std::unexpected(invalid_args_text("expected", cmd, dto.error()));
  out.expected = *dto;
  return out;
}

std::expected<bool, CommandError> text_changed(const TextChangedArgs& args) {
  auto abs = make_absolute(args.path);
  if (!abs) return std::unexpected(abs.error());
  return text_file_changed(*abs, args.expected);
}

std::expected<bool, CommandError> text_file_changed(const std::filesystem::path& path, const FingerprintDto& dto) {
  auto now = file_fingerprint(path);
  if (!now) {
    // A file that is gone counts as changed; other failures, such as a missing permission, don't
    // tell whether the content differs and are returned as errors.
    if (now.error() == ENOENT) return true;
    return std::unexpected(io_error_to_command_error(now.error()));
  }
  return *now != dto_to_fingerprint(dto);
}

}  // namespace core::text
