/*
 * Calls the feature modules in turn and gathers the commands they return, one inner vector per
 * call. Modules that keep state are passed parts of the one ManagedState, so several tables work
 * on the same object, as the search, compare and SSH tables do with state.ssh. Fixed tables are
 * copied from a span. At start-up, run adds the vectors to the dispatcher one by one, and the
 * state must outlive them.
 */
#include "app/shell/command_tables.h"

#include "app/agent_api.h"
#include "app/agent_cli.h"
#include "app/analysis/analysis.h"
#include "app/clipboard.h"
#include "app/compare/commands.h"
#include "app/desktop/associations.h"
#include "app/desktop/fonts.h"
#include "app/desktop/updates.h"
#include "app/files/commands.h"
#include "app/git/commands.h"
#include "app/history/commands.h"
#include "app/hot_exit/commands.h"
#include "app/large/commands.h"
#include "app/large/remote_commands.h"
#include "app/launch/commands.h"
#include "app/lsp.h"
#include "app/mcp/commands.h"
#include "app/packages.h"
#include "app/project.h"
#include "app/release_notes.h"
#include "app/rename/commands.h"
#include "app/remote/commands.h"
#include "app/search.h"
#include "app/ssh/commands.h"
#include "app/sync/commands.h"
#include "app/terminal/commands.h"
#include "app/text/commands.h"
#include "app/tray.h"
#include "app/version.h"
#include "app/windows/commands.h"

namespace app {

namespace {

// Copies a module's fixed span into a vector, so that it fits the same list as the tables built at
// run time.
std::vector<Command> table(std::span<const Command> fixed) { return {fixed.begin(), fixed.end()}; }

// The runs pointer is shared with the state, so on_exit can end installs through the same object
// this config holds.
std::shared_ptr<packages::Config> packages_config(std::string_view pubkey,
                                                 std::shared_ptr<core::packages::InstallRuns> runs) {
  auto config = std::make_shared<packages::Config>();
  config->runs = std::move(runs);
  // An empty key leaves the pubkey that Config was constructed with.
  if (!pubkey.empty()) config->pubkey = std::string(pubkey);
  config->installed_catalog = packages::installed_catalog_dir();
  return config;
}

}  // namespace

// The arguments are moved into the launch table, the one place that uses them, while pubkey
// reaches both the packages and the updates table.
std::vector<std::vector<Command>> command_tables(ManagedState& state, std::vector<std::string> process_args,
                                                 std::string_view pubkey) {
  // A braced list is evaluated from left to right, so tables are built, and later added, in the
  // order written here.
  return {table(version::commands()),
          launch::commands(std::move(process_args)),
          large::commands(state.large_sessions, state.large_clipboard),
          large::remote_commands(state.large_sessions, state.ssh),
          clipboard::commands(state.large_clipboard),
          table(files::commands()),
          text::commands(state.sync),
          project::commands(state.watching),
          search::commands(state.search, state.ssh),
          terminal::commands(state.terminals, ssh::terminal_lookup(state.ssh)),
          ssh::commands(state.ssh),
          sync::commands(state.sync),
          table(terminal::batch_commands()),
          hot_exit::commands(state.hot_exit),
          windows::commands(state.hot_exit),
          history::commands(state.history),
          rename::commands(state.ssh, state.history, std::make_shared<analysis::Config>(), &state.analysis),
          compare::commands(state.compare, state.ssh),
          table(git::commands()),
          lsp::commands(state.lsp_servers),
          packages::commands(packages_config(pubkey, state.package_installs)),
          analysis::commands(state.analysis, state.ssh, std::make_shared<analysis::Config>()),
          release_notes::commands(release_notes::default_config()),
          mcp::commands(state.mcp),
          agent_cli::commands(state.clis, state.codex_follow),
          agent_api::commands(state.ssh.keyring),
          remote::commands(state.remote),
          desktop::association_commands(),
          desktop::font_commands(),
          updates::commands(state.updates, updates::program_config(pubkey)),
          tray::commands(state.tray, state.focus)};
}

}  // namespace app
