/*
 * Moves text between disk and editor, tied together by a fingerprint of the file. Reading goes
 * through read_with_bytes, which tests size, then binary content, then line length, and keeps the
 * raw bytes so that open_text_file can decode them under another label. Saving first settles which
 * fingerprint the file on disk must match, encodes the whole text in memory and only then calls
 * the durable write. The fingerprint that a save returns can serve as the expected value of the
 * next save or of text_file_changed.
 */
#include "core/text/text_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/durable_write.h"
#include "base/io.h"
#include "base/user_file.h"
#include "base/utf8.h"

namespace core::text {

// UTF-16 stores a zero byte with each ASCII character, so the zero-byte test would reject such
// text; a leading FE FF or FF FE therefore settles the matter first. Empty input is not binary.
bool looks_binary(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
    return false;
  const size_t n = std::min(bytes.size(), kBinarySniffBytes);
  return n > 0 && std::memchr(bytes.data(), 0, n) != nullptr;
}

// The last line counts even without a closing LF. For "abc\r\nde" the runs are 4 and 2 bytes, so
// the answer is 4.
uint64_t longest_line(std::span<const uint8_t> bytes) {
  uint64_t longest = 0;
  if (bytes.empty()) return 0;
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const uint8_t* stop = nl ? nl : end;
    longest = std::max<uint64_t>(longest, static_cast<uint64_t>(stop - p));
    if (!nl) break;
    p = nl + 1;
  }
  return longest;
}

TextBytesKind classify_text_bytes(std::span<const uint8_t> bytes, uint64_t max_bytes, uint64_t max_line) {
  if (bytes.size() > max_bytes) return LargeBytes{};
  // The binary test precedes the line test because binary data may hold few LF bytes and would
  // otherwise come out as LargeBytes.
  if (looks_binary(bytes)) return BinaryBytes{};
  if (longest_line(bytes) > max_line) return LargeBytes{};
  return TextBytes{detect_text_encoding(bytes)};
}

namespace {

// A read with the bytes it took, for callers that decode them again with another label.
struct ReadWithBytes {
  TextFileRead read;
  std::vector<uint8_t> bytes;
};

CommandError open_error(const base::IoError& e) {
  if (e.is_os(EISDIR)) return io_error_text("is a folder");
  return io_error_to_command_error(e);
}

std::expected<ReadWithBytes, CommandError> read_with_bytes(const std::filesystem::path& path, uint64_t max_bytes,
                                                           uint64_t max_line) {
  // One descriptor for the size, the fingerprint and the bytes: a pipe never holds the read,
  // and the file cannot change kind between the looks.
  auto file = base::open_user_file(path);
  if (!file) return std::unexpected(open_error(file.error()));
  const struct stat& st = file->status;
  const auto meta_size = static_cast<uint64_t>(st.st_size);
  if (meta_size > max_bytes) return ReadWithBytes{LargeRead{meta_size}, {}};

  // Taken before the bytes are read: if a write lands between the two, the older fingerprint goes
  // with the newer text, and a later comparison can report a change instead of hiding it.
  auto fp = base::file_fingerprint_fd(file->fd.get());
  if (!fp) return std::unexpected(io_error_to_command_error(fp.error()));
  // The size said nothing for procfs files and files that grow: the read stops one byte
  // past the limit.
  auto data = base::read_fd_limited(file->fd.get(), max_bytes);
  if (!data) return std::unexpected(io_error_to_command_error(data.error()));
  // With a limit of 100, a file whose status says 0 bytes but which yields more is reported as
  // 101, the larger of the two figures.
  if (data->size() > max_bytes) return ReadWithBytes{LargeRead{std::max<uint64_t>(meta_size, data->size())}, {}};

  // The bytes travel with a BinaryRead because a forced open still has to decode them; a LargeRead
  // carries none.
  if (looks_binary(*data)) return ReadWithBytes{BinaryRead{meta_size}, std::move(*data)};
  if (longest_line(*data) > max_line) return ReadWithBytes{LargeRead{meta_size}, {}};
  TextRead t;
  t.fingerprint = *fp;
  t.detected = detect_text_encoding(*data);
  t.size = data->size();
  // Looks at the mode bits alone, not at whether this process may write: 0444 is read-only, 0464
  // is not.
  t.readonly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return ReadWithBytes{std::move(t), std::move(*data)};
}

}  // namespace

std::expected<TextFileRead, CommandError> read_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                         uint64_t max_line) {
  auto r = read_with_bytes(path, max_bytes, max_line);
  if (!r) return std::unexpected(r.error());
  return std::move(r->read);
}

std::string_view opened_kind_name(OpenedKind kind) {
  switch (kind) {
    case OpenedKind::Text: return "text";
    case OpenedKind::Large: return "large";
    case OpenedKind::Binary: return "binary";
  }
  return "text";
}

std::string mark_nul_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A zero byte never occurs inside a multi-byte UTF-8 sequence, so going byte by byte is
    // enough.
    if (c == '\0') out += "\xE2\x90\x80";
    else out += c;
  }
  return out;
}

std::expected<OpenedText, CommandError> open_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                       uint64_t max_line, const std::optional<std::string>& encoding,
                                                       bool force_text) {
  auto got = read_with_bytes(path, max_bytes, max_line);
  if (!got) return std::unexpected(got.error());
  TextFileRead* read = &got->read;

  OpenedText out;
  if (auto* t = std::get_if<TextRead>(read)) {
    out.size = t->size;
    out.readonly = t->readonly;
    out.fingerprint = t->fingerprint;
    DetectedText d;
    if (encoding) {
      auto decoded = decode_text(got->bytes, *encoding);
      if (!decoded) return std::unexpected(CommandError("encoding.unknown", "unknown encoding " + *encoding, *encoding));
      d = std::move(*decoded);
    } else {
      d = std::move(t->detected);
    }
    out.text = std::move(d.text);
    out.encoding = d.encoding;
    out.bom = d.bom;
    out.lossy = d.lossy;
    out.line_ending = d.line_ending;
  } else if (auto* l = std::get_if<LargeRead>(read)) {
    out.kind = OpenedKind::Large;
    out.size = l->size;
  } else {
    out.size = std::get<BinaryRead>(*read).size;
    if (force_text) {
      auto d = decode_text(got->bytes, "windows-1252");
      out.text = mark_nul_characters(d->text);
      out.encoding = "windows-1252";
      out.line_ending = d->line_ending;
      // Once zero bytes are shown as U+2400 the text no longer matches the file, and saving it
      // would change the content. No fingerprint is set here either.
      out.readonly = true;
    } else {
      out.kind = OpenedKind::Binary;
    }
  }
  return out;
}

std::expected<base::Fingerprint, CommandError> save_text_file(std::string_view text, const TextSave& save) {
  if (auto bad = base::validate_utf8(text)) return std::unexpected(CommandError("io", bad->message()));
  // The system calls would cut the path at its NUL and write another file.
  if (auto c = base::check_path_text(save.path); !c) return io_failure(c.error());
  std::optional<base::Fingerprint> expected = save.expected;
  // A fingerprint from the caller wins over `overwrite`. With `overwrite` alone the file now on
  // disk supplies it; if nothing is there, `expected` stays empty as for a new file.
  if (!expected && save.overwrite) {
    struct stat st {};
    if (::stat(save.path.c_str(), &st) == 0) {
      auto fp = base::file_fingerprint(save.path);
      if (!fp) return io_failure(fp.error());
      expected = *fp;
    }
  }

  // Encoding finishes before anything is written, so a character the target encoding lacks leaves
  // the existing file as it was.
  auto bytes = encode_text_for_save(text, save.encoding, save.bom, save.line_ending);
  if (!bytes) {
    const auto& e = bytes.error();
    if (e.kind == EncodeError::Kind::UnknownEncoding) return std::unexpected(CommandError("encoding.unknown", e.message()));
    return std::unexpected(CommandError("edit.unencodable", e.message(), e.character_text()));
  }

  auto fp = base::durable_write(save.path, *bytes, expected,
                                save.atomic ? base::DurableWriteMode::Auto : base::DurableWriteMode::InPlace);
  if (!fp) return std::unexpected(save_error_to_command_error(fp.error()));
  return *fp;
}

std::expected<bool, CommandError> text_file_changed(const std::filesystem::path& path,
                                                    const base::Fingerprint& expected) {
  auto now = base::file_fingerprint(path);
  if (!now) {
    // Only ENOENT counts as gone; another failure, such as denied permission, says nothing about
    // the content and is returned as an error.
    if (now.error().is_os(ENOENT)) return true;
    return io_failure(now.error());
  }
  return *now != expected;
}

}  // namespace core::text
