#include "app/agent_cli.h"

#include <signal.h>
#include <unistd.h>

namespace app::agent_cli {

void Clis::stop_all() {
  std::lock_guard table(mutex);
  for (auto& [id, agent] : by_id) {
    std::lock_guard record(agent->mutex);
    if (agent->stdin_fd) {
      ::close(*agent->stdin_fd);
      agent->stdin_fd.reset();
    }
    // The whole group, so helpers the agent started do not outlive the editor.
    if (!agent->reaped && agent->pid > 0) {
      ::kill(-agent->pid, SIGKILL);
      ::kill(agent->pid, SIGKILL);
    }
  }
  by_id.clear();
}

}  // namespace app::agent_cli
