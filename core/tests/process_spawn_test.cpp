// The program a child given its own PATH runs: relative folders of that PATH lie below the
// child's working folder, never this process's; and the PATH a program's folder goes in front
// of, which is none (the child keeps this one's) when the folder cannot be written in a PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/tests/test_util.h"
#include "core/packages/npm.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"

namespace core::process {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

void script(const fs::path& path, std::string_view says) {
  fs::create_directories(path.parent_path());
  base::testing::write_file(path, "#!/bin/sh\necho " + std::string(says) + "\n");
  ::chmod(path.c_str(), 0755);
}

// What the child printed, or the errno of a failed start.
std::string run(const SpawnSpec& spec) {
  auto spawned = spawn(spec);
  if (!spawned) return "errno " + std::to_string(spawned.error());
  Child child(spawned->pid);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(spawned->out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  child.wait();
  return out;
}

// Runs in `here` as this process's working folder, restored afterwards.
struct InFolder {
  explicit InFolder(const fs::path& here) : before(fs::current_path()) { fs::current_path(here); }
  ~InFolder() { fs::current_path(before); }
  fs::path before;
};

TEST(ChildPath, RelativeFoldersLieBelowTheChildsWorkingFolder) {
  TempDir dir;
  const fs::path editor = dir.path() / "editor", child = dir.path() / "child";
  // The same names below both folders: which one runs tells whose folder the lookup used.
  for (const char* rel : {"bin/tool", "tools/x/tool", "tool"}) {
    script(editor / rel, "editor");
    script(child / rel, "child");
  }
  script(dir.path() / "abs/tool", "absolute");
  InFolder in(editor);
  struct Case {
    std::string path;
    std::optional<std::string> cwd;
    std::string says;
  };
  const Case cases[] = {
      {"bin", child.string(), "child\n"},
      {"./tools/x", child.string(), "child\n"},
      {"missing:bin", child.string(), "child\n"},
      {"", child.string(), "child\n"},
      {(dir.path() / "abs").string() + ":bin", child.string(), "absolute\n"},
      {"bin", std::nullopt, "editor\n"},
      {"bin", "../child", "child\n"},
      {"nowhere", child.string(), "errno " + std::to_string(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.cwd.value_or("(this folder)"));
    SpawnSpec spec;
    spec.argv = {"tool"};
    spec.env = {{"PATH", c.path}};
    spec.cwd = c.cwd;
    EXPECT_EQ(run(spec), c.says);
  }
}

TEST(ChildPath, AFolderThatHoldsAColonLeavesThePathAsItIs) {
  const char* was = std::getenv("PATH");
  const std::string saved = was ? was : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(search_path_with_dir("/opt/node/bin"), "/opt/node/bin:/usr/bin:/bin");
  EXPECT_EQ(search_path_with_dir("/opt/node:22/bin"), std::nullopt);
  EXPECT_EQ(core::packages::npm_command("/opt/node/bin/node").path, "/opt/node/bin:/usr/bin:/bin");
  EXPECT_EQ(core::packages::npm_command("/opt/node:22/bin/node").path, std::nullopt);
  if (was) ::setenv("PATH", saved.c_str(), 1);
  else ::unsetenv("PATH");
}

}  // namespace
}  // namespace core::process
