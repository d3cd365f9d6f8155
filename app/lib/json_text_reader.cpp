/*
 * Walks one JSON object from front to back and records each top-level member with the position
 * where its value ends. The first error ends the read, and no partial document is returned.
 */
#include "app/lib/json_text_reader.h"

#include <fmt/format.h>

namespace app {

namespace {

// Positions of increasing offsets, each counted on from the last.
class PosCounter {
 public:
  explicit PosCounter(std::string_view text) : t_(text) {}
  // Offsets must not go down between calls, since counting resumes where the last call stopped,
  // which keeps the whole read linear. Columns count bytes: in the text `a`, newline, `bc`, at(4)
  // is one line down at column 2.
  JsonPos at(size_t offset) {
    for (; i_ < offset && i_ < t_.size(); ++i_) {
      if (t_[i_] == '\n') {
        ++pos_.line;
        pos_.column = 0;
      } else {
        ++pos_.column;
      }
    }
    return pos_;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
  JsonPos pos_;
};

}  // namespace

std::expected<JsonObjectDoc, JsonError> read_json_object(std::string_view text, std::string_view what) {
  // The header's bytes pass through as they are; the typed readers above check them.
  base::JsonReader r(text, {.check_utf8 = false});
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != base::JsonKind::Object) {
    // The value is read whole first, so a syntax error inside it is reported before the wrong
    // type.
    auto v = r.read_value(base::JsonDuplicates::KeepLast);
    if (!v) return std::unexpected(v.error());
    return std::unexpected(r.error_here(fmt::format("invalid type: {}, expected {}", base::describe_json_value(*v), what)));
  }
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  JsonObjectDoc doc;
  PosCounter pos(text);
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto c = r.colon(); !c) return std::unexpected(c.error());
    auto v = r.read_value(base::JsonDuplicates::KeepLast);
    if (!v) return std::unexpected(v.error());
    doc.members.push_back({std::move(**key), std::move(*v), pos.at(r.offset())});
  }
  if (auto e = r.end_object(); !e) return std::unexpected(e.error());
  doc.end = pos.at(r.offset());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return doc;
}

}  // namespace app
