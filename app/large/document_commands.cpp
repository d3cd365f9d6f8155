// The commands of a document's life: opening (UTF-16 through a working copy, a crash's
// journal replayed or reported), recovering and discarding crashed sessions, closing, the
// index status, the viewport, the encoding, and the memory budget with its report.
#include "app/large/document_commands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/large/frame.h"
#include "app/large/utf16.h"
#include "base/paths.h"
#include "large/edit/document_lines.h"
#include "large/encoding/utf16.h"
#include "large/search/finds.h"
#include "large/session/lifetime.h"
#include "large/session/open.h"
#include "large/session/recover.h"
#include "large/session/recovery.h"
#include "large/session/status.h"
#include "large/view/viewport_render.h"

namespace fs = std::filesystem;

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

// The path made absolute without touching the disk, as text; unchanged when that fails.
std::string absolute_text(const std::string& path) {
  if (path.empty()) return path;
  auto abs = base::make_absolute(path);
  if (!abs) return path;
  return base::path_to_utf8_lossy(*abs);
}

std::string last_component(const std::string& path) { return base::file_name_of(fs::path(path)); }

}  // namespace

// Builds the reply for a document that has just been opened. `recovered`, `pending`, `readonly`
// and `agent` are only defaults here. large_open and large_recover overwrite the members they know
// better, among them encoding, bom and size for a UTF-16 file, whose session reads the working
// copy and not the source.
std::expected<json, CommandError> describe_large_document(std::uint64_t id, const std::string& path,
                                                          ::large::LargeSession& session) {
  auto crlf = ::large::detect_document_line_ending(session);
  if (!crlf) return std::unexpected(core::io_error_to_command_error(crlf.error()));
  const auto status = ::large::index_status(session);
  const auto encoding = ::large::document_encoding(session);
  // `bom` is worked out from where the text starts: a UTF-8 byte order mark takes three bytes, so
  // the first text byte then lies at offset 3.
  return json{{"id", id},
              {"path", path},
              {"name", last_component(path)},
              {"size", status.total_bytes},
              {"lineEnding", *crlf ? "\r\n" : "\n"},
              {"encoding", ::large::encoding_wire_name(encoding)},
              {"bom", encoding == ::large::DocumentEncoding::Utf8 && session.first_text_offset == 3},
              {"recovered", false},
              {"pending", nullptr},
              {"readonly", false},
              {"agent", false}};
}

namespace {

// Takes back a registration when large_open cannot build its reply. An unknown id is ignored.
void unregister(Sessions& sessions, std::uint64_t id) {
  // Declared outside the locked block, so that if this is the last reference the document is
  // destroyed after sessions.mutex is released.
  std::shared_ptr<Document> gone;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.documents.find(id);
    if (it == sessions.documents.end()) return;
    gone = std::move(it->second);
    sessions.documents.erase(it);
  }
  gone->closed = true;
  rebalance_large_budgets(sessions);
}

// The result of open_with_recovery_check. `pending` stays null unless a leftover journal was
// refused; it then carries the journal's folder and a code for the reason, and `session` holds the
// file as opened without that journal.
struct Opened {
  std::shared_ptr<::large::LargeSession> session;
  bool recovered = false;
  json pending = nullptr;
};

std::expected<std::shared_ptr<::large::LargeSession>, CommandError> open_or_report(const std::string& open_path,
                                                                                   const ::large::OpenEnvironment& env) {
  auto s = ::large::open_large_document(open_path, std::nullopt, std::nullopt, env);
  if (!s) {
    // The bare reason is passed a second time as the third argument, apart from the full message
    // that also names the path.
    const std::string why = s.error().display();
    return std::unexpected(CommandError("doc.open", "could not open " + open_path + ": " + why, why));
  }
  return std::move(*s);
}

// Opens the file, trying first to replay the journal in a claimed leftover folder. If the replay
// is refused, the file opens as it is on disk and the journal stays where it is. The claim remains
// with the caller, who must keep it until the document is registered.
std::expected<Opened, CommandError> open_with_recovery_check(const std::string& open_path,
                                                             const ::large::OpenEnvironment& env,
                                                             const std::optional<FolderClaim>& leftover) {
  Opened out;
  if (!leftover) {
    auto s = open_or_report(open_path, env);
    if (!s) return std::unexpected(s.error());
    out.session = std::move(*s);
    return out;
  }
  const std::string& folder = leftover->folder();
  // The last argument is the `force` of large_recover. Opening a file passes false, so a changed
  // original is reported in `pending` and the decision is left to a later large_recover call.
  auto outcome = ::large::recover_large_session(open_path, folder, env, false);
  if (auto* r = std::get_if<::large::Recovered>(&outcome)) {
    out.session = std::move(r->session);
    out.recovered = true;
    return out;
  }
  // A read error of the journal sets no `pending`: the plain open below goes ahead without a word
  // about the leftover.
  if (std::holds_alternative<::large::OriginalChanged>(outcome))
    out.pending = json{{"dir", folder}, {"zova", "recover.originalChanged"}};
  else if (std::holds_alternative<::large::InvalidJournal>(outcome))
    out.pending = json{{"dir", folder}, {"zova", "recover.invalid"}};
  auto s = open_or_report(open_path, env);
  if (!s) return std::unexpected(s.error());
  out.session = std::move(*s);
  return out;
}

Result large_open(CommandContext& c, Sessions& sessions) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  // The job owns its copy of the path and does not touch `c`. The registry is captured by
  // reference and must outlive the job.
  return run_job("kiv-code-open", [&sessions, path = std::move(*path)]() -> Result {
    const std::string abs = absolute_text(path);
    const auto root = sessions.folder.get();
    const auto env = large_open_environment(sessions);
    std::optional<LargeFileRecord> record;
    std::string open_path = abs;
    // Without a session root there is no folder for a working copy, so a UTF-16 file is opened as
    // it stands, and no leftover is looked for either.
    if (root) {
      if (auto kind = ::large::sniff_utf16(abs)) {
        auto made = acquire_utf16_working_copy(sessions, abs, working_copy_folder(*root), kind->big_endian, kind->bom);
        if (!made) {
          const std::string why = made.error().display();
          return std::unexpected(CommandError("doc.open", "could not convert " + abs + ": " + why, why));
        }
        record = std::move(*made);
        // From here on the two paths differ for a UTF-16 file: the session and the search for a
        // leftover use the working copy, while the reply names the file that was asked for.
        open_path = record->working;
      }
    }
    // Until the document is registered its working copy is held here, and let go on failure.
    WorkingCopyHold hold(sessions, record);
    // Claimed before the replay, so that a second open of the file never writes this journal too.
    auto leftover = root ? claim_newest_leftover(sessions, *root, open_path) : std::nullopt;
    auto opened = open_with_recovery_check(open_path, env, leftover);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t id = register_large_session(sessions, opened->session);
    // Let go after the registration and not before: in between, the folder would be neither
    // claimed nor tied to a registered document.
    leftover.reset();
    auto described = describe_large_document(id, abs, *opened->session);
    if (!described) {
      // The document is already in the registry at this point, so leaving with an error has to
      // take it out again.
      unregister(sessions, id);
      return std::unexpected(described.error());
    }
    json& reply = *described;
    reply["recovered"] = opened->recovered;
    reply["pending"] = opened->pending;
    if (record) {
      // The description came from the working copy; the window is to see the encoding, mark and
      // size of the source. If the source's size cannot be read, the working copy's size stays.
      reply["encoding"] = record->big_endian ? "utf-16be" : "utf-16le";
      reply["bom"] = record->bom;
      if (auto now = file_size_and_mtime(abs)) reply["size"] = now->size;
      // The record is stored under the id before keep() frees `hold` from its duty, so the working
      // copy has an owner throughout. large_close later takes the record out and releases the
      // copy.
      store_large_file_record(sessions, id, *record);
      hold.keep();
    }
    return reply;
  });
}

// Only a folder directly inside the session root.
std::optional<CommandError> refuse_foreign_folder(Sessions& sessions, const std::string& dir) {
  // Returns the refusal, or none when the folder is accepted. With the root /data/s, the folder
  // /data/s/a passes, while /data/s itself and /data/s/a/b are refused.
  const auto root = sessions.folder.get();
  if (!root) return CommandError("io", "no session folder");
  const auto parent = base::parent(dir);
  if (!parent || !base::same_path(*parent, *root) || !base::file_name(dir))
    return CommandError("recover.invalid", "not a session folder");
  return std::nullopt;
}

Result large_discard_recovery(CommandContext& c, Sessions& sessions) {
  auto dir = c.args.required<Path>("dir");
  if (!dir) return std::unexpected(dir.error());
  // Tested before anything is claimed or unlinked, because the path comes straight from the
  // command's arguments.
  if (auto refused = refuse_foreign_folder(sessions, *dir)) return std::unexpected(std::move(*refused));
  // Held while the files go, so that no replay starts on them meanwhile.
  auto claim = claim_session_folder(sessions, *dir);
  if (!claim) return std::unexpected(CommandError("recover.invalid", "journal in use"));
  // Only these two names are deleted. A file that is already gone counts as deleted, so a discard
  // that stopped halfway can be repeated. The rmdir afterwards succeeds only on an empty folder
  // and its result is ignored: a folder that holds anything else stays, and the command still
  // succeeds.
  for (const char* name : {"journal.kiv", "added.bin"}) {
    const fs::path file = fs::path(std::string(*dir)) / name;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(core::io_error_to_command_error(errno));
  }
  (void)::rmdir(dir->c_str());
  return null_result();
}

// Replays the journal of one crashed session on request, where large_open does so unasked. The
// order matters: find the folder among the listed sessions, claim it, hold the working copy if
// there is one, replay, register, and only then give the claim up.
Result large_recover(CommandContext& c, Sessions& sessions) {
  auto dir = c.args.required<Path>("dir");
  if (!dir) return std::unexpected(dir.error());
  auto force = c.args.required<bool>("force");
  if (!force) return std::unexpected(force.error());
  return run_job("kiv-code-recover", [&sessions, dir = std::move(*dir), force = *force]() -> Result {
    const auto root = sessions.folder.get();
    if (!root) return std::unexpected(CommandError("io", "no session folder"));
    std::optional<::large::RecoverableSession> entry;
    // The given folder must match one that the root's listing reports; a path that merely exists
    // is answered with "journal not found".
    for (auto& e : ::large::list_recoverable_sessions(*root)) {
      if (base::same_path(e.folder.string(), dir)) {
        entry = std::move(e);
        break;
      }
    }
    if (!entry) return std::unexpected(CommandError("recover.invalid", "journal not found"));
    if (auto refused = refuse_foreign_folder(sessions, dir)) return std::unexpected(std::move(*refused));
    // Two documents writing one journal would ruin it: the folder is held from here on.
    auto claim = claim_session_folder(sessions, entry->folder.string());
    if (!claim) return std::unexpected(CommandError("recover.invalid", "journal in use"));
    const std::string original = entry->header.header.path;
    // A UTF-16 file's journal names its working copy: the new document holds it and writes back.
    std::optional<LargeFileRecord> record;
    {
      std::lock_guard lock(sessions.records_mutex);
      // No match leaves `record` empty, and the document is then treated as a plain file under the
      // path from the journal.
      for (const auto& [other, rec] : sessions.records)
        if (base::same_path(rec.working, original)) record = rec;
    }
    if (record) {
      // `record` is a copy, so this clears the flag for the new document alone; the entry in
      // sessions.records keeps its own.
      record->unsynced = false;
      // The record found belongs to another id, whose closing releases that id's share of the
      // working copy. The new document therefore takes a share of its own, which `hold` gives back
      // if the replay fails.
      hold_working_copy(sessions, *record);
    }
    WorkingCopyHold hold(sessions, record);
    auto outcome = ::large::recover_large_session(original, entry->folder, large_open_environment(sessions), force);
    if (auto* r = std::get_if<::large::Recovered>(&outcome)) {
      const std::uint64_t id = register_large_session(sessions, r->session);
      // As in large_open, the claim ends only once the document is registered.
      claim.reset();
      auto described = describe_large_document(id, record ? record->source : original, *r->session);
      if (!described) return std::unexpected(described.error());
      (*described)["recovered"] = true;
      if (record) {
        (*described)["encoding"] = record->big_endian ? "utf-16be" : "utf-16le";
        (*described)["bom"] = record->bom;
        if (auto now = file_size_and_mtime(record->source)) (*described)["size"] = now->size;
        // From here the record belongs to the new id, and `hold` no longer releases the working
        // copy.
        store_large_file_record(sessions, id, *record);
        hold.keep();
      }
      return *described;
    }
    // The two codes below are the ones open_with_recovery_check puts into `pending`, so a window
    // meets the same reason under the same code on both ways.
    if (std::holds_alternative<::large::OriginalChanged>(outcome))
      return std::unexpected(
          CommandError("recover.originalChanged", "the original file changed after the journal was written"));
    if (auto* bad = std::get_if<::large::InvalidJournal>(&outcome))
      return std::unexpected(CommandError("recover.invalid", "invalid journal: " + bad->reason));
    // The read error is the one outcome left. std::get throws on any other, so a new kind of
    // outcome needs its own branch above.
    return std::unexpected(CommandError::with_text("io", "journal read error: " + std::get<::large::IoError>(outcome).display()));
  });
}

// Closes a document in steps, each under its own lock and no two of these locks held together. An
// unknown id is no error: the links and the record are still looked up and removed, and the reply
// is null.
Result large_close(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto discard = c.args.optional<bool>("discard");
  if (!discard) return std::unexpected(discard.error());
  std::shared_ptr<Document> doc;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.documents.find(*id);
    if (it != sessions.documents.end()) {
      doc = std::move(it->second);
      sessions.documents.erase(it);
    }
  }
  rebalance_large_budgets(sessions);
  if (doc) {
    // Commands that looked the document up earlier may still hold its session. The mark and the
    // two stop flags tell running work to end; nothing here waits for it.
    doc->closed = true;
    {
      std::lock_guard lock(doc->scans_lock);
      if (doc->find_all_stop) doc->find_all_stop->store(true);
      if (doc->find_stop) doc->find_stop->store(true);
    }
    ::large::clear_search(*doc->session);
    // An absent `discard` counts as false, and the session's files are then not touched by this
    // step.
    if (discard->value_or(false)) {
      if (auto r = ::large::close_session_files(*doc->session); !r)
        return std::unexpected(core::io_error_to_command_error(r.error()));
    }
  }
  // Drops this command's reference before the working copy is released below, so that if it is the
  // last one, the session is gone before the file it reads.
  doc.reset();
  {
    std::lock_guard lock(sessions.links_mutex);
    sessions.links.erase(*id);
  }
  std::optional<LargeFileRecord> record;
  {
    std::lock_guard lock(sessions.records_mutex);
    auto it = sessions.records.find(*id);
    if (it != sessions.records.end()) {
      // Moved out under the lock and released after it, so records_mutex is not held during the
      // release.
      record = std::move(it->second);
      sessions.records.erase(it);
    }
  }
  // Another document of the same UTF-16 file may still read the working copy.
  if (record) release_working_copy(sessions, *record);
  return null_result();
}

Result large_status(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  return index_status_json(::large::index_status(**session));
}

}  // namespace

}  // namespace app::large

namespace app {

// The viewport request; unknown members are ignored and the limits applied afterwards.
struct ViewportRequest {
  std::uint64_t first_line = 0;
  std::uint32_t rows = 0;
  std::uint64_t first_col = 0;
  std::uint32_t cols = 0;
  // The optional members get their defaults in large_viewport: 4 for the tab width, 0 for
  // first_row, skip_rows and before. An absent wrap is handed to clamp_wrap as it is.
  std::optional<std::uint32_t> tab_width;
  std::optional<std::uint32_t> wrap;
  std::optional<std::uint64_t> first_row;
  // Signed, as the one member that may be negative.
  std::optional<std::int64_t> skip_rows;
  std::optional<std::uint32_t> before;
};

// A specialization must be declared in a namespace that encloses its template, and before its
// first use, so the code leaves app::large here, ahead of large_viewport.
template <>
struct ArgReader<ViewportRequest> {
  static std::expected<ViewportRequest, std::string> read(const nlohmann::json& v) {
    RecordReader r(v, "ViewportReq");
    ViewportRequest q;
    q.first_line = r.field<std::uint64_t>("firstLine");
    q.rows = r.field<std::uint32_t>("rows");
    q.first_col = r.field<std::uint64_t>("firstCol");
    q.cols = r.field<std::uint32_t>("cols");
    q.tab_width = r.field<std::optional<std::uint32_t>>("tabWidth");
    q.wrap = r.field<std::optional<std::uint32_t>>("wrap");
    q.first_row = r.field<std::optional<std::uint64_t>>("firstRow");
    q.skip_rows = r.field<std::optional<std::int64_t>>("skipRows");
    q.before = r.field<std::optional<std::uint32_t>>("before");
    // The reader keeps the error while the fields are read, so one test after the last field
    // covers them all, and a request with a bad field yields no record.
    if (r.error()) return std::unexpected(*r.error());
    return q;
  }
};

}  // namespace app

namespace app::large {

namespace {

// Runs and highlights travel as bare arrays to keep the reply small per row, so the order of their
// values is part of the format: four values for a run; start, length and offset for a highlight. A
// row without a width sends null.
json row_json(const ::large::ViewportRow& row) {
  json runs = json::array();
  for (const auto& r : row.runs) runs.push_back({r[0], r[1], r[2], r[3]});
  json highlights = json::array();
  for (const auto& h : row.highlights) highlights.push_back({h.start, h.length, h.offset});
  return json{{"line", row.line},
              {"row", row.row},
              {"start", row.start},
              {"text", row.text},
              {"textStart", row.text_start},
              {"startCol", row.start_col},
              {"runs", std::move(runs)},
              {"firstCol", row.first_col},
              {"width", row.width ? json(*row.width) : json(nullptr)},
              {"byteLen", row.byte_len},
              {"moreLeft", row.more_left},
              {"moreRight", row.more_right},
              {"wide", row.wide},
              {"highlights", std::move(highlights)}};
}

Result large_viewport(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto req = c.args.required<ViewportRequest>("req");
  if (!req) return std::unexpected(req.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  ::large::ViewportReq r;
  r.first_line = req->first_line;
  // A value past a limit is cut down, not refused: 800 rows become 500, and a skip of -25000
  // becomes -10000. This bounds the work and the size of one reply, whatever the window asks for.
  r.rows = std::min<std::uint32_t>(req->rows, 500);
  r.first_col = req->first_col;
  r.cols = std::min<std::uint32_t>(req->cols, 2000);
  r.tab_width = clamp_tab_width(req->tab_width.value_or(4));
  r.wrap = clamp_wrap(req->wrap);
  r.first_row = req->first_row.value_or(0);
  r.skip_rows = std::clamp<std::int64_t>(req->skip_rows.value_or(0), -10000, 10000);
  r.before = std::min<std::uint32_t>(req->before.value_or(0), 500);
  auto reply = ::large::render_viewport(**session, r);
  if (!reply) return std::unexpected(core::io_error_to_command_error(reply.error()));
  json lines = json::array();
  for (const auto& row : reply->lines) lines.push_back(row_json(row));
  // The status is the one the render returned. Asking for it again could report an index that has
  // moved on since these rows were made.
  return json{{"lines", std::move(lines)}, {"top", reply->top}, {"status", index_status_json(reply->status)}};
}

Result large_set_encoding(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto name = c.args.required<std::string>("encoding");
  if (!name) return std::unexpected(name.error());
  // The name is tested before the document is looked up, so an unknown encoding is reported even
  // when the id is unknown too.
  auto encoding = ::large::encoding_from_wire_name(*name);
  if (!encoding) return std::unexpected(CommandError("io", "unknown encoding " + *name));
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  ::large::set_document_encoding(**session, *encoding);
  return null_result();
}

Result large_set_budget(CommandContext& c, Sessions& sessions) {
  auto mb = c.args.required<std::uint64_t>("mb");
  if (!mb) return std::unexpected(mb.error());
  // 8 becomes 32, stored as 33554432 bytes. Clamping before the multiplication also keeps a huge
  // argument from overflowing 64 bits: the largest product is 17179869184.
  std::uint64_t clamped = std::clamp<std::uint64_t>(*mb, 32, 16384);
  sessions.budget = clamped * 1048576;
  // Without this, documents already open would keep the shares worked out from the old budget.
  rebalance_large_budgets(sessions);
  return null_result();
}

// Holds sessions.mutex over the whole list and takes each session's edit_lock inside it. Code that
// holds an edit_lock must therefore not wait for sessions.mutex, or the two could block each
// other.
Result large_memory(Sessions& sessions) {
  std::lock_guard lock(sessions.mutex);
  json files = json::array();
  for (const auto& [id, doc] : sessions.documents) {
    auto& s = *doc->session;
    std::uint64_t in_use = 0;
    {
      std::lock_guard edit(s.edit_lock);
      // A session without an edit state reports 0. Otherwise `inUse` counts the tail of the added
      // text alone, not the index or other memory of the document.
      if (s.edit) in_use = s.edit->parts.added->read()->tail.size();
    }
    files.push_back({{"id", id},
                     {"path", s.path ? base::path_to_utf8_lossy(fs::path(*s.path)) : std::string()},
                     {"inUse", in_use},
                     {"budget", doc->share.load()}});
  }
  return json{{"budget", sessions.effective_budget()}, {"files", std::move(files)}};
}

}  // namespace

std::vector<Command> document_commands(Sessions& sessions) {
  // Binds the registry to a handler, so the table can store it. large_memory reads no arguments
  // and so gets a lambda of its own.
  auto with = [&sessions](Result (*f)(CommandContext&, Sessions&)) { return with_sessions(sessions, f); };
  // large_open and large_recover may convert or replay a whole file, so they name the Blocking
  // pool; the other asynchronous commands keep the default.
  return {
      {"large_set_budget", CommandKind::Sync, with(large_set_budget)},
      {"large_memory", CommandKind::Sync, [&sessions](CommandContext&) { return large_memory(sessions); }},
      {"large_open", CommandKind::Async, with(large_open), WorkPool::Blocking},
      {"large_status", CommandKind::Async, with(large_status)},
      {"large_viewport", CommandKind::Async, with(large_viewport)},
      {"large_close", CommandKind::Async, with(large_close)},
      {"large_set_encoding", CommandKind::Async, with(large_set_encoding)},
      {"large_recover", CommandKind::Async, with(large_recover), WorkPool::Blocking},
      {"large_discard_recovery", CommandKind::Async, with(large_discard_recovery)},
  };
}

}  // namespace app::large
