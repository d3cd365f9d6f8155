// The commands of a large document's life: open, recover, discard a recovery, close, index
// status, viewport, encoding, and the memory budget with its report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> document_commands(Sessions& sessions);

// The reply of an open or a recovery before its recovery fields are set.
std::expected<nlohmann::ordered_json, CommandError> describe_large_document(std::uint64_t id, const std::string& path,
                                                                            ::large::LargeSession& session);

}  // namespace app::large
