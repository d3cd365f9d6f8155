/*
 * Looks one level below a root for folders whose journal header can be read, passing over every
 * other entry without an error.
 */
#include "large/session/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "large/io.h"

namespace large {

std::vector<RecoverableSession> list_recoverable_sessions(const std::filesystem::path& root) {
  std::vector<RecoverableSession> out;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const std::filesystem::path folder = root / e->d_name;
    const std::filesystem::path journal = folder / kJournalFileName;
    struct stat st {};
    // Tested before opening, because opening a FIFO for reading would block the listing until a
    // writer appeared.
    if (::stat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    auto header = read_journal_header(fd.get());
    if (!header) continue;
    out.push_back({folder, std::move(*header)});
  }
  ::closedir(dir);
  return out;
}

}  // namespace large
