// The association commands and the two start-up switches, in temporary XDG folders with the
// real desktop tools (and a recording stub of xdg-mime where the call itself is the point);
// the registered entry loaded and launched by GLib the way the desktop's "Open with" does.
#include "app/desktop/associations.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::ScopedEnv;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Harness;
using app::testing::TempDir;

// The order of the members matters: root is taken from dir, the variables from root, and the
// harness comes after them, so its commands are created with the temporary folders in place.
// Destruction runs the other way, and the folder goes last.
class AssociationsTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root{dir.path()};
  ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "X-Generic"};
  ScopedEnv no_image{"APPIMAGE", ""};
  Harness harness{association_commands()};

  // Runs after the members are set up and removes APPIMAGE altogether, since a variable set to
  // nothing is not the same as one that is absent.
  AssociationsTest() {
    ::unsetenv("APPIMAGE");
    fs::create_directories(root / "config");
  }
  // Asks the program's own code for the path, so the tests do not repeat how the entry's file is
  // named.
  std::string entry_file() const { return core::desktop::desktop_entry_path(program_entry()); }
  static Json choices(Json groups, Json extra = Json::array(), Json exclude = Json::array()) {
    return {{"groups", groups}, {"extra", extra}, {"exclude", exclude}, {"contextMenu", true}};
  }
};

TEST_F(AssociationsTest, InfoApplyAndDefaults) {
  auto before = harness.json("associations_info", Json::object());
  ASSERT_TRUE(before) << before.text();
  auto info = before.json();
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["groups"].size(), 6u);
  EXPECT_EQ(info["groups"][0]["id"], "web");
  EXPECT_EQ(info["registered"], Json::array());
  EXPECT_EQ(info["defaults"], Json::array());
  EXPECT_EQ(info["firstRunDefaults"].size(), 18u);

  auto all = harness.json("associations_apply", {{"choices", choices({"web", "data", "config", "scripts", "text", "other"})}});
  ASSERT_TRUE(all) << all.text();
  // The expected list is built from the groups that the info command itself returned, one group
  // after another, so the order is checked without writing out the table here.
  Json expected = Json::array();
  for (const auto& g : info["groups"])
    for (const auto& e : g["extensions"]) expected.push_back(e);
  EXPECT_EQ(all.json(), expected);  // all 61, in table order
  EXPECT_NE(read_file(entry_file()).find("StartupWMClass=kiv-code\n"), std::string::npos);
  // A PNG file starts with the byte 0x89 and then the letters PNG, hence the offset of 1.
  EXPECT_EQ(read_file(root / "data/icons/hicolor/128x128/apps/kivcode.png").substr(1, 3), "PNG");

  auto made = harness.json("associations_make_default", {{"extensions", info["firstRunDefaults"]}});
  ASSERT_TRUE(made) << made.text();
  EXPECT_EQ(made.json(), true);
  auto after = harness.json("associations_info", Json::object()).json();
  EXPECT_EQ(after["registered"].size(), 61u);
  // In a bare desktop our types have no other handler; the first-run set is ours for sure.
  for (const auto& f : info["firstRunDefaults"])
    EXPECT_NE(std::find(after["defaults"].begin(), after["defaults"].end(), f), after["defaults"].end()) << f;
  // The comparison goes by position in the registered list and not by the alphabet: the defaults
  // must keep that list's order.
  EXPECT_TRUE(std::is_sorted(after["defaults"].begin(), after["defaults"].end(), [&](const Json& a, const Json& b) {
    auto at = [&](const Json& e) { return std::find(after["registered"].begin(), after["registered"].end(), e); };
    return at(a) < at(b);
  }));

  // An extra alone is listed by the entry but never reported.
  auto extra = harness.json("associations_apply", {{"choices", choices(Json::array(), {".tpl"})}});
  EXPECT_EQ(extra.json(), Json::array());
  // The type line holds this one type only, so applying new choices replaces the earlier 61
  // extensions instead of adding to them.
  EXPECT_NE(read_file(entry_file()).find("MimeType=text/x-kivcode-tpl;\n"), std::string::npos);
  // An excluded extension that shares its type with a chosen one still counts.
  auto web = harness.json("associations_apply", {{"choices", choices({"web"}, Json::array(), {".mjs"})}}).json();
  EXPECT_NE(std::find(web.begin(), web.end(), ".mjs"), web.end());
}

TEST_F(AssociationsTest, RefusedArguments) {
  Json partial = {{"groups", {"web"}}, {"extra", Json::array()}, {"exclude", Json::array()}};
  auto a = harness.json("associations_apply", {{"choices", partial}});
  ASSERT_FALSE(a);
  EXPECT_NE(a.failure_text().find("missing field `contextMenu`"), std::string::npos) << a.failure_text();
  // The refusal comes before anything is written: not even the data folder was made.
  EXPECT_FALSE(fs::exists(root / "data"));
  EXPECT_FALSE(harness.json("associations_make_default", {{"extensions", "web"}}));
  EXPECT_FALSE(harness.json("associations_make_default", {{"extensions", {1}}}));
  // The length is given explicitly because a plain literal would end at the NUL and pass as "a".
  auto nul = harness.json("associations_make_default", {{"extensions", {std::string("a\0b", 3)}}});
  EXPECT_NE(nul.failure_text().find("NUL"), std::string::npos);
}

TEST_F(AssociationsTest, MakeDefaultRunsTheToolWithTheSortedTypes) {
  const fs::path bin = root / "bin";
  // The stub appends its arguments to a log beside itself and exits with the status in
  // KIV_STUB_STATUS, or 0 when that is unset.
  write_file(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" >> \"$0.log\"\nexit \"${KIV_STUB_STATUS:-0}\"\n");
  ::chmod((bin / "xdg-mime").c_str(), 0700);
  // The stub folder goes in front of the old PATH, which must stay because the stub itself needs a
  // shell and its tools.
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  const std::string name = core::desktop::desktop_file_name(program_entry());
  ASSERT_EQ(harness.json("associations_make_default", {{"extensions", Json::array()}}).json(), true);
  ASSERT_EQ(harness.json("associations_make_default", {{"extensions", {".vue", ".PHP", ".js", ".mjs"}}}).json(), true);
  // The first line shows that an empty list still runs the tool, with the entry's name alone. In
  // the second, .js and .mjs become one type, and the types are in byte order, so PHP with its
  // capitals comes before vue.
  EXPECT_EQ(read_file(bin / "xdg-mime.log"), "default " + name + "\ndefault " + name +
                                                 " application/javascript text/x-kivcode-PHP text/x-kivcode-vue\n");
  ScopedEnv failing("KIV_STUB_STATUS", "4");
  auto failed = harness.json("associations_make_default", {{"extensions", {".vue"}}});
  ASSERT_FALSE(failed);
  // The stub's exit status 4 turns into an io error; the number itself is not passed on.
  EXPECT_EQ(failed.json(), (Json{{"zova", "io"}, {"detail", "xdg-mime default falhou"}, {"message", "xdg-mime default falhou"}}));
}

TEST_F(AssociationsTest, StartUpSwitches) {
  // The settings may hold comments and trailing commas, and both must be read here. The excluded
  // .CSS is in capitals to show that case does not matter.
  write_file(root / "config/kiv-code/settings.json",
             "{\n  // only the web files\n  \"associations_groups\": [\"web\"],\n  \"associations_exclude\": [\".CSS\"],\n}\n");
  // The switch counts only as the first argument. After a file name it gives no value, which means
  // a normal start and not an exit status.
  EXPECT_EQ(run_association_switch({"kiv-zova", "/tmp/a.txt", "--register-associations"}), std::nullopt);
  EXPECT_EQ(run_association_switch({"kiv-zova"}), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_file()));
  EXPECT_EQ(run_association_switch({"kiv-zova", "--unregister-associations"}), 0);  // nothing there yet
  EXPECT_EQ(run_association_switch({"kiv-zova", "--register-associations"}), 0);
  const auto registered = core::desktop::registered_extensions(program_entry());
  EXPECT_EQ(registered.size(), 15u);
  EXPECT_EQ(std::find(registered.begin(), registered.end(), ".css"), registered.end());
  EXPECT_EQ(run_association_switch({"kiv-zova", "--unregister-associations"}), 0);
  EXPECT_FALSE(fs::exists(entry_file()));
  // A data folder that cannot be made.
  write_file(root / "blocked", "x");
  // XDG_DATA_HOME now points to a regular file, so no folder can be made below it and the switch
  // ends with 1.
  ScopedEnv blocked("XDG_DATA_HOME", (root / "blocked").string());
  EXPECT_EQ(run_association_switch({"kiv-zova", "--register-associations"}), 1);
}

// Runs the start-up switch with the error stream caught: the exit status and what it printed.
std::pair<std::optional<int>, std::string> run_switch_caught(const fs::path& err_file) {
  // Text still buffered from before must leave now, or it would land in the caught file. The
  // second flush does the same for the switch's own text before the old stream is put back.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int file = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, 2);
  ::close(file);
  auto status = run_association_switch({"kiv-zova", "--register-associations"});
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return {status, read_file(err_file)};
}

// What the desktop does with the entry: GLib loads it (it looks the program up first) and
// starts it with a file; the program records the path it was started as and its arguments.
std::optional<std::string> launch_with_glib(const std::string& entry_file, const std::string& file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  if (!info) return std::nullopt;
  // The file is passed as a URI, so the space in "notes file.txt" travels as %20; the program must
  // still receive the plain path.
  GList* uris = g_list_append(nullptr, g_filename_to_uri(file.c_str(), nullptr, nullptr));
  GPid pid = 0;
  auto got_pid = [](GDesktopAppInfo*, GPid p, gpointer out) { *static_cast<GPid*>(out) = p; };
  GError* error = nullptr;
  // Without the do-not-reap flag GLib would collect the child itself and the waitpid below would
  // have nothing to wait for.
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, got_pid, &pid, &error);
  g_list_free_full(uris, g_free);
  g_object_unref(info);
  if (!launched) {
    // The message is copied before g_clear_error frees it.
    std::string message = error ? error->message : "launch failed";
    g_clear_error(&error);
    return "launch failed: " + message;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Returned only after the program has ended, so the file it writes is complete when the test
  // reads it.
  return std::string();
}

TEST_F(AssociationsTest, TheRegisteredEntryStartsTheProgramFromAnyFolderOrIsRefused) {
  write_file(root / "config/kiv-code/settings.json", "{\"associations_groups\": [\"text\"]}\n");
  write_file(root / "notes file.txt", "x\n");
  // The folder names are full of characters that mean something to a shell or to the entry's Exec
  // line. All must survive the way there and back, except the percent sign and control characters,
  // which are refused with a reason.
  struct Case {
    std::string folder;
    std::optional<std::string> refused;  // the reason printed, when the path cannot be registered
  } cases[] = {
      {"plain", std::nullopt},
      {"with \"double\" quotes", std::nullopt},
      {"cost $HOME and ${x}", std::nullopt},
      {"back`quote`", std::nullopt},
      {"a space", std::nullopt},
      {"back\\slash \\\\two", std::nullopt},
      {"it's; semi & amp", std::nullopt},
      {"100% sure", "holds a \"%\""},
      {"new\nline", "new line or another control character"},
      {"tab\there", "new line or another control character"},
  };
  // The program writes the path it was started as and then each argument on its own line, so a
  // path split at a space would show as extra lines.
  const std::string recorder = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + (root / "started").string() + "\"\n";
  for (const auto& c : cases) {
    const fs::path program = root / "apps" / c.folder / "kiv-zova";
    write_file(program, recorder);
    ::chmod(program.c_str(), 0700);
    // APPIMAGE names the program to register, so each case registers its own copy of the recorder.
    ScopedEnv image("APPIMAGE", program.string());
    // What the previous case left behind is removed first; otherwise an old entry could hide that
    // a refused path wrote nothing, or an old record could pass for a new start.
    fs::remove(entry_file());
    fs::remove(root / "data/mime/packages/kiv-zova.xml");
    fs::remove(root / "started");
    auto [status, printed] = run_switch_caught(root / "stderr");
    if (c.refused) {
      EXPECT_EQ(status, 1) << c.folder;
      EXPECT_NE(printed.find("could not register the file associations: the program's path"), std::string::npos) << printed;
      EXPECT_NE(printed.find(*c.refused), std::string::npos) << printed;
      // A refusal must leave neither the entry nor the type package, so that no half registration
      // remains.
      EXPECT_FALSE(fs::exists(entry_file())) << c.folder;
      EXPECT_FALSE(fs::exists(root / "data/mime/packages/kiv-zova.xml")) << c.folder;
      continue;
    }
    ASSERT_EQ(status, 0) << c.folder << ": " << printed;
    auto launched = launch_with_glib(entry_file(), (root / "notes file.txt").string());
    ASSERT_TRUE(launched) << "GLib does not load the entry for " << c.folder << ":\n" << read_file(entry_file());
    EXPECT_EQ(*launched, "") << c.folder;
    // Exactly two lines: the full program path, unchanged by any quoting, and the file as one
    // argument.
    EXPECT_EQ(read_file(root / "started"), program.string() + "\n" + (root / "notes file.txt").string() + "\n") << c.folder;
  }
}

}  // namespace
}  // namespace app::desktop
