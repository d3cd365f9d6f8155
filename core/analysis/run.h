// One analysis run: a rule package evaluated over a project snapshot into one result. Facts
// first (the version, then each fact in package order), then sections with their sources
// and fields, the free-form blocks, the warnings; every pattern compiled once per run.
// Missing or unusable project input yields nothing rather than an error; only patterns a
// section needs that do not compile show, as that section's error.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/analysis/regex.h"
#include "core/analysis/rules.h"
#include "core/analysis/snapshot.h"

namespace core::analysis {

// What the snapshot of a run must hold: ".env", the files detection names, every value
// rule's files and patterns, every condition's pattern, every source's files.
SnapshotRequest snapshot_request(const Rules& rules);

// The result of the run as its JSON text.
std::string run_rules(const Rules& rules, const ProjectSnapshot& snapshot);

bool eval_detect(const Detect& detect, const ProjectSnapshot& snapshot);

// ---- the pieces, for their own tests

struct EnvEntry {
  std::string name;
  std::string value;
  size_t line = 0;
};
std::vector<EnvEntry> parse_env_file(std::string_view text);

std::optional<std::vector<uint64_t>> parse_version(std::string_view text);
// Less, equal or greater; none when either side has no version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

std::string to_snake_case(std::string_view text);
std::string pluralize(std::string_view word);
std::string find_enclosing_names(const Regex& pattern, std::string_view text, size_t position);

std::optional<nlohmann::json> read_json_lenient(std::string_view text);
bool pointer_has_wildcard(std::string_view pointer);

struct JsonMatch {
  bool located = false;
  size_t offset = 0;
  std::vector<std::string> captures;
  std::vector<std::optional<std::string>> keys;
  const nlohmann::json* value = nullptr;
};
std::vector<JsonMatch> find_json_matches(const nlohmann::json& value, const std::string_view* source, std::string_view pointer);

// Package name to version from a lock file's lists.
std::map<std::string, std::string> read_lock_versions(const ProjectSnapshot& snapshot, const LockAt& lock);

}  // namespace core::analysis
