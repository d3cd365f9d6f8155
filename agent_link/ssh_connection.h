// The agent's needs met by a live SSH connection: exec channels served on the connection's
// loop, ssh_exec within a time limit, the home folder recorded at connection and the SFTP
// calls on the connection's own client.
#pragma once

#include <memory>
#include <string>

#include "agent_link/connection.h"
#include "core/ssh/connection.h"
#include "core/ssh/sftp/session.h"

namespace core::ssh {

// Output a channel holds for its reader before the loop stops reading it (the SSH window
// then closes, so a slow reader holds the agent back instead of memory growing).
inline constexpr size_t kAgentChannelBacklog = 4u << 20;

std::shared_ptr<AgentConnection> make_ssh_agent_connection(std::shared_ptr<Connection> connection,
                                                           std::shared_ptr<sftp::Sftp> sftp, std::string home);

}  // namespace core::ssh
