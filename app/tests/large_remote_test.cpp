// Documents of a server through the real test sshd, which serves this machine's files: every
// answer of the large-file commands for the remote document equals the local engine's on the
// same file; the record beside the document; the open's failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/large/commands.h"
#include "app/large/remote_commands.h"
#include "app/large/save_back.h"
#include "app/ssh/ssh.h"
#include "app/tests/ssh_fixture.h"
#include "agent_link/exchange.h"
#include "agent_link/ssh_connection.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;

json query(const std::string& pattern, bool regex = false) {
  return {{"pattern", pattern}, {"regex", regex}, {"caseSensitive", true}, {"wholeWord", false}};
}

struct LargeStateHolder {
  large::Sessions sessions;
  large::Clipboard clipboard;
};

class RemoteLarge : protected LargeStateHolder, public testing::SshTest {
 protected:
  explicit RemoteLarge(core::ssh::testing::SshdOptions options = {}) : testing::SshTest(std::move(options)) {
    harness_.add(large::commands(sessions, clipboard));
    large::SaveBackOptions save_back;
    save_back.temp_dir = dir_.path();
    save_back.on_upload = [this](const std::string& local) {
      if (on_upload_) on_upload_(local);
    };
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
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    sshd_.give(path);
    return path;
  }
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.failure_text();
    return r ? r.json() : json();
  }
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
    for (auto id : {local, remote})
      ok("large_edit", {{"id", id}, {"start", 600'000}, {"end", 600'010}, {"text", "needle 0 \xE2\x82\xAC"}, {"continues", false}});
    expect_same_reads(local, remote, {0, 20'001});
  }
  void expect_same_reads(std::uint64_t local, std::uint64_t remote, const std::vector<std::uint64_t>& lines) {
    for (auto line : lines) {
      json req = {{"firstLine", line}, {"rows", 60}, {"firstCol", 0}, {"cols", 200}};
      EXPECT_EQ(ok("large_viewport", {{"id", remote}, {"req", req}}).dump(),
                ok("large_viewport", {{"id", local}, {"req", req}}).dump())
          << "line " << line;
    }
    for (const auto& [pattern, regex] : std::vector<std::pair<std::string, bool>>{{"needle", false}, {"n[e]+dle \\d+", true}}) {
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
    EXPECT_EQ(ok("large_text", {{"id", remote}, {"start", 524'000}, {"end", 525'000}}).dump(),
              ok("large_text", {{"id", local}, {"start", 524'000}, {"end", 525'000}}).dump());
  }
};

// About 3 MiB over seven blocks: CR LF first, a long line, a character cut by a block edge.
std::string sample_file() {
  std::string s = "first line\r\n";
  for (int i = 0; s.size() < 3'200'000; ++i) {
    s += "line " + std::to_string(i) + " caf\xC3\xA9";
    if (i % 997 == 0) s += " needle " + std::to_string(i);
    if (i == 20'000) s += std::string(300'000, 'x');
    s += "\n";
  }
  return s;
}

TEST_F(RemoteLarge, WithoutTheAgentEveryReadAgreesWithTheLocalEngine) {
  const std::string path = write("big.txt", sample_file());
  auto local = ok("large_open", {{"path", path}});
  auto remote = open_remote(path, {{"agent", false}, {"readonly", true}});
  EXPECT_EQ(remote["path"], "ssh://srv" + path);
  EXPECT_EQ(remote["name"], "big.txt");
  EXPECT_EQ(remote["agent"], false);
  EXPECT_EQ(remote["readonly"], true);
  EXPECT_EQ(remote["lineEnding"], "\r\n");
  EXPECT_EQ(without(remote, {"id", "path", "readonly"}).dump(), without(local, {"id", "path", "readonly"}).dump());
  const std::uint64_t l = local["id"], r = remote["id"];
  // Edits work on the document of the server as on the local one.
  expect_agreement_through_an_edit(l, r);

  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->connection, "srv");
  EXPECT_EQ(link->remote_path, path);
  EXPECT_EQ(link->size, sample_file().size());
  EXPECT_TRUE(link->modified);
  EXPECT_FALSE(link->agent);
  EXPECT_FALSE(large::clone_remote_link(sessions, l));
  EXPECT_TRUE(ok("large_close", {{"id", r}}).is_null());
  EXPECT_FALSE(large::clone_remote_link(sessions, r));
  EXPECT_EQ(code("large_status", {{"id", r}}), "doc.notOpen");
}

TEST_F(RemoteLarge, SmallFilesAndTheirOpenResult) {
  struct Case {
    const char* name;
    std::string bytes;
    json readonly;
    const char* line_ending;
    const char* encoding;
    bool bom;
  };
  const Case cases[] = {
      {"empty", "", nullptr, "\n", "utf-8", false},
      {"no-break", "abc", false, "\n", "utf-8", false},
      {"crlf-then-lf", "a\r\nb\nc\n", true, "\r\n", "utf-8", false},
      {"bom", "\xEF\xBB\xBFhi\n", nullptr, "\n", "utf-8", true},
      {"latin", "caf\xE9\n", nullptr, "\n", "windows-1252", false},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.bytes);
    auto o = open_remote(path, {{"agent", false}, {"readonly", c.readonly}});
    EXPECT_EQ(o["size"], c.bytes.size()) << c.name;
    EXPECT_EQ(o["lineEnding"], c.line_ending) << c.name;
    EXPECT_EQ(o["encoding"], c.encoding) << c.name;
    EXPECT_EQ(o["bom"], c.bom) << c.name;
    EXPECT_EQ(o["readonly"], c.readonly.is_boolean() && c.readonly.get<bool>()) << c.name;
    EXPECT_EQ(o["recovered"], false);
    EXPECT_TRUE(o["pending"].is_null());
    wait_indexed(o["id"]);
    auto local = ok("large_open", {{"path", path}});
    EXPECT_EQ(without(o, {"id", "path", "readonly"}).dump(), without(local, {"id", "path", "readonly"}).dump()) << c.name;
    EXPECT_EQ(ok("large_text", {{"id", o["id"]}, {"start", 0}, {"end", 100}}),
              ok("large_text", {{"id", local["id"]}, {"start", 0}, {"end", 100}}))
        << c.name;
    ok("large_close", {{"id", o["id"]}});
  }
}

TEST_F(RemoteLarge, TheNameComesFromTheAddress) {
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/u/a.txt"), "a.txt");
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/u/dir/"), "dir");
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/.."), "ssh://srv/home/..");
  EXPECT_EQ(large::remote_document_name("/"), "/");
  const std::string path = write("real.txt", "x\n");
  auto o = ok("large_open_remote", {{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv/elsewhere/shown.log"}, {"agent", false}});
  EXPECT_EQ(o["name"], "shown.log");
  EXPECT_EQ(o["path"], "ssh://srv/elsewhere/shown.log");
}

TEST_F(RemoteLarge, FailuresOfTheOpen) {
  const std::string path = write("f.txt", "x\n");
  auto base = [&] { return json{{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv" + path}, {"agent", false}}; };
  auto missing = base();
  missing["path"] = sshd_.home() + "/nothing-here";
  EXPECT_EQ(code("large_open_remote", missing), "ssh.sftp");
  auto offline = base();
  offline["connection"] = "other";
  EXPECT_EQ(code("large_open_remote", offline), "ssh.offline");
  offline["agent"] = true;
  EXPECT_EQ(code("large_open_remote", offline), "ssh.offline");
  for (const char* key : {"connection", "path", "uri"}) {
    auto args = base();
    args.erase(key);
    auto r = call("large_open_remote", args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.text().find("invalid args"), std::string::npos) << r.text();
    EXPECT_NE(r.text().find(key), std::string::npos) << r.text();
  }
  auto wrong = base();
  wrong["agent"] = "yes";
  EXPECT_NE(call("large_open_remote", wrong).text().find("invalid args"), std::string::npos);
  EXPECT_TRUE(sessions.links.empty());
}

TEST_F(RemoteLarge, WithTheAgentEveryReadAgreesWithTheLocalEngine) {
  const std::string path = write("agent.txt", sample_file());
  auto local = ok("large_open", {{"path", path}});
  auto remote = open_remote(path, {{"agent", nullptr}});
  EXPECT_EQ(remote["agent"], true);
  EXPECT_EQ(remote["readonly"], false);
  EXPECT_EQ(without(remote, {"id", "path", "agent"}).dump(), without(local, {"id", "path", "agent"}).dump());
  const std::uint64_t l = local["id"], r = remote["id"];
  expect_agreement_through_an_edit(l, r);
  // A refused query is refused before the server is asked.
  EXPECT_EQ(code("large_find", {{"id", r}, {"query", query("(", true)}, {"from", 0}, {"forward", true}}), "search.invalidRegex");
  EXPECT_EQ(code("large_find_all", {{"id", r}, {"query", query("")}}), "search.emptyPattern");

  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link && link->agent);
  EXPECT_EQ(link->agent->stamp.size, sample_file().size());
  EXPECT_NE(link->agent->stamp.inode, 0u);
  // A second document on the same connection uses the agent deployed for the first.
  auto again = open_remote(path);
  EXPECT_EQ(again["agent"], true);
  auto other = large::clone_remote_link(sessions, again["id"]);
  ASSERT_TRUE(other && other->agent);
  EXPECT_EQ(other->agent->handle, link->agent->handle);
  // agent false never asks the agent, even when it is there.
  EXPECT_EQ(open_remote(path, {{"agent", false}})["agent"], false);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RemoteLarge, TheAgentSavesAndReplacesAsTheLocalEngineDoes) {
  const std::string body = sample_file();
  const std::string lp = write("local.txt", body), rp = write("remote.txt", body);
  const std::uint64_t l = ok("large_open", {{"path", lp}})["id"];
  auto remote = open_remote(rp);
  ASSERT_EQ(remote["agent"], true);
  const std::uint64_t r = remote["id"];
  wait_indexed(l);
  wait_indexed(r);
  // A save of an unedited document rewrites nothing locally; the agent is sent the whole file.
  for (auto id : {l, r}) {
    ok("large_edit", {{"id", id}, {"start", 5}, {"end", 9}, {"text", "EDITED"}, {"continues", false}});
    ok("large_edit", {{"id", id}, {"start", 2'000'000}, {"end", 2'000'000}, {"text", "needle 7\n"}, {"continues", false}});
  }
  EXPECT_EQ(ok("large_save", {{"id", l}}), true);
  EXPECT_EQ(ok("large_save", {{"id", r}}), true);
  EXPECT_EQ(read_file(rp), read_file(lp));
  wait_indexed(r);
  EXPECT_EQ(ok("large_status", {{"id", r}}).dump(), ok("large_status", {{"id", l}}).dump());
  EXPECT_EQ(ok("large_edit_state", {{"id", r}})["modified"], false);
  expect_same_reads(l, r, {0, 20'001});
  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link && link->agent);
  EXPECT_EQ(link->size, read_file(rp).size());
  EXPECT_EQ(link->agent->stamp.size, read_file(rp).size());

  const json q = query("needle (\\d+)", true);
  auto lc = ok("large_replace_all", {{"id", l}, {"query", q}, {"replacement", "pin $1"}});
  auto rc = ok("large_replace_all", {{"id", r}, {"query", q}, {"replacement", "pin $1"}});
  EXPECT_GT(lc.get<std::uint64_t>(), 0u);
  EXPECT_EQ(rc, lc);
  EXPECT_EQ(read_file(rp), read_file(lp));
  wait_indexed(r);
  expect_same_reads(l, r, {0, 20'001});
  // Find in files' rule (each line by itself) is not the agent's: refused, the file untouched.
  const std::string before = read_file(rp);
  EXPECT_EQ(code("large_replace_all", {{"id", r}, {"query", q}, {"replacement", "x"}, {"lines", true}}),
            "large.remoteReplaceInFiles");
  EXPECT_EQ(read_file(rp), before);
}

// A cancel while the agent writes closes its channel: the file is then either untouched and
// the save answers "save.cancelled", or already replaced and the document reopened on it.
TEST_F(RemoteLarge, ACancelledAgentSaveLeavesTheFileWholeEitherWay) {
  std::string body;
  body.reserve(40u << 20);
  for (int i = 0; body.size() < (40u << 20); ++i) body += "row " + std::to_string(i) + "\n";
  const std::string path = write("cancel.txt", body);
  auto o = open_remote(path);
  ASSERT_EQ(o["agent"], true);
  const std::uint64_t id = o["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sshd_.home())) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = listing();
  testing::Answered saved;
  std::thread saver([&] { saved = harness_.call(testing::json_call("large_save", {{"id", id}}), std::chrono::seconds(300)); });
  for (int i = 0; i < 20000; ++i) {
    auto p = ok("large_save_progress", {{"id", id}});
    if (!p.is_null() && p["written"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ok("large_save_cancel", {{"id", id}});
  saver.join();
  const std::string now = read_file(path);
  if (saved) {
    EXPECT_EQ(now, "HEAD\n" + body);
    EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], false);
  } else {
    EXPECT_EQ(saved.json()["zova"], "save.cancelled") << saved.text();
    EXPECT_EQ(now, body);
    EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  }
  EXPECT_EQ(ok("large_text", {{"id", id}, {"start", 0}, {"end", 9}}), "HEAD\nrow ");
  // Nothing of the agent's write is left beside the file.
  EXPECT_EQ(listing(), before);
}

TEST_F(RemoteLarge, TheAgentsFailuresBecomeCommandErrors) {
  using core::ssh::AgentError;
  struct Case {
    AgentError error;
    const char* code;
    const char* message;
    json detail;
  };
  const Case cases[] = {
      {AgentError::remote("save.originalChanged", "changed"), "save.changedOutside", "changed", "/srv/f"},
      {AgentError::remote("save.originalMissing", "gone"), "save.changedOutside", "gone", "/srv/f"},
      {AgentError::remote("save.noSpace", "full"), "save.noSpace", "full", nullptr},
      {AgentError::remote("io", "broken"), "ssh.agentFailed", "broken", "broken"},
      {AgentError::stopped("no answer"), "ssh.agentBroken", "agent stopped: no answer", "agent stopped: no answer"},
  };
  for (const auto& c : cases) {
    auto e = large::agent_error_to_command_error(c.error, "/srv/f");
    EXPECT_EQ(e.zova, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.detail ? json(*e.detail) : json(nullptr), c.detail) << c.code;
  }
  // A document of a server without the agent is not replaced in.
  const std::string path = write("plain.txt", "a\n");
  auto o = open_remote(path, {{"agent", false}});
  EXPECT_EQ(code("large_replace_all", {{"id", o["id"]}, {"query", query("a")}, {"replacement", "b"}}),
            "large.remoteReplaceAll");
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(RemoteLarge, WithoutTheAgentASaveWritesWhatTheLocalEngineWrites) {
  const std::string body = sample_file();
  const std::string lp = write("local.txt", body), rp = write("remote.txt", body);
  ASSERT_EQ(::chmod(rp.c_str(), 0640), 0);
  const std::uint64_t l = ok("large_open", {{"path", lp}})["id"];
  auto remote = open_remote(rp, {{"agent", false}});
  ASSERT_EQ(remote["agent"], false);
  const std::uint64_t r = remote["id"];
  wait_indexed(l);
  wait_indexed(r);
  const auto before = names_in(sshd_.home());
  // What the upload sees: the private local copy and the sibling beside the file.
  struct stat copy {};
  std::set<std::string> during;
  std::uint64_t uploads = 0;
  on_upload_ = [&](const std::string& local) {
    if (uploads++ > 0) return;
    EXPECT_EQ(std::filesystem::path(local).parent_path(), std::filesystem::path(save_folder()));
    EXPECT_EQ(::lstat(local.c_str(), &copy), 0);
    during = names_in(sshd_.home());
  };
  for (int round = 0; round < 2; ++round) {
    for (auto id : {l, r}) {
      ok("large_edit", {{"id", id}, {"start", 5}, {"end", 9}, {"text", "EDITED"}, {"continues", false}});
      ok("large_edit", {{"id", id}, {"start", 2'000'000}, {"end", 2'000'000}, {"text", "needle 7\n"}, {"continues", false}});
    }
    EXPECT_EQ(ok("large_save", {{"id", l}}), true);
    // The second round passes the stamp check of the file the first one wrote.
    EXPECT_EQ(ok("large_save", {{"id", r}}), true) << round;
    EXPECT_EQ(read_file(rp), read_file(lp));
    EXPECT_EQ(ok("large_edit_state", {{"id", r}})["modified"], false);
    EXPECT_TRUE(ok("large_save_progress", {{"id", r}}).is_null());
  }
  EXPECT_GT(uploads, 1u);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  EXPECT_EQ(copy.st_uid, ::getuid());
  EXPECT_EQ(during.size(), before.size() + 1);
  for (const auto& name : during)
    if (!before.count(name)) EXPECT_TRUE(name.starts_with(".remote.txt.kiv-code-tmp-")) << name;
  // The sibling took the file's mode; nothing is left on either side.
  struct stat st {};
  ASSERT_EQ(::stat(rp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home()), before);
  struct stat folder {};
  ASSERT_EQ(::lstat(save_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(names_in(save_folder()).empty());
  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->agent);
  EXPECT_EQ(link->size, read_file(rp).size());
  wait_indexed(r);
  expect_same_reads(l, r, {0, 20'001});
}

TEST_F(RemoteLarge, ACancelledUploadLeavesTheFileAndNoSibling) {
  const std::string body = sample_file();
  const std::string path = write("c.txt", body);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  const auto before = names_in(sshd_.home());
  std::string copy;
  on_upload_ = [&](const std::string& local) {
    copy = local;
    std::lock_guard lock(sessions.saves_mutex);
    if (auto it = sessions.saves.find(id); it != sessions.saves.end()) it->second->cancel = true;
  };
  auto r = call("large_save", {{"id", id}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.json()["zova"], "ssh.cancelled");
  EXPECT_EQ(r.json()["message"], "cancelled");
  EXPECT_EQ(read_file(path), body);
  EXPECT_EQ(names_in(sshd_.home()), before);
  ASSERT_FALSE(copy.empty());
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  // A save after it goes through.
  on_upload_ = nullptr;
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  EXPECT_EQ(read_file(path), "HEAD\n" + body);
}

TEST_F(RemoteLarge, AFileChangedOnTheServerIsNotOverwritten) {
  const std::string path = write("ch.txt", "one\ntwo\n");
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 3}, {"text", "ONE"}, {"continues", false}});
  std::ofstream(path, std::ios::app) << "three\n";
  auto r = call("large_save", {{"id", id}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.json()["zova"], "save.changedOutside");
  EXPECT_EQ(r.json()["detail"], path);
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
  EXPECT_TRUE(names_in(save_folder()).empty());
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  EXPECT_EQ(code("large_save", {{"id", id}, {"utf8", true}}), "encoding.convertRemote");
}

// A link on the server stays a link: the save writes the file it names, beside that file.
TEST_F(RemoteLarge, WithoutTheAgentASaveOntoALinkWritesItsFile) {
  const std::string real = write("real.log", "one\ntwo\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_directories(sshd_.home() + "/logs");
  const std::string link = sshd_.home() + "/logs/current.log";
  ASSERT_EQ(::symlink("../real.log", link.c_str()), 0);
  sshd_.give(sshd_.home());
  const std::uint64_t id = open_remote(link, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 3}, {"text", "ONE"}, {"continues", false}});
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_file(real), "ONE\ntwo\n");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home() + "/logs"), std::set<std::string>{"current.log"});
  // Reopened on the saved file, whose stamp the next save passes.
  ok("large_edit", {{"id", id}, {"start", 4}, {"end", 7}, {"text", "TWO"}, {"continues", false}});
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  EXPECT_EQ(read_file(real), "ONE\nTWO\n");
}

TEST_F(RemoteLarge, AFolderWithoutWriteAccessIsWrittenInPlace) {
  if (sshd_.user() == "root") GTEST_SKIP() << "root writes any folder";
  const std::string folder = sshd_.home() + "/ro";
  std::filesystem::create_directories(folder);
  sshd_.give(folder);
  const std::string path = folder + "/f.txt";
  std::ofstream(path, std::ios::binary) << "alpha\nbeta\n";
  sshd_.give(path);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 5}, {"text", "ALPHA"}, {"continues", false}});
  auto r = call("large_save", {{"id", id}});
  EXPECT_TRUE(r) << r.failure_text();
  EXPECT_EQ(read_file(path), "ALPHA\nbeta\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"f.txt"});
  EXPECT_TRUE(names_in(save_folder()).empty());
  ::chmod(folder.c_str(), 0755);
}

// The SFTP stream through the test proxy, which refuses siblings and cuts the upload.
class RemoteLargeCut : public RemoteLarge {
 protected:
  RemoteLargeCut() : RemoteLarge(core::ssh::testing::SshdOptions{.sftp = true, .config = {}, .proxy = true}) {}
  void rules(const std::string& text) { core::ssh::testing::write_text(sshd_.rules(), text, 0666); }
};

TEST_F(RemoteLargeCut, ACutUploadInPlaceKeepsTheNamedLocalCopy) {
  // Small enough that the document's own reads are all cached before the rules apply.
  const std::string body = sample_file();
  const std::string path = write("cut.txt", body);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  wait_indexed(id);
  ok("large_text", {{"id", id}, {"start", 0}, {"end", body.size()}});
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "HEAD\n"}, {"continues", false}});
  rules("fail-path 3 .kiv-code-tmp-\ncut 1000000\n");
  auto r = call("large_save", {{"id", id}});
  rules("");
  ASSERT_FALSE(r);
  const json e = r.json();
  EXPECT_EQ(e["zova"], "ssh.sftp") << e.dump();
  const std::string copy = save_folder() + "/" + std::to_string(id) + "-" + std::to_string(::getpid()) + ".part";
  EXPECT_NE(e["message"].get<std::string>().find(copy), std::string::npos) << e.dump();
  EXPECT_EQ(read_file(copy), "HEAD\n" + body);
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Written in place and cut: the server's file is incomplete, no sibling beside it.
  EXPECT_LT(read_file(path).size(), body.size());
  for (const auto& name : names_in(sshd_.home())) EXPECT_FALSE(name.starts_with(".cut.txt.")) << name;
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
}

// The encoding detection's reads, fetched together at the open, decide as the local engine
// does, whatever order or size the answers come in; a failed fetch leaves the reads to the
// blocks. The files hold a byte that is not UTF-8 in a sample, between samples, or a sample
// that starts inside a character.
TEST_F(RemoteLargeCut, TheDetectionsFetchedReadsDecideAsTheLocalEngine) {
  const std::string utf8 = sample_file();
  const std::uint64_t step = utf8.size() / 17;
  auto patched = [&](std::uint64_t at, std::string_view bytes) {
    std::string s = utf8;
    s.replace(at - 8, 16, 16, 'x');  // no character of the file cut around it
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::pair<const char*, std::string> files[] = {
      {"utf8", utf8},
      {"in-sample", patched(9 * step + 100, "\xE9")},
      {"between", patched(9 * step + 70'000, "\xE9")},
      {"split", patched(5 * step - 1, "\xC3\xA9")},
      {"head", patched(1'000'000, "\xE9")},
  };
  const char* rules_list[] = {"", "reorder 2\nreorder 7\n", "shorten-read 1\nshorten-read 9\n", "fail 5 3\n"};
  for (const auto& [name, bytes] : files) {
    const std::string path = write(name, bytes);
    auto local = ok("large_open", {{"path", path}});
    for (const char* r : rules_list) {
      rules(r);
      auto remote = open_remote(path, {{"agent", false}});
      rules("");
      EXPECT_EQ(without(remote, {"id", "path", "readonly"}).dump(), without(local, {"id", "path", "readonly"}).dump())
          << name << " " << r;
      ok("large_close", {{"id", remote["id"]}});
    }
    EXPECT_EQ(local["encoding"], std::string(name) == "in-sample" || std::string(name) == "head" ? "windows-1252" : "utf-8")
        << name;
  }
  EXPECT_NE(core::ssh::testing::read_text(sshd_.proxy_log()).find("FAILED 5"), std::string::npos) << "a fetch failed";
}

// The same path as the read-only folder's, for a server that logs in as root too.
TEST_F(RemoteLargeCut, ARefusedSiblingWritesInPlaceKeepingTheMode) {
  const std::string path = write("ip.txt", "alpha\nbeta\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::uint64_t id = open_remote(path, {{"agent", false}})["id"];
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 5}, {"text", "ALPHA"}, {"continues", false}});
  const auto before = names_in(sshd_.home());
  rules("fail-path 3 .kiv-code-tmp-\n");
  auto r = call("large_save", {{"id", id}});
  rules("");
  EXPECT_TRUE(r) << r.failure_text();
  EXPECT_EQ(read_file(path), "ALPHA\nbeta\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(sshd_.home()), before);
  EXPECT_TRUE(names_in(save_folder()).empty());
  EXPECT_NE(core::ssh::testing::read_text(sshd_.proxy_log()).find("FAILED 3"), std::string::npos) << "the sibling was refused";
}

TEST(RemoteSaveFolder, IsUsedOnlyWhenPrivateAndTheUsersOwn) {
  const std::string base = ::testing::TempDir() + "/remote-save-" + std::to_string(::getpid());
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  const std::string root = base + "/kiv-code-remote-save-" + std::to_string(::getuid());
  auto made = large::remote_save_folder(base);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, root);
  struct stat st {};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(large::remote_save_folder(base)) << "an existing private folder is fine";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  EXPECT_FALSE(large::remote_save_folder(base)) << "open to others";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(base + "/elsewhere");
  ::chmod((base + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(base + "/elsewhere", root);
  auto linked = large::remote_save_folder(base);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().zova, "io");
  std::filesystem::remove_all(base);
}

// An agent that greets and then says nothing, on the test server's real connection.
class SilentAgent : public RemoteLarge {
 protected:
  large::RemoteOpenLimits limits() const override { return {std::chrono::milliseconds(1500)}; }
  std::shared_ptr<const core::ssh::AgentHandle> silent() {
    auto live = ssh::lookup_ssh_session(ssh, "srv");
    EXPECT_TRUE(live);
    if (!live) return nullptr;
    auto connection = core::ssh::make_ssh_agent_connection((*live)->connection, (*live)->sftp, (*live)->home);
    return std::make_shared<core::ssh::AgentHandle>(
        core::ssh::AgentHandle{"printf KIVAGNT1; exec sleep 600", std::move(connection)});
  }
};

TEST_F(SilentAgent, ASilentStatOpensWithoutTheAgent) {
  const std::string path = write("s.txt", "one\ntwo\n");
  ::testing::internal::CaptureStderr();
  auto opened = large::open_remote_document(std::nullopt, ssh, "srv", path, silent(), limits());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(opened->agent);
  EXPECT_EQ(opened->session->original->remote_agent(), nullptr);
  EXPECT_NE(err.find("agente: "), std::string::npos) << err;
  EXPECT_EQ(opened->size, 8u);
}

TEST_F(SilentAgent, AFailedSftpOpenAnswersItsErrorAndStopsTheStatBesideIt) {
  ::testing::internal::CaptureStderr();
  auto opened = large::open_remote_document(std::nullopt, ssh, "srv", sshd_.home() + "/nothing-here", silent(), limits());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().zova, "ssh.sftp");
  EXPECT_EQ(err.find("agente: "), std::string::npos) << err;
}

}  // namespace
}  // namespace app
