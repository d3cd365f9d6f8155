// Documents of a server through the real test sshd: every reading answer of the large-file
// commands for the remote document equals the local engine's on the same file, with the agent
// and without; small files, names, the open's failures and an agent that says nothing.
#include <gtest/gtest.h>

#include "agent_link/exchange.h"
#include "agent_link/ssh_connection.h"
#include "app/ssh/ssh.h"
#include "app/tests/large_remote_fixture.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using testing::query;
using testing::RemoteLarge;
using testing::sample_file;

// Opens one file both ways and compares the open results, the reads before and after an edit, and
// then the link kept for the remote document until it is closed.
TEST_F(RemoteLarge, WithoutTheAgentEveryReadAgreesWithTheLocalEngine) {
  const std::string path = write("big.txt", sample_file());
  auto local = ok("large_open", {{"path", path}});
  auto remote = open_remote(path, {{"agent", false}, {"readonly", true}});
  EXPECT_EQ(remote["path"], "ssh://srv" + path);
  EXPECT_EQ(remote["name"], "big.txt");
  EXPECT_EQ(remote["agent"], false);
  EXPECT_EQ(remote["readonly"], true);
  // The first line alone ends in CR LF and the rest in LF, so this answer comes from the start of
  // the file.
  EXPECT_EQ(remote["lineEnding"], "\r\n");
  // The three fields taken out differ by design. The agent field stays in, so the local answer has
  // to say false as well.
  EXPECT_EQ(without(remote, {"id", "path", "readonly"}).dump(), without(local, {"id", "path", "readonly"}).dump());
  const std::uint64_t l = local["id"], r = remote["id"];
  // Edits work on the document of the server as on the local one.
  expect_agreement_through_an_edit(l, r);

  auto link = large::clone_remote_link(sessions, r);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->connection, "srv");
  EXPECT_EQ(link->remote_path, path);
  // Still the size of the file on the server: the edit made above is unsaved, which the modified
  // flag on the next line tells.
  EXPECT_EQ(link->size, sample_file().size());
  EXPECT_TRUE(link->modified);
  EXPECT_FALSE(link->agent);
  // A local document has no link, and closing a remote one drops its link together with the
  // document.
  EXPECT_FALSE(large::clone_remote_link(sessions, l));
  EXPECT_TRUE(ok("large_close", {{"id", r}}).is_null());
  EXPECT_FALSE(large::clone_remote_link(sessions, r));
  EXPECT_EQ(code("large_status", {{"id", r}}), "doc.notOpen");
}

TEST_F(RemoteLarge, SmallFilesAndTheirOpenResult) {
  // One small file and the open result expected for it. readonly is passed on as it stands, and
  // null counts as false.
  struct Case {
    const char* name;
    std::string bytes;
    json readonly;
    const char* line_ending;
    const char* encoding;
    bool bom;
  };
  // In latin the single byte E9 before a line break is not valid UTF-8, so the file is taken as
  // windows-1252. In bom the three mark bytes count towards the size, which is 6 for "hi\n".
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
    // The end at 100 lies past each of these files, so both engines must also cut the range in the
    // same way, down to the empty file.
    EXPECT_EQ(ok("large_text", {{"id", o["id"]}, {"start", 0}, {"end", 100}}),
              ok("large_text", {{"id", local["id"]}, {"start", 0}, {"end", 100}}))
        << c.name;
    ok("large_close", {{"id", o["id"]}});
  }
}

TEST_F(RemoteLarge, TheNameComesFromTheAddress) {
  // The name is the last part of the address, with a slash at its end ignored. Where that leaves
  // no usable name, as with ".." or a lone slash, the whole address is shown.
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/u/a.txt"), "a.txt");
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/u/dir/"), "dir");
  EXPECT_EQ(large::remote_document_name("ssh://srv/home/.."), "ssh://srv/home/..");
  EXPECT_EQ(large::remote_document_name("/"), "/");
  const std::string path = write("real.txt", "x\n");
  // The path says which file is read and the uri what is shown, so the name is shown.log although
  // real.txt is opened.
  auto o = ok("large_open_remote", {{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv/elsewhere/shown.log"}, {"agent", false}});
  EXPECT_EQ(o["name"], "shown.log");
  EXPECT_EQ(o["path"], "ssh://srv/elsewhere/shown.log");
}

TEST_F(RemoteLarge, FailuresOfTheOpen) {
  const std::string path = write("f.txt", "x\n");
  // Builds fresh arguments on each call, so a key changed or erased for one case does not carry
  // over to the next.
  auto base = [&] { return json{{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv" + path}, {"agent", false}}; };
  auto missing = base();
  missing["path"] = sshd_.home() + "/nothing-here";
  EXPECT_EQ(code("large_open_remote", missing), "ssh.sftp");
  auto offline = base();
  offline["connection"] = "other";
  EXPECT_EQ(code("large_open_remote", offline), "ssh.offline");
  // Asking for the agent must not change the answer for a connection that does not exist.
  offline["agent"] = true;
  EXPECT_EQ(code("large_open_remote", offline), "ssh.offline");
  for (const char* key : {"connection", "path", "uri"}) {
    auto args = base();
    args.erase(key);
    // A missing argument is answered with plain text and no code, so the text is searched for the
    // name of the key.
    auto r = call("large_open_remote", args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.text().find("invalid args"), std::string::npos) << r.text();
    EXPECT_NE(r.text().find(key), std::string::npos) << r.text();
  }
  auto wrong = base();
  wrong["agent"] = "yes";
  EXPECT_NE(call("large_open_remote", wrong).text().find("invalid args"), std::string::npos);
  // None of the failed opens may leave a link behind.
  EXPECT_TRUE(sessions.links.empty());
}

TEST_F(RemoteLarge, WithTheAgentEveryReadAgreesWithTheLocalEngine) {
  const std::string path = write("agent.txt", sample_file());
  auto local = ok("large_open", {{"path", path}});
  // A null agent is the same as leaving it out, and the agent is used. The comparison below
  // therefore takes the agent field out, since the local answer differs there.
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
  // The same handle object, not just an equal one: both documents share one agent of the
  // connection.
  EXPECT_EQ(other->agent->handle, link->agent->handle);
  // agent false never asks the agent, even when it is there.
  EXPECT_EQ(open_remote(path, {{"agent", false}})["agent"], false);
}

// An agent that greets and then says nothing, on the test server's real connection.
class SilentAgent : public RemoteLarge {
 protected:
  // A short limit, so the tests of a silent agent end soon. It takes effect because they hand
  // limits() to open_remote_document themselves.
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
  // Ends the capture before the first ASSERT, which could otherwise return from the test with
  // stderr still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().message;
  // The open succeeds through SFTP alone: neither the result nor the document's original holds an
  // agent, and stderr carries one trace of the failed attempt.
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
  // The SFTP error decides the answer at once. Had the open waited for the silent stat to time
  // out, its message would be on stderr as in the test above.
  EXPECT_EQ(err.find("agente: "), std::string::npos) << err;
}

}  // namespace
}  // namespace app
