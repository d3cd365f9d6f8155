// The settings-sync commands: the folder list and probe, vault setup, status and
// configuration, password change, device removal and stop, export and import.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/sync/sync.h"

namespace app::sync {

std::vector<Command> commands(Sync& sync);

// What joining a vault or importing a file would do here, counted by group.
struct Preview {
  std::map<std::string, uint64_t> incoming;
  std::map<std::string, uint64_t> replaced;
  std::map<std::string, uint64_t> local_only;
};
std::expected<Preview, CommandError> build_sync_preview(Sync& sync, const std::vector<core::sync::Record>& incoming);
// {"incoming":{…},"localOnly":{…},"replaced":{…},"copies":"…"}, groups in byte order;
// `copies` is where joining or importing keeps the files it replaces.
std::string preview_json(const Preview& preview, const std::filesystem::path& copies);
std::string group_of_kind(std::string_view kind);

// Cloud and sync-client folders on this computer, each once.
struct CloudFolder {
  std::string kind;
  std::string label;
  std::string path;
  bool has_vault = false;
};
std::vector<CloudFolder> find_cloud_folders(const EnvLookup& env);

}  // namespace app::sync
