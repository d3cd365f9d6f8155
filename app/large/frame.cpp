/*
 * Translates between the JSON of a command call and the large-file engine's values, and supports
 * commands while they run. The readers turn a JSON value into a query, a range or an edit
 * operation, or into the text of a refusal; the converters turn engine errors and statuses into
 * replies. For long work, start_scan hands out a stop flag that the next scan in the same slot
 * raises, and scan_ended reads it afterwards to say why the scan ended.
 */
#include "app/large/frame.h"

#include <algorithm>
#include <pthread.h>

#include <exception>

#include "large/search/search.h"

namespace app {

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<::large::QueryDto, std::string> ArgReader<::large::QueryDto>::read(const nlohmann::json& v) {
  ::large::QueryDto q;
  if (v.is_array()) {
    if (v.size() != 4) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct QueryDto with 4 elements");
    auto pattern = read_string(v[0]);
    if (!pattern) return std::unexpected(pattern.error());
    q.pattern = std::move(*pattern);
    // In the order of array elements 1 to 3. Reordering these pointers would swap the flags
    // without any error, since all three are booleans.
    bool* flags[] = {&q.regex, &q.case_sensitive, &q.whole_word};
    for (size_t i = 0; i < 3; ++i) {
      auto b = read_bool(v[i + 1]);
      if (!b) return std::unexpected(b.error());
      *flags[i] = *b;
    }
    return q;
  }
  RecordReader r(v, "QueryDto");
  q.pattern = r.field<std::string>("pattern");
  q.regex = r.field<bool>("regex");
  q.case_sensitive = r.field<bool>("caseSensitive");
  q.whole_word = r.field<bool>("wholeWord");
  if (r.error()) return std::unexpected(*r.error());
  return q;
}

// No order is demanded between the two: [9, 4] is accepted as start 9, end 4.
std::expected<RangePair, std::string> ArgReader<RangePair>::read(const nlohmann::json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  auto a = ArgReader<std::uint64_t>::read(v[0]);
  if (!a) return std::unexpected(a.error());
  auto b = ArgReader<std::uint64_t>::read(v[1]);
  if (!b) return std::unexpected(b.error());
  return RangePair{*a, *b};
}

// `kind` is read first because it decides which fields are required: a replace needs `text` and
// leaves `to` at 0, a copy needs `to` and leaves `text` empty.
std::expected<EditOpDto, std::string> ArgReader<EditOpDto>::read(const nlohmann::json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum EditOpDto"));
  auto kind = v.find("kind");
  if (kind == v.end()) return std::unexpected(std::string("missing field `kind`"));
  auto name = read_string(*kind);
  if (!name) return std::unexpected(name.error());
  EditOpDto op;
  RecordReader r(v, "EditOpDto");
  if (*name == "replace") {
    op.start = r.field<std::uint64_t>("start");
    op.end = r.field<std::uint64_t>("end");
    op.text = r.field<std::string>("text");
  } else if (*name == "copy") {
    op.copy = true;
    op.start = r.field<std::uint64_t>("start");
    op.end = r.field<std::uint64_t>("end");
    op.to = r.field<std::uint64_t>("to");
  } else {
    return std::unexpected("unknown variant `" + *name + "`, expected `replace` or `copy`");
  }
  if (r.error()) return std::unexpected(*r.error());
  return op;
}

}  // namespace app

namespace app::large {

CommandError edit_error_to_command_error(const ::large::EditError& error) {
  return CommandError::with_text(error.code(), ::large::fmt_edit_error(error));
}

CommandError query_error_to_command_error(const ::large::QueryError& error) {
  using K = ::large::QueryErrorKind;
  if (error.kind == K::EmptyPattern || error.kind == K::MatchesEmpty) return CommandError(error.code(), error.display());
  return CommandError(error.code(), error.display(), error.detail);
}

CommandError being_saved() { return CommandError("edit.saving", "the document is being saved"); }

// During a save, undo and redo are reported as unavailable even if the history has steps: can_undo
// true with saving true gives canUndo false. `editable` is passed on unadjusted.
nlohmann::ordered_json edit_status_json(const ::large::EditStatus& s, bool saving) {
  nlohmann::ordered_json change = nullptr;
  if (s.inserted) change = nlohmann::ordered_json::array({s.inserted->start, s.inserted->end});
  return nlohmann::ordered_json{{"version", s.version},
                                {"len", s.length},
                                {"modified", s.modified},
                                {"canUndo", s.can_undo && !saving},
                                {"canRedo", s.can_redo && !saving},
                                {"editable", s.editable},
                                {"saving", saving},
                                {"change", std::move(change)}};
}

// An absent line count is sent as null, which keeps it distinct from a count of 0.
nlohmann::ordered_json index_status_json(const ::large::IndexStatus& s) {
  return nlohmann::ordered_json{{"totalBytes", s.total_bytes},
                                {"scannedBytes", s.scanned_bytes},
                                {"knownLines", s.known_lines},
                                {"lineCount", s.line_count ? nlohmann::ordered_json(*s.line_count) : nullptr},
                                {"longestLine", s.longest_line},
                                {"indexMemory", s.index_memory},
                                {"complete", s.complete},
                                {"error", s.error ? nlohmann::ordered_json(*s.error) : nullptr}};
}

nlohmann::ordered_json pairs_json(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
  // Created as an array, so that empty input gives [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [a, b] : pairs) out.push_back({a, b});
  return out;
}

// Runs the job on the calling thread and returns when it is done. An error the job returns passes
// through unchanged; only exceptions are turned into "io".
Result run_job(std::string_view name, const std::function<Result()>& job) {
  // The pool's thread takes the job's name while it runs it, and its own back after.
  char previous[16] = {};
  // The old name must be read before the new one is set. If reading it fails, nothing is restored.
  const bool named = ::pthread_getname_np(::pthread_self(), previous, sizeof previous) == 0;
  ::large::set_current_thread_name(std::string(name));
  // The guard lives outside the try block, so the name is put back after a normal return and after
  // either catch.
  struct Restore {
    bool named;
    const char* previous;
    ~Restore() {
      if (named) ::pthread_setname_np(::pthread_self(), previous);
    }
  } restore{named, previous};
  try {
    return job();
  } catch (const std::exception& e) {
    return std::unexpected(CommandError("io", std::string("the job failed: ") + e.what()));
  } catch (...) {
    return std::unexpected(CommandError("io", "the job failed without saying why"));
  }
}

std::uint32_t clamp_tab_width(std::optional<std::uint32_t> tab) {
  if (!tab) return 4;
  return std::clamp<std::uint32_t>(*tab, 1, 16);
}

// An explicit 0 becomes 2 and does not switch wrapping off; only an absent value does. 5000
// becomes 2000.
std::optional<std::uint32_t> clamp_wrap(std::optional<std::uint32_t> wrap) {
  if (!wrap) return std::nullopt;
  return std::clamp<std::uint32_t>(*wrap, 2, 2000);
}

std::expected<std::shared_ptr<::large::LargeSession>, Failure> session_arg(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  return std::move(*session);
}

// The pointer is copied under the lock and keeps that session alive even if doc.session is swapped
// right after.
std::shared_ptr<::large::LargeSession> session_of(Sessions& sessions, Document& doc) {
  std::lock_guard lock(sessions.mutex);
  return doc.session;
}

// Raising the old flag and storing the new one happen under one lock, so of two scans started at
// once in a slot, the later stops the earlier. Scans kept in different slots do not stop each
// other.
std::shared_ptr<std::atomic<bool>> start_scan(Document& doc, std::shared_ptr<std::atomic<bool>> Document::*slot) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(doc.scans_lock);
  if (auto& old = doc.*slot) old->store(true);
  doc.*slot = stop;
  return stop;
}

// Closing is checked first, so a scan both replaced and closed answers "doc.notOpen". With a null
// `stop` only closing is checked.
std::optional<CommandError> scan_ended(const Document& doc, const std::atomic<bool>* stop) {
  if (doc.closed.load()) return CommandError("doc.notOpen", "the document was closed");
  if (stop && stop->load()) return CommandError("search.cancelled", "a newer search replaced this one");
  return std::nullopt;
}

}  // namespace app::large
