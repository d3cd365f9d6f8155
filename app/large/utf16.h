// UTF-16 files as large documents: the UTF-8 working copy the engine edits, named from the
// file's exact path in the "utf16" folder beside the session root and reused while its stamp
// says the file is unchanged; and the write-back of a saved working copy into the UTF-16
// file, through the file a link names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/large/sessions.h"
#include "large/io.h"

namespace app::large {

// Size and modification time in nanoseconds of the file (links followed); none when its status
// cannot be read or its time lies before 1970.
struct SourceStamp {
  std::uint64_t size = 0;
  unsigned __int128 mtime = 0;
  bool operator==(const SourceStamp&) const = default;
};
std::optional<SourceStamp> file_size_and_mtime(const std::filesystem::path& path);

// "utf16" in the session root's parent folder (the root itself when it has none).
std::filesystem::path working_copy_folder(const std::string& session_root);
// 16 lower-case hexadecimal digits of the FNV-1a hash of the exact path text.
std::string working_copy_stem(std::string_view source);

// Writes the stamp file: {"mtime", "size", "source"} with two spaces of indentation.
::large::IoResult<void> source_stamp_json(const std::filesystem::path& stamp, const std::string& source,
                                          std::uint64_t size, unsigned __int128 mtime);

// The working copy `index` of a source with that stem: "N.txt" first, then "N-1.txt",
// "N-2.txt", … for the documents that need a copy of their own while an older one is held.
std::filesystem::path working_copy_path(const std::filesystem::path& folder, const std::string& stem, unsigned index);

// Whether a document still reads the working copy at that path.
using WorkingCopyHeld = std::function<bool(const std::filesystem::path&)>;

// The working copy of `source` (its absolute path text): the first one whose stamp file says
// it was made from the file as it is now is reused; else the file is converted afresh through
// a private temporary into the first one no document holds. One that a document holds is
// never converted again under it.
::large::IoResult<LargeFileRecord> make_utf16_working_copy(const std::string& source, const std::filesystem::path& folder,
                                                           bool big_endian, bool bom, const WorkingCopyHeld& held = {});

// The working copy of `source` made or reused for one more document, which holds it until
// `release_working_copy`; made under the working-copy lock, so that no close removes it and
// no other open converts it meanwhile.
::large::IoResult<LargeFileRecord> acquire_utf16_working_copy(Sessions& sessions, const std::string& source,
                                                              const std::filesystem::path& folder, bool big_endian,
                                                              bool bom);
// One more document holds the working copy of `record` (a recovery continuing its journal).
void hold_working_copy(Sessions& sessions, const LargeFileRecord& record);
// A holder lets the working copy go. The last one removes it and its stamp, unless some
// holder's last save never reached the UTF-16 file or an unsaved journal of the working copy
// is left under the session root.
void release_working_copy(Sessions& sessions, const LargeFileRecord& record);

// The working copy that a document being opened holds: let go when dropped, unless the
// document was registered with its record.
class WorkingCopyHold {
 public:
  WorkingCopyHold(Sessions& sessions, const std::optional<LargeFileRecord>& record) : sessions_(sessions), record_(record) {}
  ~WorkingCopyHold() {
    if (record_ && !kept_) release_working_copy(sessions_, *record_);
  }
  WorkingCopyHold(const WorkingCopyHold&) = delete;
  WorkingCopyHold& operator=(const WorkingCopyHold&) = delete;
  void keep() { kept_ = true; }

 private:
  Sessions& sessions_;
  const std::optional<LargeFileRecord>& record_;  // the opener's, which outlives the hold
  bool kept_ = false;
};

// The file a path names: a symbolic link (or a chain of them) followed to its end, even when
// that end does not exist; the path itself otherwise.
std::filesystem::path resolve_link_target(const std::filesystem::path& path);

// Before a save of document `id`: a UTF-16 file whose time changed while its text stayed
// (touched, or written again as it was) is taken as the record last saw it, so the save can
// write it back; the file, converted, is compared with the working copy it was made from or
// last written from. A record whose last save never reached the file is left alone.
void refresh_touched_stamp(Sessions& sessions, std::uint64_t id);

// Writes the saved working copy back into the UTF-16 file when that is as the record last saw
// it ("save.changedOutside" otherwise), and stores the record, synced or not, under `id`.
std::expected<void, CommandError> save_back_utf16(LargeFileRecord record, Sessions& sessions, std::uint64_t id);

}  // namespace app::large
