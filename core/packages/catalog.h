// The package catalog: "index.json", its minisign signature "index.json.sig" and the files of
// every package version, below a web address or a local folder; and installing one package
// from it into the packages folder, every file checked against the signed index before the
// new folder replaces the old one.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/packages/install_runs.h"

namespace core::packages {

inline constexpr std::string_view kUserAgent = "Kiv Zova/0.8.3";
inline constexpr uint64_t kMaxIndexBytes = 64ull << 20;
inline constexpr uint64_t kMaxSignatureBytes = 64ull << 10;

// Called with the source and the signing time (0: none) of an index whose signature
// verified, before the index is used; its failure refuses the index.
using IndexAdmission = std::function<std::expected<void, CommandError>(std::string_view source, uint64_t signed_at)>;

struct FetchOptions {
  std::optional<std::string> proxy;  // blank or none: the environment's
  std::string ca_file;               // tests: the roots of their own server
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds stall_timeout{60000};
  IndexAdmission admit;              // none: every verified index is used
  const std::atomic<bool>* cancel = nullptr;  // set: the fetch stops with "packages.cancelled"
};

// The bytes of `name` below the source, at most `max_bytes`; more fail as "packages.network"
// unless `too_large` is given, which then makes the failure.
std::expected<std::string, CommandError> fetch_from_source(
    std::string_view source, std::string_view name, const FetchOptions& options, uint64_t max_bytes,
    const std::function<CommandError()>& too_large = {});

// The index, its signature checked against `pubkey` (Base64 of a minisign public-key file;
// empty: "no public key"), parsed as JSON and admitted by `options.admit` with the signing
// time of the signature's trusted comment.
std::expected<nlohmann::ordered_json, CommandError> fetch_catalog(std::string_view source, const FetchOptions& options,
                                                                  const std::optional<std::string>& pubkey);

// Test seam: called between moving the old version aside and moving the new one in; false
// stops there as a crash would.
using SwitchHook = std::function<bool()>;

// What an install does besides fetching: npm for a package whose package.json names "npm"
// dependencies, a cancel, and the test seam.
struct InstallSteps {
  std::string node;  // the Node.js that runs npm; empty: a package that needs npm fails
  std::function<void(const std::string&)> on_line;  // npm's lines as they come, "" as npm starts
  InstallRun* run = nullptr;                         // its cancel; none: it cannot be cancelled
  SwitchHook between_renames;
};

// Installs or updates the package `id` from the catalog as one step: its files and, when it
// names npm dependencies, its runtime folder with npm's install are made in scratch folders
// beside the package folders and moved into place only once both are complete. A failure or
// a cancel leaves what was there before. Answers the installed record.
std::expected<nlohmann::ordered_json, CommandError> install_from_catalog(
    const std::filesystem::path& packages, std::string_view source, std::string_view id, const FetchOptions& options,
    const std::optional<std::string>& pubkey, const InstallSteps& steps = {});

}  // namespace core::packages
