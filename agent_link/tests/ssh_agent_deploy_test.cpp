// Deployment of the real x86-64 agent over the SSH seam into a temporary home folder: the
// first upload, a wrong file under the right name, a second connection, two opens at once,
// uname's words, and a silent uname.
#include "agent_link/deploy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_link/embedded_agents.h"
#include "ssh_agent_local.h"

namespace core::ssh {
namespace {

namespace fs = std::filesystem;
using testing::expect_uploaded_agent;
using testing::LocalConnection;
using testing::plant_older_agents;
using testing::read_bytes;
using testing::real_agent;
using testing::real_programs;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class AgentDeployment : public ::testing::Test {
 protected:
  AgentDeployment() {
    std::string tmpl = (fs::temp_directory_path() / "kiv-deploy-XXXXXX").string();
    home_ = ::mkdtemp(tmpl.data());
  }
  ~AgentDeployment() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::shared_ptr<LocalConnection> connect() { return std::make_shared<LocalConnection>(home_.string() + "/"); }
  fs::path folder() const { return home_ / ".cache/kiv-code"; }
  std::string expected_name() const { return agent_file_name(agent_program_hash(real_agent())); }

  fs::path home_;
};

TEST_F(AgentDeployment, TheFirstOpenUploadsTheAgentAndClearsAwayOlderOnes) {
  plant_older_agents(folder(), write_file);

  auto connection = connect();
  AgentSlot slot;
  auto handle = ensure_remote_agent(connection, slot, real_programs());
  ASSERT_NE(handle, nullptr) << slot.state.failure;
  EXPECT_EQ(slot.state.kind, AgentState::Kind::Ready);
  expect_uploaded_agent(folder(), expected_name(), *handle);
  EXPECT_EQ(connection->uploads.load(), 1);
  EXPECT_EQ(connection->execs.load(), 1);
  EXPECT_EQ(connection->channels.load(), 2);  // the failed Hello and the one after the upload

  // Later opens on this connection cost nothing.
  EXPECT_EQ(ensure_remote_agent(connection, slot, real_programs()), handle);
  EXPECT_EQ(connection->channels.load(), 2);

  // A second connection finds the agent in place: one uname and one Hello.
  auto second = connect();
  AgentSlot second_slot;
  ASSERT_NE(ensure_remote_agent(second, second_slot, real_programs()), nullptr);
  EXPECT_EQ(second->execs.load(), 1);
  EXPECT_EQ(second->channels.load(), 1);
  EXPECT_EQ(second->uploads.load(), 0);
}

TEST_F(AgentDeployment, AFileOfTheRightNameButAnotherHashIsReplaced) {
  fs::create_directories(folder());
  write_file(folder() / expected_name(), "#!/bin/sh\nexit 0\n");
  ::chmod((folder() / expected_name()).c_str(), 0700);
  auto connection = connect();
  AgentSlot slot;
  ASSERT_NE(ensure_remote_agent(connection, slot, real_programs()), nullptr) << slot.state.failure;
  EXPECT_EQ(read_bytes((folder() / expected_name()).string()), real_agent());
  EXPECT_EQ(connection->uploads.load(), 1);
}

TEST_F(AgentDeployment, TwoOpensAtOnceRunOneDeployment) {
  auto connection = connect();
  AgentSlot slot;
  SharedAgentHandle a, b;
  std::thread first([&] { a = ensure_remote_agent(connection, slot, real_programs()); });
  std::thread second([&] { b = ensure_remote_agent(connection, slot, real_programs()); });
  first.join();
  second.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(connection->execs.load(), 1);
  EXPECT_EQ(connection->uploads.load(), 1);
}

TEST_F(AgentDeployment, UnameWordsChooseTheProgram) {
  struct Case {
    std::string output;
    std::optional<std::string> arch;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"Linux x86_64\n", "x86_64", ""},
      {"Linux amd64\n", "x86_64", ""},
      {"Linux\taarch64\n", "aarch64", ""},
      {"Linux arm64", "aarch64", ""},
      {"Linux armv7l\n", std::nullopt, "agent unavailable: processor armv7l"},
      {"Darwin arm64\n", std::nullopt, "agent unavailable: system Darwin"},
      {"", std::nullopt, "agent unavailable: system "},
      {"Linux\n", std::nullopt, "agent unavailable: processor "},
      {"linux x86_64\n", std::nullopt, "agent unavailable: system linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto connection = connect();
    connection->rewrite = [&](const std::string& line) {
      return line == "uname -sm" ? "printf '" + c.output + "'" : line;
    };
    std::vector<std::string> asked;
    AgentProgramFor programs = [&](std::string_view arch) -> std::optional<std::vector<uint8_t>> {
      asked.emplace_back(arch);
      return std::nullopt;  // stops before any upload
    };
    AgentSlot slot;
    EXPECT_EQ(ensure_remote_agent(connection, slot, programs), nullptr);
    EXPECT_EQ(slot.state.kind, AgentState::Kind::Failed);
    if (c.arch) {
      EXPECT_EQ(asked, std::vector<std::string>{*c.arch});
      EXPECT_EQ(slot.state.failure, "agent unavailable: no agent for " + *c.arch);
    } else {
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(slot.state.failure, c.failure);
    }
  }
}

TEST_F(AgentDeployment, ASilentUnameFailsOnceAndTheNextOpenDoesNotWait) {
  auto connection = connect();
  connection->rewrite = [](const std::string& line) { return line == "uname -sm" ? "sleep 30" : line; };
  DeployLimits limits;
  limits.uname = std::chrono::milliseconds(300);
  AgentSlot slot;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ensure_remote_agent(connection, slot, real_programs(), limits), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(slot.state.kind, AgentState::Kind::Failed);
  EXPECT_EQ(slot.state.failure, "agent unavailable: ssh: no answer within 300 ms");

  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(ensure_remote_agent(connection, slot, real_programs(), limits), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
  EXPECT_EQ(connection->execs.load(), 1);
}

TEST_F(AgentDeployment, AnAgentThatNeverGreetsFailsWithTheExchangesText) {
  auto connection = connect();
  // Every channel runs a silent program: the Hello gets no greeting.
  connection->rewrite = [](const std::string& line) { return line == "uname -sm" ? "echo Linux x86_64" : "sleep 30"; };
  DeployLimits limits;
  limits.hello.greeting = std::chrono::milliseconds(300);
  AgentSlot slot;
  EXPECT_EQ(ensure_remote_agent(connection, slot, real_programs(), limits), nullptr);
  EXPECT_EQ(slot.state.failure, "agent unavailable: no agent answer");
  EXPECT_EQ(connection->uploads.load(), 1);
}

TEST_F(AgentDeployment, AFolderThatCannotBeMadeFailsWithTheSftpText) {
  auto connection = std::make_shared<LocalConnection>((home_ / "missing/home").string());
  AgentSlot slot;
  EXPECT_EQ(ensure_remote_agent(connection, slot, real_programs()), nullptr);
  EXPECT_EQ(slot.state.failure, "agent unavailable: sftp: No such file or directory");
  EXPECT_EQ(connection->uploads.load(), 0);
}

TEST(AgentHello, TheVerdictOnOneHelloExchange) {
  auto connection = std::make_shared<LocalConnection>("/");
  namespace wire = large::wire;
  struct Case {
    std::string name;
    std::string command;
    std::optional<AgentError> want;  // none: success
  };
  const std::vector<Case> cases = {
      {"the expected agent", testing::stub_agent({wire::HelloReply{1, "0.8.3", 77}, wire::Done{}}), std::nullopt},
      {"another version text only", testing::stub_agent({wire::HelloReply{1, "9.9.9", 77}, wire::Done{}}), std::nullopt},
      {"another hash", testing::stub_agent({wire::HelloReply{1, "0.8.3", 78}, wire::Done{}}),
       AgentError::unavailable("another version")},
      {"another protocol", testing::stub_agent({wire::HelloReply{2, "0.8.3", 77}, wire::Done{}}),
       AgentError::unavailable("another version")},
      {"Done without a HelloReply", testing::stub_agent({wire::Progress{1, 1}, wire::Done{}}),
       AgentError::unavailable("no answer")},
      {"the agent's failure", testing::stub_agent({wire::Failure{"agent.protocol", "unknown request"}}),
       AgentError::remote("agent.protocol", "unknown request")},
      {"no agent there", "echo 'sh: 1: agent: not found' >&2; exit 127",
       AgentError::unavailable("exit 127: sh: 1: agent: not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_agent_hello(AgentHandle{c.command, connection}, 77);
    if (!c.want) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.want);
    }
  }
}

TEST(AgentNames, FolderAndFileName) {
  EXPECT_EQ(agent_folder("/home/ana"), "/home/ana/.cache/kiv-code");
  EXPECT_EQ(agent_folder("/home/ana//"), "/home/ana/.cache/kiv-code");
  EXPECT_EQ(agent_folder(""), "/.cache/kiv-code");
  EXPECT_EQ(agent_file_name(0x1f), "agent-0.8.3-000000000000001f");
  EXPECT_EQ(agent_program_hash({}), 0xcbf29ce484222325ull);
  const std::vector<uint8_t> a = {'a'};
  EXPECT_EQ(agent_program_hash(a), 0xaf63dc4c8601ec8cull);
}

TEST(EmbeddedAgents, UnpackToTheBuiltPrograms) {
  EXPECT_EQ(unpack_embedded_agent("x86_64"), std::optional(real_agent()));
  EXPECT_EQ(unpack_embedded_agent("aarch64"), std::optional(read_bytes(KIV_AGENT_AARCH64)));
  for (std::string_view other : {"arm64", "X86_64", "", "x86_64 "}) EXPECT_EQ(unpack_embedded_agent(other), std::nullopt);

  auto stream = embedded_agent_stream("x86_64");
  ASSERT_TRUE(stream);
  std::vector<uint8_t> cut(stream->begin(), stream->begin() + static_cast<std::ptrdiff_t>(stream->size() / 2));
  EXPECT_EQ(gunzip(cut), std::nullopt);
  std::vector<uint8_t> damaged(stream->begin(), stream->end());
  damaged[damaged.size() / 2] ^= 0xff;
  EXPECT_EQ(gunzip(damaged), std::nullopt);
}

}  // namespace
}  // namespace core::ssh
