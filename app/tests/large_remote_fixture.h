// The fixture of the remote large-file tests: the large-file commands over a session of the
// real test sshd, which serves this machine's files, and the checks that every reading answer
// of a remote document equals the local engine's on the same file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/large/commands.h"
#include "app/large/remote_commands.h"
#include "app/large/save_back.h"
#include "app/tests/ssh_fixture.h"

namespace app::testing {

using json = nlohmann::ordered_json;

// A search query for the pattern, case-sensitive, not by whole words.
inline json query(const std::string& pattern, bool regex = false) {
  return {{"pattern", pattern}, {"regex", regex}, {"caseSensitive", true}, {"wholeWord", false}};
}

// A base rather than members of RemoteLarge: bases are built in the order listed and destroyed in
// reverse, so the sessions and the clipboard exist before SshTest is built and outlive its
// harness_, whose commands are given them.
struct LargeStateHolder {
  large::Sessions sessions;
  large::Clipboard clipboard;
};

class RemoteLarge : protected LargeStateHolder, public SshTest {
 protected:
  explicit RemoteLarge(core::ssh::testing::SshdOptions options = {}) : SshTest(std::move(options)) {
    harness_.add(large::commands(sessions, clipboard));
    large::SaveBackOptions save_back;
    save_back.temp_dir = dir_.path();
    // The hook looks at on_upload_ at each upload, so a test can set, replace or clear it after
    // the commands are registered.
    save_back.on_upload = [this](const std::string& local) {
      if (on_upload_) on_upload_(local);
    };
    // Inside this constructor limits() is RemoteLarge's own, whatever a derived class overrides,
    // so the registered commands get the default limits. An override counts where a test passes
    // limits() itself.
    harness_.add(large::remote_commands(sessions, ssh, limits(), std::move(save_back)));
  }
  std::string save_folder() const { return dir_.path() + "/kiv-code-remote-save-" + std::to_string(::getuid()); }
  std::function<void(const std::string&)> on_upload_;
  virtual large::RemoteOpenLimits limits() const { return {}; }

  void SetUp() override {
    ASSERT_TRUE(sshd_.ok());
    trust();
    ASSERT_TRUE(connect(spec()));
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = sshd_.home() + "/" + name;
    // The stream is a temporary, flushed and closed at the end of this statement, before give()
    // and before the server reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    sshd_.give(path);
    return path;
  }
  // On failure it records the error without ending the test and returns null, so loops that poll
  // through it check for null first.
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.failure_text();
    return r ? r.json() : json();
  }
  // Returns the zova field of the error, or its plain text when the error is not an object. An
  // unexpected success gives (success), which fails the caller's comparison too.
  std::string code(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " succeeded: " << r.text();
    if (r) return "(success)";
    auto j = r.json();
    return j.is_object() ? j["zova"].get<std::string>() : r.text();
  }
  json open_remote(const std::string& path, json extra = json::object()) {
    json args = {{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv" + path}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ok("large_open_remote", args);
  }
  // Gives up after 60,000 polls 2 ms apart, at least two minutes. A null status means ok() has
  // already recorded a failure.
  void wait_indexed(std::uint64_t id) {
    for (int i = 0; i < 60000; ++i) {
      auto s = ok("large_status", {{"id", id}});
      if (s.is_null() || s["complete"].get<bool>()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the index did not complete";
  }
  json wait_search(std::uint64_t id) {
    for (int i = 0; i < 60000; ++i) {
      auto st = ok("large_search_status", {{"id", id}});
      if (st.is_null() || st["done"].get<bool>()) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the search did not end";
    return json();
  }
  static json without(json j, std::initializer_list<const char*> keys) {
    for (const char* k : keys) j.erase(k);
    return j;
  }

  // Every reading answer of the two documents, which must agree.
  // Both indexed with the same status and reads, then the same edit in both and the same reads.
  void expect_agreement_through_an_edit(std::uint64_t local, std::uint64_t remote) {
    wait_indexed(local);
    wait_indexed(remote);
    EXPECT_EQ(ok("large_status", {{"id", remote}}).dump(), ok("large_status", {{"id", local}}).dump());
    expect_same_reads(local, remote, {0, 20'000, 20'001, 60'000, 1'000'000});
    // In a sample_file() document these ten bytes lie inside the run of x. The twelve bytes put
    // there add a new hit for needle, so the second round of reads shows whether searches see
    // unsaved edits.
    for (auto id : {local, remote})
      ok("large_edit", {{"id", id}, {"start", 600'000}, {"end", 600'010}, {"text", "needle 0 \xE2\x82\xAC"}, {"continues", false}});
    expect_same_reads(local, remote, {0, 20'001});
  }
  // Answers are compared as dumped text, and ordered_json keeps the order of fields, so a field
  // moved or added on one side counts as a difference.
  void expect_same_reads(std::uint64_t local, std::uint64_t remote, const std::vector<std::uint64_t>& lines) {
    for (auto line : lines) {
      json req = {{"firstLine", line}, {"rows", 60}, {"firstCol", 0}, {"cols", 200}};
      EXPECT_EQ(ok("large_viewport", {{"id", remote}, {"req", req}}).dump(),
                ok("large_viewport", {{"id", local}, {"req", req}}).dump())
          << "line " << line;
    }
    for (const auto& [pattern, regex] : std::vector<std::pair<std::string, bool>>{{"needle", false}, {"n[e]+dle \\d+", true}}) {
      // The last offset is far past the end of the sample, so the engines must also agree on a
      // start outside the document, in both directions.
      for (std::uint64_t from : {0ull, 700'000ull, 2'500'000ull, 99'999'999ull})
        for (bool forward : {true, false}) {
          json a = {{"query", query(pattern, regex)}, {"from", from}, {"forward", forward}};
          a["id"] = remote;
          auto r = ok("large_find", a);
          a["id"] = local;
          EXPECT_EQ(r.dump(), ok("large_find", a).dump()) << pattern << " " << from << " " << forward;
        }
      EXPECT_EQ(ok("large_find_all", {{"id", remote}, {"query", query(pattern, regex)}}).dump(),
                ok("large_find_all", {{"id", local}, {"query", query(pattern, regex)}}).dump());
      for (auto id : {local, remote}) ok("large_search_start", {{"id", id}, {"query", query(pattern, regex)}});
      auto rs = wait_search(remote), ls = wait_search(local);
      EXPECT_EQ(without(rs, {"id", "elapsedMs"}).dump(), without(ls, {"id", "elapsedMs"}).dump());
      EXPECT_EQ(ok("large_search_hits", {{"id", remote}, {"from", 0}, {"max", 5000}}).dump(),
                ok("large_search_hits", {{"id", local}, {"from", 0}, {"max", 5000}}).dump());
    }
    // With 512 KiB blocks this range crosses the first block edge, at 524,288, so the text has to
    // be joined from two blocks.
    EXPECT_EQ(ok("large_text", {{"id", remote}, {"start", 524'000}, {"end", 525'000}}).dump(),
              ok("large_text", {{"id", local}, {"start", 524'000}, {"end", 525'000}}).dump());
  }
};

// About 3 MiB over seven blocks: CR LF first, a long line, a character cut by a block edge.
inline std::string sample_file() {
  std::string s = "first line\r\n";
  // The size is tested before a line is added, so the file ends slightly above 3,200,000 bytes,
  // after a whole line, and is the same on each call. Tests rely on that when they compare a size
  // with sample_file().size().
  for (int i = 0; s.size() < 3'200'000; ++i) {
    s += "line " + std::to_string(i) + " caf\xC3\xA9";
    if (i % 997 == 0) s += " needle " + std::to_string(i);
    // The run covers bytes 329,176 to 629,176, which is why the offsets 524,000 and 600,000 used
    // above fall in it.
    if (i == 20'000) s += std::string(300'000, 'x');
    s += "\n";
  }
  return s;
}


// The names in the folder.
inline std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  // Hidden names are listed too, which the checks for leftover dot files need. A missing folder
  // throws, so an empty set also means that the folder exists.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}


class RemoteLargeCut : public RemoteLarge {
 protected:
  RemoteLargeCut() : RemoteLarge(core::ssh::testing::SshdOptions{.sftp = true, .config = {}, .proxy = true}) {}
  void rules(const std::string& text) { core::ssh::testing::write_text(sshd_.rules(), text, 0666); }
};


}  // namespace app::testing
