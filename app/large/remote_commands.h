// Documents of a server: the open over SFTP (with the agent's operations when the agent
// agrees about the file), the record kept beside the document, and the command that opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"
#include "large/index/index.h"
#include "large/remote/agent_operations.h"

namespace app::ssh {
class Ssh;
}  // namespace app::ssh

namespace core::ssh {
struct AgentError;
}  // namespace core::ssh

namespace app::large {

// The index settings of a document of a server opened afresh.
inline constexpr ::large::IndexConfig kRemoteIndexConfig{1024, 1'048'576, 1'048'576, 16'777'216, 65'536};

struct RemoteOpenLimits {
  // How long the agent may take to say how it sees the file before the document opens
  // without it.
  std::chrono::milliseconds stat = std::chrono::seconds(30);
  // How long the document's SFTP channel may stay silent while requests wait.
  std::chrono::milliseconds sftp_silence = std::chrono::seconds(60);
};

// The save back over SFTP of a document opened without the agent.
struct SaveBackOptions {
  // Where the private folder is made; none: TMPDIR, else /tmp.
  std::optional<std::string> temp_dir;
  // Called with the local copy's path after each uploaded chunk (tests stop the save there).
  std::function<void(const std::string& local_copy)> on_upload;
};

struct RemoteOpened {
  std::shared_ptr<::large::LargeSession> session;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> modified;
  std::optional<RemoteAgentLink> agent;
};

// Called with the name of each step of an open of a server's document as it ends (from the
// thread that did it), so that a benchmark can show where the time goes; none by default.
void set_remote_open_trace(std::function<void(std::string_view step)> trace);

// Opens `path` on the connection as a document read through an SFTP session of its own.
// `prior`: an index the agent built while rewriting the file, adopted when it is finished
// and covers the file exactly.
std::expected<RemoteOpened, CommandError> open_remote_document(std::optional<::large::LineIndex> prior, ssh::Ssh& ssh,
                                                               const std::string& connection, const std::string& path,
                                                               std::shared_ptr<const core::ssh::AgentHandle> agent,
                                                               const RemoteOpenLimits& limits = {});

// Saves the document on the server through the agent (with the job's replace, if any), then
// reopens the rewritten file under the same id with the index the agent built. A cancel
// closes the agent's channel; a file still as it was then answers "save.cancelled", one
// already replaced is reopened and indexed afresh.
std::expected<std::uint64_t, CommandError> run_agent_job(Sessions& sessions, ssh::Ssh& ssh, AgentSaveJob job,
                                                         const RemoteOpenLimits& limits = {});
// By the agent's failure code; every other failure is "ssh.agentBroken".
CommandError agent_error_to_command_error(const core::ssh::AgentError& error, const std::string& path);

// Requests through run_agent_request on the agent's connection.
::large::AgentExchange agent_exchange(std::shared_ptr<const core::ssh::AgentHandle> agent);

// The last "/"-separated component of a document's address; the whole address when that is
// ".." or there is none.
std::string remote_document_name(const std::string& uri);

std::vector<Command> remote_commands(Sessions& sessions, ssh::Ssh& ssh, RemoteOpenLimits limits = {},
                                     SaveBackOptions save_back = {});

}  // namespace app::large
