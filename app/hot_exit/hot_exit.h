// The hot-exit state: the root of every window's session, buffers and undo histories, the
// lock of session writes, one lock per store file (or buffer folder), and which window wrote
// which buffer while this process runs. The store's layout is store.h.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/lib/set_once.h"

namespace app::hot_exit {

class HotExit {
 public:
  SetOnce<std::string> folder;  // the hot-exit root ("Session" in the data folder)
  std::mutex write_lock;        // held by session writes only

  // The lock of one store file or buffer folder, by its path: two windows writing one file
  // never mix their bytes in the shared temporary sibling.
  std::shared_ptr<std::mutex> lock_for(const std::string& path);

  // Buffer ids written through the commands, by the window that wrote them, until removed.
  void note_written(const std::string& id, const std::string& window);
  void note_removed(const std::string& id);
  // The ids that windows other than `window` wrote and still keep.
  std::set<std::string> written_by_others(const std::string& window) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
  std::map<std::string, std::string> writers_;  // buffer id -> window label
};

}  // namespace app::hot_exit
