// The self-updater: semantic versions, the update service's manifests, the package download
// checked against a minisign key as it arrives, and its installation in place of an
// AppImage or through the Debian package tool. HTTPS only; knows nothing of the editor.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::updates {

// A semantic version; build metadata is read and ignored in comparisons.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};
// "1.2.3", "v1.2.3-beta.1+build"; none for anything else.
std::optional<Version> parse_version(std::string_view text);

struct Limits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds check_total{30000};  // a manifest request, whole
  std::chrono::milliseconds download_stall{30000};  // the package: this long without a byte fails
  std::uint64_t max_package = std::uint64_t(1) << 30;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // https:// only, asked in order
  std::string current_version;
  std::string target = "linux";
  std::string arch;  // "x86_64" and the like
  std::string proxy;  // blank: the environment's
  std::string ca_file;  // tests: their own roots
  std::string user_agent;
  std::vector<std::string> headers;
  Limits limits;
};

// What a check found: the offered release and how it was asked for.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json manifest;
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
  std::string proxy;
  std::string ca_file;
  std::string user_agent;
  std::vector<std::string> headers;
  Limits limits;
};

// The release newer than the running version, or none (also for an answer 204).
std::expected<std::optional<UpdateRecord>, std::string> check(const UpdaterConfig& config);

// The package, checked against `pubkey_b64` (Base64 of a minisign public-key file); a
// prehashed signature is hashed as the bytes arrive.
std::expected<std::string, std::string> download(const UpdateRecord& record, std::string_view pubkey_b64);

// The package's signature is good, by that key, and its trusted comment names the offered
// version ("version:<v>"), which is newer than the running one: the manifest's version is
// not signed, so an old signed package cannot pass as an update.
std::expected<void, std::string> verify(const UpdateRecord& record, std::string_view package,
                                        std::string_view pubkey_b64);

enum class InstallKind { AppImage, Debian, Unknown };
struct InstallTarget {
  InstallKind kind = InstallKind::Unknown;
  std::string path;  // the AppImage file, or the installed executable
};
// "APPIMAGE" names the image; else an executable that dpkg knows is a Debian install.
InstallTarget detect_install_target(const std::string& executable);

struct InstallHooks {
  // Called with the temporary sibling half written (tests stop the process there).
  std::function<void(const std::string& temporary)> half_written;
  // The program that installs a Debian package as root; tests name a stub.
  std::vector<std::string> debian_installer{"pkexec", "dpkg", "-i"};
};
// Puts the package in place: the AppImage through a temporary sibling (mode kept, flushed,
// renamed over it); a Debian package from a private copy through `pkexec dpkg -i`.
std::expected<void, std::string> install(const InstallTarget& target, std::string_view package,
                                         const InstallHooks& hooks = {});

}  // namespace core::updates
