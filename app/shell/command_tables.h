// Every feature module's command table, each given the state it works on, in one list for
// the dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/shell/state.h"

namespace app {

// `process_args` are the process's own arguments without the program name; `pubkey` is the
// build's catalog and update key (Base64 of a minisign public key; empty: none, every
// signature fails).
std::vector<std::vector<Command>> command_tables(ManagedState& state, std::vector<std::string> process_args,
                                                 std::string_view pubkey = {});

}  // namespace app
