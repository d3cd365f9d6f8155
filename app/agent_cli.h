// Command-line coding agents run as children of the editor.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace app::agent_cli {

struct Agent {
  std::mutex mutex;
  pid_t pid = -1;               // its own process, leader of its process group
  std::optional<int> stdin_fd;  // write end of its input, empty once closed
  bool reaped = false;
};

class Clis {
 public:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Agent>> by_id;

  // At exit: closes each agent's input and kills its process group.
  void stop_all();
};

class CodexFollow {
 public:
  std::mutex mutex;
};

}  // namespace app::agent_cli
