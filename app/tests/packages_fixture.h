// The add-on package tests' ground: a catalog folder whose index minisign signs, a packages
// folder of the test's own, the package commands over them and the events they sent.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/packages.h"
#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "base/tests/test_util.h"

namespace app::packages::testing {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Answered;
using app::testing::b64;
using app::testing::Harness;
using app::testing::MinisignKey;
using app::testing::TempDir;

// The SHA-256 of the bytes, in hex.
inline std::string sha256(std::string_view data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}
// The error object of a failed answer, members in any order.
inline nlohmann::json failure(const Answered& a) { return nlohmann::json::parse(a.text()); }
inline std::string message(const Answered& a) { return failure(a)["message"]; }
inline std::string code(const Answered& a) { return failure(a)["zova"]; }

class PackagesTest : public ::testing::Test {
 protected:
  PackagesTest() : key(dir.path(), "key"), other(dir.path(), "other") {}

  void SetUp() override {
    config->pubkey = key.pubkey();
    config->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages; };
    config->emit = [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
    config->fetch.stall_timeout = std::chrono::milliseconds(500);
    harness.add(commands(config));
  }

  // A catalog entry with its files, written below the catalog folder.
  Json add_package(const std::string& id, const std::optional<std::string>& version,
                   const std::vector<std::pair<std::string, std::string>>& files, Json extra = Json::object()) {
    Json entry = {{"id", id}};
    if (version) entry["version"] = *version;
    entry["files"] = Json::array();
    for (const auto& [path, content] : files) {
      write_file(catalog / id / version.value_or("0") / path, content);
      entry["files"].push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256(content)}});
    }
    for (auto& [k, v] : extra.items()) entry[k] = v;
    index["packages"].push_back(entry);
    return entry;
  }
  // Writes index.json (or the text given) and its signature.
  void publish(std::optional<std::string> text = std::nullopt, bool legacy = false, const MinisignKey* by = nullptr) {
    const std::string bytes = text.value_or(index.dump(2));
    write_file(catalog / "index.json", bytes);
    write_file(catalog / "index.json.sig", b64((by ? *by : key).sign(catalog / "index.json", legacy)));
  }
  // The index signed with minisign's own kind of trusted comment, at `seconds`.
  void publish_at(uint64_t seconds, const fs::path& folder) {
    write_file(folder / "index.json", index.dump(2));
    const std::string trusted = fmt::format("timestamp:{}\tfile:index.json\thashed", seconds);
    write_file(folder / "index.json.sig", b64(key.sign(folder / "index.json", false, trusted)));
  }

  Answered get_catalog(const std::string& source, Json proxy = nullptr) {
    return harness.json("packages_catalog", {{"source", source}, {"proxy", proxy}});
  }
  Answered install(const std::string& id, std::string source = "", Json proxy = nullptr) {
    return harness.json("packages_install", {{"source", source.empty() ? catalog.string() : source}, {"id", id}, {"proxy", proxy}});
  }

  TempDir dir;
  MinisignKey key, other;
  fs::path packages = fs::path(dir.path()) / "data" / "Packages";
  fs::path catalog = fs::path(dir.path()) / "catalog";
  Json index = {{"format", 1}, {"packages", Json::array()}};
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Harness harness;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  // The payloads of the "packages-npm" events, in order.
  std::vector<Json> npm_lines() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : events)
      if (event == "packages-npm") out.push_back(payload);
    return out;
  }
};
}  // namespace app::packages::testing
