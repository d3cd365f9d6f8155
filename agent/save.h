// The Save request: the content its pieces describe (with every match replaced, when asked)
// written beside the target, flushed, checked against the stamp the editor saw and put in
// its place, with the index of what was written. Knows nothing of standard streams.
#pragma once

#include "agent/handlers.h"

namespace agent {

Outcome save(const large::wire::Save& request, const Context& context);

}  // namespace agent
