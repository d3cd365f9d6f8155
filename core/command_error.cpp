/*
 * Turns a standard error code into a command failure with code "io".
 */
#include "core/command_error.h"

namespace core {

CommandError io_error_to_command_error(const std::error_code& ec) {
  // Values of these two categories are errno numbers; another category's value needs its own
  // message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_error_to_command_error(ec.value());
  return io_error_text(ec.message());
}

}  // namespace core
