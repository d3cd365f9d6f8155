/*
 * Finds which framework profiles hold in which folders and merges their conventions per folder.
 * The profiles' detection rules become one list of names and patterns, and a request for a project
 * snapshot is built from it. Each profile is then tested folder by folder until it first holds, so
 * folder order decides where its conventions land.
 */
#include "core/rename/detect.h"

#include <algorithm>
#include <optional>

#include "core/analysis/run.h"
#include "core/strings.h"

namespace core::rename {

DetectionFiles detection_files(const std::vector<LoadedProfile>& profiles) {
  DetectionFiles out;
  for (const auto& profile : profiles) {
    const auto files = analysis::detect_files(profile.rules.detect);
    for (auto& name : sorted_unique_names(files)) out.names.push_back(std::move(name));
    for (auto& [pattern, content] : sorted_unique_entries(files)) {
      // A pattern shared by profiles stays one entry, and its content flag is set once any of them
      // needs the content: false, then true, gives true.
      auto same = std::find_if(out.entries.begin(), out.entries.end(), [&](const auto& e) { return e.first == pattern; });
      if (same == out.entries.end())
        out.entries.emplace_back(std::move(pattern), content);
      else if (content)
        same->second = true;
    }
  }
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  return out;
}

analysis::SnapshotRequest detection_request(const DetectionFiles& files) {
  analysis::SnapshotRequest request;
  request.literals = files.names;
  for (const auto& [pattern, content] : files.entries) request.globs.push_back({pattern, content});
  return request;
}

// True means the profile is still pending, false that it was applied. `index` must be within
// `profiles`.
bool apply_detected_profile(const std::vector<LoadedProfile>& profiles, size_t index,
                            const analysis::ProjectSnapshot& snapshot, FolderConventions& map, const std::string& folder,
                            const analysis::DetectBound* bound) {
  const auto& profile = profiles[index];
  const auto& detect = profile.rules.detect;
  // Only json tests (or nothing) would hold everywhere: such a profile never applies.
  if (detect.files.empty() && detect.regex.empty() && detect.any.empty()) return true;
  std::optional<analysis::DetectBound> own;
  // `own` lives outside the branch because `bound` points into it until the test is done.
  if (!bound) bound = &own.emplace();
  auto holds = bound->holds(detect, snapshot);
  if (!holds) throw DetectionStopped(std::move(holds.error()));
  if (!*holds) return true;
  auto it = map.find(folder);
  // The entry is made only after a match, so folders without one stay out of the result.
  if (it == map.end()) it = map.emplace(folder, php::Conventions{}).first;
  php::merge_convention_profile(it->second, profile.conventions);
  return false;
}

ConventionsByFolder detect_framework_folders(
    const std::vector<LoadedProfile>& profiles, const std::vector<std::string>& folders,
    const std::function<analysis::ProjectSnapshot(const std::string&)>& snapshot_of, const analysis::DetectBound* bound) {
  std::vector<size_t> pending(profiles.size());
  for (size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  FolderConventions map;
  for (const auto& folder : folders) {
    // Once every profile is placed, the remaining folders need no snapshot.
    if (pending.empty()) break;
    const auto snapshot = snapshot_of(folder);
    // The predicate also merges into `map`; an applied profile leaves the list and is not tried in
    // later folders.
    std::erase_if(pending, [&](size_t i) { return !apply_detected_profile(profiles, i, snapshot, map, folder, bound); });
  }
  ConventionsByFolder out;
  out.reserve(map.size());
  for (auto& [folder, conventions] : map)
    out.emplace_back(folder, std::make_shared<const php::Conventions>(std::move(conventions)));
  return out;
}

}  // namespace core::rename
