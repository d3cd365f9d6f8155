// The MCP server's windows through the framework's application: operations are posted to
// the GUI thread, queries wait for its answer.
#pragma once

#include <memory>

#include "app/mcp/host.h"
#include "app/windows/focus.h"

namespace framework {
class Application;
}

namespace app::mcp {

std::shared_ptr<Host> application_host(framework::Application& app, windows::Focus& focus);

}  // namespace app::mcp
