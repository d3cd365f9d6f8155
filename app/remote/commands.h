// The remote-control commands: `remote_start`, `remote_pair_zova` and `remote_blob` (tasks),
// `remote_publish`, `remote_approve`, `remote_deny`, `remote_revoke` and `remote_stop`.
#pragma once

#include <vector>

#include "app/lib/dispatcher.h"
#include "app/remote/remote.h"

namespace app::remote {

std::vector<Command> commands(Remote& remote);

}  // namespace app::remote
