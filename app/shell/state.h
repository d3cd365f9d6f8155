// The nineteen managed state objects, created empty in this order at start-up and
// handed, each to the modules that use it, for the life of the process.
#pragma once

#include <memory>
#include <mutex>

#include "app/agent_cli.h"
#include "app/analysis/analysis.h"
#include "app/compare/compare.h"
#include "app/desktop/updates.h"
#include "app/history/history.h"
#include "app/hot_exit/hot_exit.h"
#include "app/large/sessions.h"
#include "app/lsp.h"
#include "app/mcp/mcp.h"
#include "app/project.h"
#include "app/remote/remote.h"
#include "app/search.h"
#include "app/ssh/ssh.h"
#include "app/sync/sync.h"
#include "app/terminal/terminals.h"
#include "app/tray.h"
#include "app/windows/focus.h"
#include "core/packages/install_runs.h"

namespace app {

struct ManagedState {
  large::Sessions large_sessions;
  analysis::Analysis analysis;
  large::Clipboard large_clipboard;
  hot_exit::HotExit hot_exit;
  project::Watching watching;
  search::Search search;
  compare::Compare compare;
  lsp::Servers lsp_servers;
  updates::Pending updates;
  windows::Focus focus;
  history::History history;
  terminal::Terminals terminals;
  ssh::Ssh ssh;
  sync::Sync sync;
  mcp::Mcp mcp;
  tray::Tray tray;
  agent_cli::Clis clis;
  // The package installs in progress, stopped when the editor ends.
  std::shared_ptr<core::packages::InstallRuns> package_installs = std::make_shared<core::packages::InstallRuns>();
  agent_cli::CodexFollow codex_follow;
  remote::Remote remote;
};

}  // namespace app
