// The JSON form of a command's failure.
#pragma once

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace app {

using core::CommandError;
using core::io_error_to_command_error;

// {"zova", "detail", "message"} in that order, "detail" null when absent.
nlohmann::ordered_json command_error_to_json(CommandError error);

}  // namespace app
