/*
 * Serves the commands that keep window sessions, unsaved buffers and undo histories on disk. A
 * buffer has its own folder with numbered snapshots, a journal for a snapshot and a
 * "history.json"; session files name the buffers their windows use. Buffer commands mostly run
 * through in_buffer, which holds that folder's lock, and successful writes are noted in the shared
 * HotExit under the calling window. The cleanup at the end combines those notes with the session
 * files to decide which folders may go. A snapshot has to exist before journal entries can be
 * appended.
 */
#include "app/hot_exit/commands.h"

#include <system_error>

#include "app/hot_exit/store.h"
#include "app/lib/private_files.h"
#include "app/text/wire.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace app::hot_exit {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

Result fail(CommandError e) { return std::unexpected(std::move(e)); }

// The label of the calling window, as the buffer writers are remembered.
const std::string& caller(const CommandContext& c) { return c.call.window; }

// The text of a file, none when it does not exist.
StoreResult<std::optional<std::string>> read_optional_text(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // Only a missing file counts as none; a file that exists but cannot be read stays an error, so
  // callers do not take it for an empty state.
  if (text.error().is_os(ENOENT)) return std::optional<std::string>();
  return std::unexpected(core::io_error_to_command_error(text.error()));
}

// The body and the buffer id of a raw-body command, or their JSON form {text, x-buffer}.
std::expected<text::TextRequestParts, CommandError> raw_parts(const CommandContext& c) {
  const framework::Call& call = c.call;
  // A missing content type is treated as JSON. Any other type means that the body is the text
  // itself and the buffer id travels in the header.
  if (call.content_type.empty() || call.content_type.starts_with("application/json"))
    return text::request_text_bytes_json(c.args.payload(), text::kBufferHeader);
  const auto header = call.headers.find(std::string(text::kBufferHeader));
  return text::request_text_bytes(
      call.body, header == call.headers.end() ? std::nullopt : std::optional<std::string_view>(header->second),
      text::kBufferHeader, false);
}

// Invalid UTF-8 inside strings is replaced, where the default handler would throw in the middle of
// a write.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Result session_read(HotExit& state, CommandContext& c) {
  auto window = c.args.optional<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto path = session_file(state, *window);
  if (!path) return fail(path.error());
  auto text = read_optional_text(*path);
  if (!text) return fail(text.error());
  if (!*text) return null_result();
  // With exceptions off, broken text gives a discarded value. Valid JSON that is not an object,
  // such as "[1]", is treated as damaged as well.
  auto value = ordered::parse(**text, nullptr, false);
  if (!value.is_discarded() && value.is_object()) return value;
  // Set aside, so the window starts empty and the next write makes a fresh file.
  fs::path aside = *path;
  // "session.json" becomes "session.damaged.json" in the same folder. A failed rename is ignored
  // and the window still gets null.
  aside.replace_extension("damaged.json");
  std::error_code ec;
  fs::rename(*path, aside, ec);
  return null_result();
}

Result session_write(HotExit& state, CommandContext& c) {
  auto session = c.args.required<json>("session");
  if (!session) return std::unexpected(session.error());
  auto window = c.args.optional<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto path = session_file(state, *window);
  if (!path) return fail(path.error());
  // One lock covers the session files of all windows, so session writes run one after another.
  std::lock_guard lock(state.write_lock);
  if (auto r = write_through_temp(*path, compact(*session)); !r) return fail(r.error());
  return null_result();
}

// Runs `f` on the folder of the buffer `id` while no other call touches that folder.
template <typename F>
Result in_buffer(HotExit& state, std::string_view id, F&& f) {
  // The id is turned into a folder before any lock is taken, so an id that is refused never
  // reaches `f`.
  auto folder = buffer_folder(state, id);
  if (!folder) return fail(folder.error());
  // `lock` is declared before `guard` and so destroyed after it: the mutex is released while its
  // handle still exists.
  auto lock = state.lock_for(folder->string());
  std::lock_guard guard(*lock);
  return f(*folder);
}

Result buffer_snapshot(HotExit& state, CommandContext& c) {
  auto parts = raw_parts(c);
  if (!parts) return fail(parts.error());
  return in_buffer(state, parts->header, [&](const fs::path& folder) -> Result {
    if (auto r = take_snapshot(folder, parts->text); !r) return fail(r.error());
    // Noted only after the snapshot is written, and still under the folder's lock. Until a session
    // file names this buffer, the note is what keeps another window's cleanup from removing it.
    state.note_written(parts->header, caller(c));
    return null_result();
  });
}

Result buffer_append(HotExit& state, CommandContext& c) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto entries = c.args.required<std::vector<std::string>>("entries");
  if (!entries) return std::unexpected(entries.error());
  return in_buffer(state, *id, [&](const fs::path& folder) -> Result {
    // Entries belong to the newest snapshot's journal. Without a snapshot there is no text they
    // could apply to, so the call fails and writes nothing.
    auto latest = latest_snapshot_number(folder);
    if (!latest) return fail(CommandError("buffer.noSnapshot", "the buffer has no snapshot"));
    if (auto r = append_journal(folder, *latest, *entries); !r) return fail(r.error());
    state.note_written(*id, caller(c));
    return null_result();
  });
}

Result buffer_read(HotExit& state, CommandContext& c) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return in_buffer(state, *id, [&](const fs::path& folder) -> Result {
    auto latest = latest_snapshot_number(folder);
    // Null means that the buffer has no snapshot, which is different from a snapshot without
    // edits: that one answers with an empty "journal" array.
    if (!latest) return null_result();
    auto snapshot = read_utf8_file(snapshot_path(folder, *latest));
    if (!snapshot) return fail(core::io_error_to_command_error(snapshot.error()));
    // Uses the same number as the snapshot, so entries made for an older snapshot are not mixed
    // in. A journal that does not exist yet is no failure.
    auto journal = read_optional_text(journal_path(folder, *latest));
    if (!journal) return fail(journal.error());
    ordered out;
    out["snapshot"] = std::move(*snapshot);
    out["journal"] = ordered::array();
    if (*journal)
      for (auto& entry : journal_entries(**journal)) out["journal"].push_back(std::move(entry));
    return out;
  });
}

// Removes a buffer folder; a link in its place goes itself, an absent one is no failure.
StoreResult<void> remove_folder(const fs::path& folder) {
  std::error_code ec;
  // Looks at the entry itself without following a link. An absent folder may show up as a
  // not_found type with or without an error code, and both count as already removed.
  const auto status = fs::symlink_status(folder, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(core::io_error_to_command_error(ec));
  }
  // A regular file or other entry in the folder's place is refused and left alone.
  if (status.type() != fs::file_type::directory && status.type() != fs::file_type::symlink)
    return std::unexpected(core::io_error_to_command_error(ENOTDIR));
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(core::io_error_to_command_error(ec));
  return {};
}

Result buffer_remove(HotExit& state, CommandContext& c) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  return in_buffer(state, *id, [&](const fs::path& folder) -> Result {
    if (auto r = remove_folder(folder); !r) return fail(r.error());
    // Reached only when the removal succeeded; after a failure the note of the writer stays.
    state.note_removed(*id);
    return null_result();
  });
}

Result undo_write(HotExit& state, CommandContext& c) {
  auto parts = raw_parts(c);
  if (!parts) return fail(parts.error());
  return in_buffer(state, parts->header, [&](const fs::path& folder) -> Result {
    // Replaces the whole undo history each time; unlike the journal, it is not tied to a snapshot
    // number.
    if (auto r = write_through_temp(folder / "history.json", parts->text); !r) return fail(r.error());
    state.note_written(parts->header, caller(c));
    return null_result();
  });
}

Result undo_read(HotExit& state, CommandContext& c) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto folder = buffer_folder(state, *id);
  if (!folder) return fail(folder.error());
  auto text = read_optional_text(*folder / "history.json");
  if (!text) return fail(text.error());
  if (!*text) return null_result();
  // The stored text is returned as one JSON string and is not parsed here, unlike a session.
  return ordered(std::move(**text));
}

// The buffer ids that the session files other than `own` name.
std::set<std::string> referenced_elsewhere(const fs::path& root, const fs::path& own) {
  // The session file directly under the root is checked along with those in "sessions". If that
  // folder is missing, only the first candidate remains.
  std::vector<fs::path> candidates{root / "session.json"};
  std::error_code ec;
  for (fs::directory_iterator it(root / "sessions", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    candidates.push_back(it->path());
  std::vector<std::string> refs;
  for (const auto& candidate : candidates) {
    // The caller's file is left out because it may still name buffers that the window has since
    // dropped; `ids` speaks for the caller instead. The paths are compared as written, not as
    // files on disk.
    if (candidate == own) continue;
    auto text = read_utf8_file(candidate);
    if (!text) continue;
    auto value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) continue;
    collect_buffer_refs(value, refs);
  }
  return {refs.begin(), refs.end()};
}

// Removes the buffer folders that nobody claims and answers how many went. A folder stays when its
// name is in `ids`, in another session file or among the buffers written by other windows. For
// example, with folders a, b and c, `ids` holding a and another session naming b, only c is
// removed and the answer is 1.
Result buffers_keep_only(HotExit& state, CommandContext& c) {
  auto ids = c.args.required<std::vector<std::string>>("ids");
  if (!ids) return std::unexpected(ids.error());
  auto window = c.args.optional<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto root = root_of(state);
  if (!root) return fail(root.error());
  std::error_code ec;
  fs::directory_iterator listing(*root / "buffers", ec);
  // Without a listable "buffers" folder there is nothing to remove, so the answer is 0 before the
  // window key is even checked.
  if (ec) return ordered(0);
  // A key that names no session file cannot tell its own file: nothing is removed then.
  auto own = session_file(state, *window);
  if (!own) return fail(own.error());
  std::set<std::string> keep(ids->begin(), ids->end());
  keep.merge(referenced_elsewhere(*root, *own));
  // Buffers that other windows wrote since this process started, which their session files
  // may not name yet.
  keep.merge(state.written_by_others(caller(c)));
  std::uint32_t removed = 0;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    const fs::path entry = listing->path();
    const std::string name = base::utf8_lossy(entry.filename().native());
    if (keep.contains(name)) continue;
    // Takes the lock of this one folder for the length of one pass, so buffers elsewhere in the
    // listing stay usable meanwhile.
    auto lock = state.lock_for(entry.string());
    std::lock_guard guard(*lock);
    std::error_code kind_ec;
    const auto type = fs::symlink_status(entry, kind_ec).type();
    // Stray files are skipped and not counted. For a link, remove_all deletes the link itself and
    // not the folder it points to.
    if (kind_ec || (type != fs::file_type::directory && type != fs::file_type::symlink)) continue;
    std::error_code remove_ec;
    fs::remove_all(entry, remove_ec);
    // A folder that could not be removed completely is not counted and keeps its note; the loop
    // goes on with the next one.
    if (remove_ec) continue;
    state.note_removed(name);
    ++removed;
  }
  return ordered(removed);
}

}  // namespace

std::vector<Command> commands(HotExit& state) {
  // The inner lambda copies the function pointer and refers to `state` itself, not to the local
  // `bind`. The table may therefore outlive this call, but not `state`.
  auto bind = [&state](Result (*fn)(HotExit&, CommandContext&)) {
    return [&state, fn](CommandContext& c) { return fn(state, c); };
  };
  return {
      {"session_read", CommandKind::Async, bind(session_read)},
      {"session_write", CommandKind::Async, bind(session_write)},
      {"buffer_snapshot", CommandKind::Async, bind(buffer_snapshot)},
      {"buffer_append", CommandKind::Async, bind(buffer_append)},
      {"buffer_read", CommandKind::Async, bind(buffer_read)},
      {"buffer_remove", CommandKind::Async, bind(buffer_remove)},
      {"undo_write", CommandKind::Async, bind(undo_write)},
      {"undo_read", CommandKind::Async, bind(undo_read)},
      {"buffers_keep_only", CommandKind::Async, bind(buffers_keep_only)},
  };
}

}  // namespace app::hot_exit
