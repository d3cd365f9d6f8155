#include "agent_link/deploy.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/fnv1a.h"
#include "base/utf8.h"
#include "core/strings.h"

namespace core::ssh {
namespace {

std::string trim_trailing_slashes(std::string_view home) {
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  return std::string(home);
}

// The first two words of the text at Unicode white space.
std::pair<std::string, std::string> first_two_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size() && words.size() < 2;) {
    const size_t start = i;
    const char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(start, i - start));
    }
  }
  if (!word.empty() && words.size() < 2) words.push_back(std::move(word));
  words.resize(2);
  return {words[0], words[1]};
}

// Steps 3 to 13: the outcome of one deployment.
std::expected<SharedAgentHandle, AgentError> deploy(const std::shared_ptr<AgentConnection>& connection,
                                                     const AgentProgramFor& agent_program_for,
                                                     const DeployLimits& limits) {
  auto uname = connection->exec("uname -sm", limits.uname);
  if (!uname) return std::unexpected(agent_error_from_ssh(uname.error()));
  auto arch = agent_arch_from_uname(base::as_bytes(uname->out));
  if (!arch) return std::unexpected(AgentError::unavailable(arch.error()));
  auto program = agent_program_for(*arch);
  if (!program) return std::unexpected(AgentError::unavailable("no agent for " + *arch));

  const uint64_t hash = agent_program_hash(*program);
  const std::string home = trim_trailing_slashes(connection->home_folder());
  const std::string folder = agent_folder(home);
  const std::string name = agent_file_name(hash);
  const std::string path = folder + "/" + name;
  auto handle = std::make_shared<const AgentHandle>(AgentHandle{core::shell_single_quote(path), connection});

  if (check_agent_hello(*handle, hash, limits.hello)) return handle;

  for (const std::string& dir : {home + "/.cache", folder}) {
    if (connection->path_exists(dir)) continue;
    if (auto made = connection->make_dir(dir); !made) return std::unexpected(agent_error_from_ssh(made.error()));
  }
  if (auto w = connection->write_file_atomic(path, *program); !w) return std::unexpected(agent_error_from_ssh(w.error()));
  if (auto m = connection->chmod(path, kAgentFileMode); !m) return std::unexpected(agent_error_from_ssh(m.error()));
  if (auto hello = check_agent_hello(*handle, hash, limits.hello); !hello) return std::unexpected(hello.error());

  if (auto entries = connection->list_dir(folder)) {
    for (const RemoteDirEntry& e : *entries) {
      if (e.name.size() >= 6 && e.name.starts_with("agent-") && e.name != name && !e.is_dir)
        (void)connection->remove_tree(e.path);
    }
  }
  return handle;
}

}  // namespace

std::string exec_time_limit_text(std::chrono::milliseconds limit) {
  return fmt_ssh_error(exec_time_limit_error(limit));
}

std::string agent_folder(std::string_view home) { return trim_trailing_slashes(home) + "/.cache/kiv-code"; }

std::string agent_file_name(uint64_t program_hash) {
  return fmt::format("agent-{}-{:016x}", large::kAgentVersion, program_hash);
}

uint64_t agent_program_hash(std::span<const uint8_t> program) { return base::fnv1a64(program); }

std::expected<std::string, std::string> agent_arch_from_uname(std::span<const uint8_t> output) {
  const std::string text = base::utf8_lossy(base::as_chars(output));
  const auto [system, processor] = first_two_words(text);
  if (system != "Linux") return std::unexpected("system " + system);
  if (processor == "x86_64" || processor == "amd64") return std::string("x86_64");
  if (processor == "aarch64" || processor == "arm64") return std::string("aarch64");
  return std::unexpected("processor " + processor);
}

std::expected<void, AgentError> check_agent_hello(const AgentHandle& handle, uint64_t expected_hash,
                                                  const ExchangeLimits& limits) {
  std::optional<large::wire::HelloReply> hello;
  auto r = run_agent_request(
      handle, large::wire::Hello{},
      [&](large::AgentReply reply) -> base::IoResult<void> {
        if (auto* h = std::get_if<large::wire::HelloReply>(&reply)) hello = std::move(*h);
        return {};
      },
      [] { return false; }, limits);
  if (!r) {
    if (r.error().kind == AgentError::Kind::Stopped) return std::unexpected(AgentError::unavailable(r.error().text));
    return std::unexpected(r.error());
  }
  if (!hello) return std::unexpected(AgentError::unavailable("no answer"));
  if (hello->protocol != large::kAgentProtocolVersion || hello->program_hash != expected_hash)
    return std::unexpected(AgentError::unavailable("another version"));
  return {};
}

SharedAgentHandle ensure_remote_agent(const std::shared_ptr<AgentConnection>& connection, AgentSlot& slot,
                                      const AgentProgramFor& agent_program_for, const DeployLimits& limits) {
  std::lock_guard lock(slot.lock);
  if (slot.state.kind == AgentState::Kind::Ready) return slot.state.handle;
  if (slot.state.kind == AgentState::Kind::Failed) return nullptr;
  auto outcome = deploy(connection, agent_program_for, limits);
  if (!outcome) {
    const std::string text = outcome.error().display();
    std::fprintf(stderr, "agente: %s\n", text.c_str());
    slot.state = AgentState{AgentState::Kind::Failed, nullptr, text};
    return nullptr;
  }
  slot.state = AgentState{AgentState::Kind::Ready, *outcome, {}};
  return *outcome;
}

}  // namespace core::ssh
