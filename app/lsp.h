// Running language servers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace app::lsp {

class ServerHandle {
 public:
  // Closes its input, kills its process group and waits for it.
  virtual ~ServerHandle() = default;
};

class Servers {
 public:
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<ServerHandle>> by_id;

  // At exit: takes every server out, then stops each after the lock is released.
  void stop_all();
};

}  // namespace app::lsp
