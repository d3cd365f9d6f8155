// The commands that write a large document: the save (plain, or converting to UTF-8), its
// progress and cancel, replace-all in one saving pass, and the save of a byte range into
// another file. A saved document is reopened on the written file with the line index built
// while writing, the edits made meanwhile are replayed onto it, and it takes the old
// session's place under the same id.
#include "app/large/save_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/large/frame.h"
#include "app/large/utf16.h"
#include "base/durable_write.h"
#include "base/io.h"
#include "large/edit/edit_batch.h"
#include "large/encoding/utf16.h"
#include "large/search/replace.h"
#include "large/session/open.h"
#include "large/session/status.h"
#include "large/session/whole_save.h"

namespace fs = std::filesystem;

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

::large::SaveFigures figures_of(SaveProgress& p) { return {&p.written, &p.total, &p.cancel}; }

// What a whole-document save left: the session on the saved file, and a failure that came
// after the file was installed, which is reported once the new session is in place.
struct Reopened {
  std::shared_ptr<::large::LargeSession> session;
  std::optional<CommandError> late;
};

// The document over a file that was saved but cannot be opened again is closed: its pieces
// point into bytes the save replaced, and a later save from it could write mixed text.
CommandError close_unreopened(Sessions& sessions, std::uint64_t id, const std::string& path, const std::string& why) {
  drop_large_document(sessions, id);
  std::optional<LargeFileRecord> record;
  {
    std::lock_guard lock(sessions.records_mutex);
    if (auto it = sessions.records.find(id); it != sessions.records.end()) {
      record = std::move(it->second);
      sessions.records.erase(it);
    }
  }
  // The working copy holds the saved text, which never reached the UTF-16 file.
  if (record) {
    record->unsynced = true;
    release_working_copy(sessions, *record);
  }
  const std::string text = "saved " + path + ", but could not open it again: " + why;
  return CommandError("doc.open", text, text);
}

// Opens the saved file with the index built while writing, replays the edits made meanwhile
// and points the old session to the new one, all under the old session's edit lock so that
// no edit reaches the old session in between. A failed open closes the document.
std::expected<Reopened, CommandError> take_over(Sessions& sessions, std::uint64_t id, ::large::LargeSession& old,
                                                ::large::SavedDocument saved, bool converted) {
  Reopened out;
  if (saved.after_install) out.late = core::save_error_to_command_error(*saved.after_install);
  const auto env = large_open_environment(sessions);
  auto opened = sessions.reopen_saved ? sessions.reopen_saved(*old.path, std::move(saved.index), env)
                                      : ::large::open_large_document(*old.path, std::nullopt, std::move(saved.index), env);
  if (!opened) {
    // No edit may land in the old session any more: it no longer matches its file.
    {
      std::lock_guard lock(old.edit_lock);
      old.edits_frozen = true;
      (void)::large::take_pending_edits(old);
    }
    return std::unexpected(close_unreopened(sessions, id, *old.path, opened.error().display()));
  }
  out.session = std::move(*opened);
  if (!converted) ::large::set_document_encoding(*out.session, ::large::document_encoding(old));
  std::lock_guard lock(old.edit_lock);
  for (auto& edit : ::large::take_pending_edits(old)) {
    auto applied = ::large::apply_edit_batch(*out.session, {std::move(edit.edit)}, edit.joins_previous);
    if (!applied) {
      if (!out.late) out.late = edit_error_to_command_error(applied.error());
      break;
    }
  }
  old.set_successor(out.session);
  return out;
}

// After the registration is gone: the new session under the id, then the UTF-16 write-back.
Result finish_swap(Sessions& sessions, std::uint64_t id, Reopened reopened, json reply) {
  replace_large_session(sessions, id, reopened.session);
  if (auto record = clone_large_file_record(sessions, id)) {
    if (auto back = save_back_utf16(std::move(*record), sessions, id); !back) return std::unexpected(back.error());
  }
  if (reopened.late) return std::unexpected(std::move(*reopened.late));
  return reply;
}

// The agent's job on the blocking pool; the registration is gone when it answers.
Result run_remote_job(Sessions& sessions, AgentSaveJob job, AgentSaveRunner runner, bool answer_count) {
  return run_job("kiv-code-save", [&sessions, job = std::move(job), runner = std::move(runner),
                                        answer_count]() mutable -> Result {
    const std::uint64_t id = job.id;
    auto progress = job.progress;
    auto count = runner(std::move(job));
    progress->finished = true;
    remove_running_save(sessions, id);
    if (!count) return std::unexpected(count.error());
    return answer_count ? json(*count) : json(true);
  });
}

Result large_save(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto utf8 = c.args.optional<bool>("utf8");
  if (!utf8) return std::unexpected(utf8.error());
  const bool to_utf8 = utf8->value_or(false);
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  auto progress = register_running_save(sessions, *id, false);
  if (!progress) return std::unexpected(progress.error());
  if (auto link = clone_remote_link(sessions, *id)) {
    auto runner = sessions.agent_saves.get();
    if (to_utf8 || !runner) {
      remove_running_save(sessions, *id);
      if (to_utf8) return std::unexpected(CommandError("encoding.convertRemote", "a file of a server is not converted here"));
      return std::unexpected(CommandError("ssh.offline", "not connected: " + link->connection));
    }
    return run_remote_job(sessions, AgentSaveJob{*id, std::move(*link), std::nullopt, std::move(*session), *progress},
                          std::move(*runner), false);
  }
  // Edits go on during a plain save: its log carries every kind of edit to the saved session.
  (*progress)->edits_allowed = !to_utf8;
  return run_job("kiv-code-save", [&sessions, id = *id, session = std::move(*session), progress = *progress,
                                        to_utf8]() -> Result {
    const bool converted = to_utf8 && ::large::document_encoding(*session) != ::large::DocumentEncoding::Utf8;
    refresh_touched_stamp(sessions, id);
    ::large::WholeSaveOptions options;
    options.collect_pending = !converted;
    options.to_utf8 = converted;
    auto saved = ::large::save_whole_document(*session, options, figures_of(*progress));
    std::optional<std::expected<Reopened, CommandError>> reopened;
    if (saved && *saved) reopened = take_over(sessions, id, *session, std::move(**saved), converted);
    progress->finished = true;
    remove_running_save(sessions, id);
    if (!saved) return std::unexpected(core::save_error_to_command_error(saved.error()));
    if (!*saved) {
      // Nothing to write; a write-back that failed before is still due.
      auto record = clone_large_file_record(sessions, id);
      if (!record || !record->unsynced) return json(false);
      if (auto back = save_back_utf16(std::move(*record), sessions, id); !back) return std::unexpected(back.error());
      return json(true);
    }
    if (!*reopened) return std::unexpected((*reopened).error());
    return finish_swap(sessions, id, std::move(**reopened), json(true));
  });
}

Result large_save_progress(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(sessions.saves_mutex);
  auto it = sessions.saves.find(*id);
  if (it == sessions.saves.end()) return null_result();
  return json{{"written", it->second->written.load()}, {"total", it->second->total.load()}};
}

Result large_save_cancel(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(sessions.saves_mutex);
  if (auto it = sessions.saves.find(*id); it != sessions.saves.end()) it->second->cancel = true;
  return null_result();
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result large_replace_all(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto query = c.args.required<::large::QueryDto>("query");
  if (!query) return std::unexpected(query.error());
  auto replacement = c.args.required<std::string>("replacement");
  if (!replacement) return std::unexpected(replacement.error());
  // Find in files' Replace all: the matches it listed, each line by itself.
  auto by_lines = c.args.optional<bool>("lines");
  if (!by_lines) return std::unexpected(by_lines.error());
  const auto rule = by_lines->value_or(false) ? ::large::QueryRule::Lines : ::large::QueryRule::Document;
  if (auto link = clone_remote_link(sessions, *id); link && !link->agent)
    return std::unexpected(CommandError("large.remoteReplaceAll", "replace all needs the agent on the server"));
  // The agent on the server knows the large-file view's rules only.
  if (rule == ::large::QueryRule::Lines && clone_remote_link(sessions, *id))
    return std::unexpected(CommandError("large.remoteReplaceInFiles",
                                        "replace in files does not change a huge file of a server"));
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  auto progress = register_running_save(sessions, *id, false);
  if (!progress) return std::unexpected(progress.error());
  if (auto link = clone_remote_link(sessions, *id)) {
    auto runner = sessions.agent_saves.get();
    if (!runner) {
      remove_running_save(sessions, *id);
      return std::unexpected(CommandError("ssh.offline", "not connected: " + link->connection));
    }
    return run_remote_job(sessions,
                          AgentSaveJob{*id, std::move(*link), ::large::wire::Replace{std::move(*query), std::move(*replacement)},
                                       std::move(*session), *progress},
                          std::move(*runner), true);
  }
  return run_job("kiv-code-replace", [&sessions, id = *id, session = std::move(*session), progress = *progress,
                                           query = std::move(*query), replacement = std::move(*replacement),
                                           rule]() -> Result {
    auto fail = [&](CommandError e) -> Result {
      progress->finished = true;
      remove_running_save(sessions, id);
      return std::unexpected(std::move(e));
    };
    if (::large::document_encoding(*session) != ::large::DocumentEncoding::Utf8 &&
        (!ascii(query.pattern) || !ascii(replacement)))
      return fail(CommandError::with_text("io", "replace all needs UTF-8, or ASCII text in this encoding"));
    auto compiled = ::large::compile_search_query(query, ::large::kRegexOverlap, ::large::kMaxProgramBytes, rule);
    if (!compiled) return fail(CommandError::with_text("io", compiled.error().display()));
    auto state = ::large::new_replace_state(
        *compiled, std::span(reinterpret_cast<const std::uint8_t*>(replacement.data()), replacement.size()), query.regex,
        compiled->overlap);
    refresh_touched_stamp(sessions, id);
    ::large::WholeSaveOptions options;
    options.collect_pending = false;
    options.replace = &state;
    auto saved = ::large::save_whole_document(*session, options, figures_of(*progress));
    if (!saved) return fail(core::save_error_to_command_error(saved.error()));
    auto reopened = take_over(sessions, id, *session, std::move(**saved), false);
    progress->finished = true;
    remove_running_save(sessions, id);
    if (!reopened) return std::unexpected(reopened.error());
    return finish_swap(sessions, id, std::move(*reopened), json(state.count));
  });
}

Result large_save_range(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto start = c.args.required<std::uint64_t>("start");
  if (!start) return std::unexpected(start.error());
  auto end = c.args.required<std::uint64_t>("end");
  if (!end) return std::unexpected(end.error());
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  auto progress = register_running_save(sessions, *id, false);
  if (!progress) return std::unexpected(progress.error());
  // The range of a UTF-16 file's working copy goes out in that file's own form.
  std::optional<::large::Utf16Output> utf16;
  if (auto record = clone_large_file_record(sessions, *id))
    utf16 = ::large::Utf16Output{record->big_endian, record->bom, record->source};
  return run_job("kiv-code-range", [&sessions, id = *id, session = std::move(*session), progress = *progress, start = *start,
                  end = *end, target = fs::path(std::string(*path)), utf16]() -> Result {
    auto written = ::large::write_range_to_file(*session, start, end, target, figures_of(*progress), utf16);
    progress->finished = true;
    remove_running_save(sessions, id);
    if (!written) return std::unexpected(core::save_error_to_command_error(written.error()));
    return null_result();
  });
}

}  // namespace

std::vector<Command> save_commands(Sessions& sessions) {
  auto with = [&sessions](Result (*f)(CommandContext&, Sessions&)) { return with_sessions(sessions, f); };
  return {
      {"large_save", CommandKind::Async, with(large_save), WorkPool::Blocking},
      {"large_save_progress", CommandKind::Async, with(large_save_progress)},
      {"large_save_cancel", CommandKind::Async, with(large_save_cancel)},
      {"large_replace_all", CommandKind::Async, with(large_replace_all), WorkPool::Blocking},
      {"large_save_range", CommandKind::Async, with(large_save_range), WorkPool::Blocking},
  };
}

}  // namespace app::large
