// The login after the handshake: "none" for the method list, then the agent, the key file, a
// stored password, keyboard-interactive and typed passwords, in that order.
#pragma once

#include "core/ssh/connect.h"

namespace core::ssh {

std::expected<AuthOutcome, SshError> run_authentication(Connection& c, const ConnectPlan& plan, Prompter& prompter,
                                                        const ConnectLimits& limits);

}  // namespace core::ssh
