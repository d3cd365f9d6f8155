// What the line index asks of the agent behind a remote file: building the index on the
// server and handing back its pieces. The agent connection itself lives elsewhere.
#pragma once

#include <atomic>
#include <functional>

#include "large/index.h"
#include "large/io_error.h"

namespace large {

class RemoteAgent {
 public:
  virtual ~RemoteAgent() = default;
  // Builds the index on the server, delivering pieces through `merge` (which merges each
  // under the index write lock and answers the merge's result); stops when `stop` is set.
  using MergePiece = std::function<IoResult<void>(const IndexPiece&)>;
  [[nodiscard]] virtual IoResult<void> build_line_index(const IndexConfig& config, const std::atomic<bool>& stop,
                                                        const MergePiece& merge) = 0;
};

}  // namespace large
