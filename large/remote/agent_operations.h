// The engine's remote work handed to the agent on the server: each operation is one request
// through the exchange the caller supplies (an SSH exec channel in the editor), its replies
// turned into what the engine's index, search and finds expect.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "large/remote/agent_protocol.h"
#include "large/remote/remote_agent.h"

namespace large {

// How an exchange failed: cancelled, or the failure's display text.
struct AgentFailure {
  bool cancelled = false;
  std::string text;
};

// Hands every reply but the final Done or Failure to `on_reply`, whose error ends the
// exchange; `cancelled` is polled while the agent works.
using AgentReplySink = std::function<IoResult<void>(AgentReply)>;
using AgentExchange = std::function<std::expected<void, AgentFailure>(
    const AgentRequest& request, const AgentReplySink& on_reply, const std::function<bool()>& cancelled)>;

// The wire settings of a search.
SearchConfig search_config_of(const RemoteSearchOptions& options);

class AgentRemoteOperations final : public RemoteAgent {
 public:
  // `path` and `known_size`: the file as opened, sent with every request.
  AgentRemoteOperations(AgentExchange exchange, std::string path, uint64_t known_size)
      : exchange_(std::move(exchange)), path_(std::move(path)), known_size_(known_size) {}

  [[nodiscard]] IoResult<void> build_line_index(const IndexConfig& config, const std::atomic<bool>& stop,
                                                const MergePiece& merge) override;
  [[nodiscard]] IoResult<void> search(const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query,
                                      const RemoteSearchOptions& options, SearchSink& sink) override;
  // The query is compiled here first, so a bad one is refused without asking the server.
  [[nodiscard]] std::expected<std::optional<SearchHit>, QueryError> find_next(
      const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t from, bool forward,
      const RemoteSearchOptions& options) override;
  [[nodiscard]] std::expected<std::vector<SearchHit>, QueryError> find_all(
      const std::optional<std::vector<EditedPiece>>& pieces, const QueryDto& query, uint64_t max_hits,
      const RemoteSearchOptions& options) override;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] uint64_t known_size() const { return known_size_; }

 private:
  AgentExchange exchange_;
  std::string path_;
  uint64_t known_size_;
};

// Cancelled: kind Interrupted, "cancelled"; otherwise kind Other with the failure's text.
IoError agent_failure_into_io(const AgentFailure& failure);

}  // namespace large
