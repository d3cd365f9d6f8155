// The engine's I/O vocabulary, taken from base: results, errors and the descriptor owner.
#pragma once

#include "base/io_error.h"
#include "base/unique_fd.h"

namespace large {

using base::io_fail;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;
using base::last_os_fail;
using base::os_fail;
using base::UniqueFd;

}  // namespace large
