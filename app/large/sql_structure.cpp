// The outline of an SQL dump open as a large document: one entry per table with where its
// statements start and end, where it is created, where its data starts and how many inserts
// it has, found by one pass over the beginnings of the lines.
#include "app/large/sql_structure.h"

#include <unicode/uchar.h>

#include "app/large/frame.h"
#include "base/utf8.h"
#include "core/compare/sql_dump.h"
#include "large/search/finds.h"
#include "large/storage/storage.h"

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

// The bound given to the scan for a line's head. The keyword and the table name are looked for
// within it, while the line's full length is reported separately.
constexpr std::size_t kHeadLimit = 300;

// The head decoded, without its leading white space.
std::string trimmed_head(std::string_view head) {
  // Lossy decoding turns a head with broken UTF-8 into text that the loop can still step through
  // character by character.
  const std::string text = base::utf8_lossy(head);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto step = base::decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i));
    if (!u_isUWhiteSpace(static_cast<UChar32>(step.code_point))) break;
    i += step.length;
  }
  return text.substr(i);
}

// The first 24 characters, ASCII letters in capitals.
std::string keyword_head(std::string_view t) {
  // Counts characters, not bytes, so the result can be longer than 24 bytes. The longest keyword
  // compared has 18 characters. Bytes outside a to z are copied unchanged, which keeps multi-byte
  // characters whole.
  std::string k;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size() && chars < 24;) {
    const auto step = base::decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(t.data()) + i, t.size() - i));
    for (std::size_t j = 0; j < step.length; ++j) {
      char c = t[i + j];
      k.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    i += step.length;
    ++chars;
  }
  return k;
}

}  // namespace

void DumpOutline::line(std::uint64_t start, std::string_view head, std::uint64_t length) {
  const std::uint64_t end = start + length;
  const std::string t = trimmed_head(head);
  const std::string k = keyword_head(t);
  using core::compare::normalize_sql_statement;
  if (k.size() >= 10 && k.starts_with("DROP TABLE")) {
    // A newer drop replaces the one still waiting. A name that could not be read is kept empty and
    // so matches no create.
    pending_drop_ = PendingDrop{normalize_sql_statement(t, "DROP TABLE"), start};
    return;
  }
  if (k.size() >= 12 && k.starts_with("CREATE TABLE")) {
    auto name = normalize_sql_statement(t, "CREATE TABLE");
    if (!name) return;
    std::uint64_t section = start;
    // With a drop of the same table at 100 and its create at 130, the section starts at 100 and
    // `create` is 130. Without a matching drop both are 130.
    if (pending_drop_ && pending_drop_->name == name) section = pending_drop_->offset;
    pending_drop_.reset();
    tables.push_back({*name, section, start, std::nullopt, end, 0});
    return;
  }
  std::optional<std::string> keyword;
  if (k.size() >= 10 && k.starts_with("INSERT INTO")) keyword = "INSERT INTO";
  else if (k.size() >= 18 && k.starts_with("INSERT IGNORE INTO")) keyword = "INSERT IGNORE INTO";
  else if (k.size() >= 10 && k.starts_with("REPLACE INTO")) keyword = "REPLACE INTO";
  if (keyword) {
    auto name = normalize_sql_statement(t, *keyword);
    if (!name) return;
    // Only the newest entry is compared, so inserts into A, then B, then A again give three
    // entries, the last one with no create.
    if (!tables.empty() && tables.back().name == *name) {
      auto& last = tables.back();
      if (!last.first_insert) last.first_insert = start;
      last.end = end;
      ++last.inserts;
    } else {
      tables.push_back({*name, start, std::nullopt, start, end, 1});
    }
    return;
  }
  // A statement over several lines lengthens the section of a table not yet filled.
  if (tables.empty()) return;
  auto& last = tables.back();
  // Once a table has an insert, or if it was never created here, loose lines no longer move its
  // end. Blank lines and comment lines never do.
  if (last.inserts != 0 || !last.create || t.empty() || k.starts_with("--") || k.starts_with("/*")) return;
  // The line must begin one byte past the recorded end. A create at 100 of length 20 ends at 120,
  // so a line at 121 of length 15 moves the end to 136. A blank line at 137 breaks the chain,
  // since the next one starts at 138.
  if (start == last.end + 1) last.end = end;
}

namespace {

Result large_sql_structure(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  // The source is taken before the job starts, so the job needs neither the registry nor the
  // session lookup.
  auto source = ::large::document_byte_source(**session);
  return run_job("kiv-code-sql", [source = std::move(source)]() -> Result {
    DumpOutline outline;
    auto read = [&](std::uint64_t offset, std::span<std::uint8_t> buf) { return source->read_at(offset, buf); };
    auto scanned = core::compare::scan_dump_lines(read, kHeadLimit, [&](const core::compare::DumpLine& l) {
      outline.line(l.start, l.head, l.length);
      return true;
    });
    if (!scanned) return std::unexpected(core::io_error_to_command_error(scanned.error()));
    json out = json::array();
    for (const auto& t : outline.tables) {
      out.push_back({{"name", t.name},
                     {"start", t.start},
                     {"create", t.create ? json(*t.create) : json(nullptr)},
                     {"firstInsert", t.first_insert ? json(*t.first_insert) : json(nullptr)},
                     {"end", t.end},
                     {"inserts", t.inserts}});
    }
    return out;
  });
}

}  // namespace

std::vector<Command> sql_commands(Sessions& sessions) {
  // The handler keeps a reference, so the registry must outlive the command.
  return {{"large_sql_structure", CommandKind::Async, [&sessions](CommandContext& c) { return large_sql_structure(c, sessions); }, WorkPool::Blocking}};
}

}  // namespace app::large
