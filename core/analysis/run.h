// One analysis run: a rule package evaluated over a project snapshot into one result. Facts
// first (the version, then each fact in package order), then sections with their sources
// and fields, the free-form blocks, the warnings; every pattern compiled once per run.
// Missing or unusable project input yields nothing rather than an error; only patterns a
// section needs that do not compile show, as that section's error.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/analysis/masking.h"
#include "core/analysis/regex.h"
#include "core/analysis/rules.h"
#include "core/analysis/snapshot.h"

namespace core::analysis {

// What the snapshot of a run must hold: ".env", the files detection names, every value
// rule's files and patterns, every condition's pattern, every source's files.
SnapshotRequest snapshot_request(const Rules& rules);

// What one run may spend: the text it makes (item names, paths and fields, and every value
// while field rules shape it, counted as made), its time, and a stop from outside, read
// between steps.
inline constexpr uint64_t kRunByteLimit = 64ull << 20;
inline constexpr std::chrono::seconds kRunTimeLimit{60};
struct RunLimits {
  uint64_t bytes = kRunByteLimit;
  std::chrono::steady_clock::duration time = kRunTimeLimit;
  const std::atomic<bool>* cancelled = nullptr;
  // The threads the sections and their files are spread over; 0: one a processor, 16 at most.
  unsigned threads = 0;
};

struct RunFailure {
  enum class Kind : uint8_t { TooLarge, TooLong, Cancelled };
  Kind kind = Kind::Cancelled;
  std::string message;
  std::string detail;  // the limit passed ("64 MiB", "60 s"); empty for a stop
};

// The result of the run as its JSON text, or why it stopped before its end. Whatever the run
// takes from an environment file (".env", ".env.local", ...) other than through `env` rules
// and sources has the values of secret-looking names masked first.
std::expected<std::string, RunFailure> run_rules(const Rules& rules, const ProjectSnapshot& snapshot,
                                                 const RunLimits& limits = {});

// Whether a project path names an environment file: a last component ".env" or ".env.*".
bool is_env_file_path(std::string_view path);
// Whether a path of the snapshot holds an environment file: by its own name, or by the name
// of the file its link names (a link to ".env" under another name is masked as well).
bool is_env_file_in(const ProjectSnapshot& snapshot, std::string_view path);
// The text of an environment file with the value of every assignment whose name `secret`
// matches, or whose name `is_secret_name` holds, replaced by the mask, quoted values
// that run over several lines included. Every other line has the user information (a
// password, a token) of each address in it masked.
std::string mask_env_text(std::string_view text, const Regex* secret = nullptr);

namespace run_parts {
class Budget;
}

// A detection's own bound, over every folder and package it tries: its time and a stop from
// outside, read before each file it tests and each piece of a search, as in a run; a search
// too costly for the text it would search is refused. Running out is a RunFailure.
inline constexpr std::chrono::seconds kDetectTimeLimit{30};
class DetectBound {
 public:
  explicit DetectBound(std::chrono::steady_clock::duration time = kDetectTimeLimit,
                       const std::atomic<bool>* cancelled = nullptr);
  ~DetectBound();
  DetectBound(const DetectBound&) = delete;
  DetectBound& operator=(const DetectBound&) = delete;
  // Whether `detect` holds in `snapshot`, or why the bound ran out (a stop or a clock run out
  // fails every later call too).
  std::expected<bool, RunFailure> holds(const Detect& detect, const ProjectSnapshot& snapshot) const;

 private:
  std::unique_ptr<run_parts::Budget> budget_;
};

// Within a bound of its own (kDetectTimeLimit); a detection that runs out of it does not hold.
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
// The English singular of a plural noun; a word that is not one is given back as it is.
std::string singularize(std::string_view word);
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
// The same, none when more than `limit` matches would be made; `step` is called before each
// match is located in the source.
std::optional<std::vector<JsonMatch>> find_json_matches_within(const nlohmann::json& value, const std::string_view* source,
                                                               std::string_view pointer, size_t limit,
                                                               const std::function<void()>& step = {});

// Whether the workspace whose marker file `file` (one of a rule's `file`) has `marker` as its
// text takes in its subfolder `member` (a path from the workspace's root).
bool workspace_holds(const WorkspaceRule& rule, std::string_view file, std::string_view marker, std::string_view member);

// Package name to version from a lock file's lists.
std::map<std::string, std::string> read_lock_versions(const ProjectSnapshot& snapshot, const LockAt& lock);

}  // namespace core::analysis
