/*
 * Lists folders for the project tree and tells each window which folders changed under the roots
 * it watches. Every tree_watch call gives the full list of roots for its window, and the code
 * works out what to add and drop against the list it kept. The watchers sit in Watching by window
 * label, under its mutex, until remove_window takes them out. Their events reach the window as
 * "tree-changed" with an array of folder paths.
 */
#include "app/project.h"

#include <filesystem>

#include "base/utf8.h"
#include "core/project/tree_list.h"
#include "framework/application.h"

namespace app {

std::expected<core::project::ProjectFilters, std::string> ArgReader<core::project::ProjectFilters>::read(
    const nlohmann::json& v) {
  RecordReader r(v, "ProjectFilters");
  core::project::ProjectFilters f;
  f.folder_excludes = r.field<std::vector<std::string>>("folderExcludes");
  f.file_excludes = r.field<std::vector<std::string>>("fileExcludes");
  f.show_hidden = r.field<bool>("showHidden");
  f.use_gitignore = r.field<bool>("useGitignore");
  // The reader keeps a failure instead of returning it from each field, so this one check covers
  // all four and must come before f is handed out.
  if (r.error()) return std::unexpected(*r.error());
  return f;
}

namespace project {

namespace {

// The JSON library throws when it writes out a string that is not UTF-8, so other bytes are
// replaced first. The result is for display and may no longer name the file.
std::string text_of(const std::string& path) {
  return base::is_valid_utf8(path) ? path : base::utf8_lossy(path);
}

Result tree_list(CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto filters = c.args.required<core::project::ProjectFilters>("filters");
  if (!filters) return std::unexpected(filters.error());
  auto list = core::project::list_folder(*path, core::project::build_path_filters(*filters));
  if (!list) return std::unexpected(core::io_error_text(list.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : *list) {
    nlohmann::ordered_json item;
    item["name"] = e.name;
    item["path"] = text_of(e.path);
    item["isDir"] = e.is_dir;
    item["size"] = e.size;
    // An unknown time is sent as null, which keeps it apart from a real time of 0.
    item["modified"] = e.modified ? nlohmann::ordered_json(*e.modified) : nlohmann::ordered_json(nullptr);
    item["symlink"] = e.symlink;
    // The very bytes of a name that is no text, so that marks never go by its look-alike.
    if (auto hex = hex_if_not_text(e.path)) item["pathHex"] = std::move(*hex);
    out.push_back(std::move(item));
  }
  return out;
}

// Works on the text alone and resolves no symlinks: "/a/./b//" becomes "/a/b/" and then "/a/b".
// The size check keeps "/" from becoming empty.
std::string normal_root(const std::string& p) {
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Result tree_watch(CommandContext& c, Watching& watching) {
  auto roots = c.args.required<PathList>("roots");
  if (!roots) return std::unexpected(roots.error());
  const std::string label = c.call.window;
  std::lock_guard lock(watching.mutex);
  auto it = watching.by_window.find(label);
  // An entry that is not a WindowWatch gives null here too and is replaced below.
  auto* entry = it == watching.by_window.end() ? nullptr : dynamic_cast<WindowWatch*>(it->second.get());
  if (!entry) {
    framework::Application* app = c.app;
    auto emit = watching.emit;
    // Owns copies of the label and the emitter and touches neither the map nor the entry, so it
    // needs no lock when the watcher calls it.
    auto handler = [label, app, emit](const std::vector<core::watch::WatchEvent>& events,
                                      const std::vector<std::string>& errors) {
      if (!errors.empty()) return;
      auto payload = tree_changed_payload(events);
      if (!payload) return;
      if (emit) emit(label, *payload);
      else if (app) app->emit_to(label, "tree-changed", *payload);
    };
    auto watcher = core::watch::DebouncedWatcher::create({}, std::move(handler));
    if (!watcher) return std::unexpected(CommandError("io", watcher.error()));
    auto fresh = std::make_unique<WindowWatch>();
    fresh->watcher = std::move(*watcher);
    // Stays valid after the move below, which hands over ownership but leaves the object where it
    // is.
    entry = fresh.get();
    watching.by_window[label] = std::move(fresh);
    // The window may have gone while this call ran: its destroy handler found nothing to
    // stop then. Checked on the main thread, after any destroy already under way.
    if (app) {
      // Posted, not called here, because remove_window takes the mutex this call still holds. The
      // reference means that Watching must outlive the posted task.
      app->post([app, &watching, label] {
        if (!app->window(label)) watching.remove_window(label);
      });
    }
  }
  auto listed = [](const std::vector<std::string>& list, const std::string& root) {
    for (const auto& r : list)
      if (same_root(r, root)) return true;
    return false;
  };
  // With "/a" and "/b" watched and "/b" and "/c" asked for, "/a" is dropped, "/b" runs on
  // undisturbed and "/c" is added. An empty list drops all roots but keeps the watcher.
  for (const auto& old : entry->roots)
    if (!listed(*roots, old)) (void)entry->watcher->unwatch(old);
  std::vector<std::string> added;
  for (const auto& root : *roots) {
    // Checking added as well makes "/a" and "/a/" in one request start a single watch.
    if (listed(entry->roots, root) || listed(added, root)) continue;
    (void)entry->watcher->watch(root);
    added.push_back(root);
  }
  // Comes last, since both loops compare with the previous list.
  entry->roots = std::move(*roots);
  return null_result();
}

}  // namespace

void Watching::remove_window(const std::string& label) {
  // Declared outside the locked block so that the watcher is destroyed after the mutex is
  // released; stopping it does not hold up other windows' calls. An unknown label is no error.
  std::unique_ptr<Watcher> dropped;
  {
    std::lock_guard lock(mutex);
    auto it = by_window.find(label);
    if (it == by_window.end()) return;
    dropped = std::move(it->second);
    by_window.erase(it);
  }
}

bool same_root(const std::string& a, const std::string& b) { return normal_root(a) == normal_root(b); }

// No changed folder gives nullopt, not an empty array, and the handler then sends no event.
std::optional<nlohmann::ordered_json> tree_changed_payload(const std::vector<core::watch::WatchEvent>& events) {
  const auto folders = core::watch::changed_folders(events);
  if (folders.empty()) return std::nullopt;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : folders) out.push_back(text_of(f));
  return out;
}

// The handler keeps a reference, so Watching must outlive the returned commands.
std::vector<Command> commands(Watching& watching) {
  return {
      {"tree_list", CommandKind::Async, tree_list, WorkPool::Blocking},
      {"tree_watch", CommandKind::Async, [&watching](CommandContext& c) { return tree_watch(c, watching); }},
  };
}

}  // namespace project
}  // namespace app
