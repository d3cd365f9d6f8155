// A fixture for the large-file commands through a real dispatcher: a private session root,
// files written from bytes, documents opened and waited for until indexed, and calls that
// expect success or a command error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/large/commands.h"
#include "app/tests/command_harness.h"

namespace app::testing {

class LargeFixture : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  LargeFixture() {
    root = dir.path() + "/Session/large";
    sessions.folder.set(root);
    harness.add(large::commands(sessions, clipboard));
  }

  std::string write(const std::string& name, std::string_view bytes) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::string out(static_cast<std::size_t>(std::filesystem::file_size(path, ec)), '\0');
    if (ec) return {};
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
  }

  // Long saves of big files under the sanitizers take their time.
  Answered call(std::string_view name, const json& args) {
    return harness.call(json_call(name, args), std::chrono::seconds(300));
  }
  static std::string code_of(const Answered& r) {
    if (r) return "(success)";
    auto j = r.json();
    return j.is_object() ? j["zova"].get<std::string>() : "(refusal)";
  }
  // The reply of a call that must succeed.
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.failure_text();
    return r ? r.json() : json();
  }
  // The command error of a call that must fail with one.
  json error(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args.dump() << " succeeded: " << r.text();
    if (r) return json();
    auto j = r.json();
    EXPECT_TRUE(j.is_object()) << r.text();
    return j;
  }
  // The code of a call that must fail with a command error.
  std::string code(std::string_view name, const json& args) {
    auto j = error(name, args);
    return j.is_object() ? j["zova"].get<std::string>() : std::string("(refusal)");
  }

  // The value with its keys sorted, for comparing objects whose key order is not the point.
  static std::string sorted(const json& j) { return nlohmann::json::parse(j.dump()).dump(); }
  static std::string sorted(const std::string& text) { return nlohmann::json::parse(text).dump(); }
  static std::string sorted(const char* text) { return nlohmann::json::parse(text).dump(); }

  json open(const std::string& path) { return ok("large_open", {{"path", path}}); }
  void wait_indexed(std::uint64_t id) {
    for (int i = 0; i < 30000; ++i) {
      auto s = ok("large_status", {{"id", id}});
      if (s.is_null() || s["complete"].get<bool>()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the index did not complete";
  }
  // Writes `bytes` to a file, opens it and waits for its index.
  std::uint64_t doc(std::string_view bytes, const std::string& name = "doc.txt") {
    auto o = open(write(name, bytes));
    const auto id = o["id"].get<std::uint64_t>();
    wait_indexed(id);
    return id;
  }
  std::string text(std::uint64_t id, std::uint64_t start = 0, std::uint64_t end = UINT64_MAX) {
    return ok("large_text", {{"id", id}, {"start", start}, {"end", end}}).get<std::string>();
  }

  TempDir dir;
  std::string root;
  large::Sessions sessions;
  large::Clipboard clipboard;
  Harness harness;
};

}  // namespace app::testing
