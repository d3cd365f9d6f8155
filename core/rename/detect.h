// Which framework profiles apply in which project folder: each profile's detection tried on
// the folders from the file's own upwards, applied in the nearest one that satisfies it, the
// profiles of one folder merged in their list order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/rules.h"
#include "core/analysis/run.h"
#include "core/analysis/snapshot.h"
#include "core/php/conventions.h"

namespace core::rename {

// A usable profile: its prepared conventions and the package's analyzer rules, of which only
// the detection is read here.
struct LoadedProfile {
  php::Conventions conventions;
  analysis::Rules rules;
};

// The files the detections of every profile name: the literal names sorted and unique, the
// patterns in profile order, an equal pattern OR-ing its needs-content flag into the first.
struct DetectionFiles {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, bool>> entries;
};
DetectionFiles detection_files(const std::vector<LoadedProfile>& profiles);
// The same as what a snapshot collects.
analysis::SnapshotRequest detection_request(const DetectionFiles& files);

using FolderConventions = std::map<std::string, php::Conventions, std::less<>>;
using ConventionsByFolder = std::vector<std::pair<std::string, std::shared_ptr<const php::Conventions>>>;

// A detection that ran out of its bound (its time, or a stop): thrown out of the steps below,
// never taken for a profile that does not apply.
struct DetectionStopped : std::runtime_error {
  explicit DetectionStopped(analysis::RunFailure f) : std::runtime_error(f.message), failure(std::move(f)) {}
  analysis::RunFailure failure;
};

// One step: true when the profile stays pending (its detection is empty or does not hold in
// the folder), false once merged into the folder's entry. Within `bound` when given, else
// within a bound of its own.
bool apply_detected_profile(const std::vector<LoadedProfile>& profiles, size_t index,
                            const analysis::ProjectSnapshot& snapshot, FolderConventions& map, const std::string& folder,
                            const analysis::DetectBound* bound = nullptr);

// The folders nearest first; the snapshot of a folder is taken only while a profile is pending.
// Every detection within `bound` when given.
ConventionsByFolder detect_framework_folders(
    const std::vector<LoadedProfile>& profiles, const std::vector<std::string>& folders,
    const std::function<analysis::ProjectSnapshot(const std::string&)>& snapshot_of,
    const analysis::DetectBound* bound = nullptr);

}  // namespace core::rename
