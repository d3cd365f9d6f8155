// File associations: the groups and the rules that pick extensions, the settings file, the
// desktop entry's exact lines (checked by desktop-file-validate), and the installed files as
// the real update-mime-database, gio and xdg-mime read them, all inside a temporary XDG
// data and configuration folder of each test.
#include "core/desktop/associations.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "base/tests/test_util.h"

namespace core::desktop {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using base::testing::write_file;

// A test's own XDG folders: data, configuration, and the cache gio would write.
struct XdgFolders {
  // Must stay the first member: the variables below take their paths from it while they are
  // initialized.
  TempDir root;
  ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
  // Keeps xdg-mime on its generic path whatever desktop the test machine names.
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "X-Generic"};
  XdgFolders() {
    // Only the configuration folder is made. The data folder stays absent until something is
    // installed, so a test can take its absence as proof that nothing was written.
    fs::create_directories(root / "config");
    ::unsetenv("DESKTOP_SESSION");
    ::unsetenv("KDE_FULL_SESSION");
    ::unsetenv("GNOME_DESKTOP_SESSION_ID");
  }
  std::string data_dir() const { return (root / "data").string(); }
};

// Returns what the command prints on standard output and drops its exit status, so a caller that
// needs the status has the shell echo it. Standard error is captured only where the command
// redirects it. A failed popen gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The call's parentheses also keep the commas of the list from splitting a macro's arguments,
// which bare braces would not do.
std::vector<std::string> list(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

TEST(AssociationRules, NormalizeExtension) {
  // Surrounding white space goes, Unicode spaces included, then leading dots; the rest is
  // lowercased and gets one dot back, so " .TPL " becomes ".tpl" and "..md" becomes ".md". Inner
  // dots stay, as in "tar.gz", but a trailing dot, an inner space or a slash refuses the whole
  // input. The length limit is 40 characters without the dot: 40 pass, 41 do not.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {" .TPL ", ".tpl"}, {"tar.gz", ".tar.gz"}, {"..md", ".md"}, {"\u00dcn\u00ef", ".\u00fcn\u00ef"},
      {"x_y-z", ".x_y-z"}, {"\u2003.Py\u3000", ".py"}, {"", std::nullopt}, {".", std::nullopt},
      {"a b", std::nullopt}, {"a/b", std::nullopt}, {"abc.", std::nullopt},
      {std::string(40, 'a'), "." + std::string(40, 'a')}, {std::string(41, 'a'), std::nullopt},
      {"\u00bd", ".\u00bd"},  // a vulgar fraction is a number (No)
      {"a*", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extension(c.in), c.out) << c.in;
}

TEST(AssociationRules, GroupsAndFirstRunList) {
  const auto& groups = association_groups();
  ASSERT_EQ(groups.size(), 6u);
  size_t total = 0;
  std::set<std::string_view> seen;
  for (const auto& g : groups) {
    total += g.extensions.size();
    // The set spans the groups, so an extension listed in two of them fails here, as does one
    // listed twice in a group.
    for (auto e : g.extensions) EXPECT_TRUE(seen.insert(e).second) << e;
  }
  EXPECT_EQ(total, 61u);
  ASSERT_EQ(first_run_defaults().size(), 18u);
  // The last three places are pinned because the list has an order of its own, which is not
  // alphabetical: .svelte comes before .sql and .json.
  EXPECT_EQ(first_run_defaults()[15], ".svelte");
  EXPECT_EQ(first_run_defaults()[16], ".sql");
  EXPECT_EQ(first_run_defaults()[17], ".json");
}

TEST(AssociationRules, SelectExtensions) {
  // The expected list comes from the table itself and is sorted, since the selection returns its
  // result sorted.
  auto web = [] {
    std::vector<std::string> out;
    for (auto e : association_groups()[0].extensions) out.emplace_back(e);
    std::sort(out.begin(), out.end());
    return out;
  }();
  // Removing elements keeps the order of the others, so the expected list stays sorted.
  auto without = [](std::vector<std::string> v, std::initializer_list<const char*> drop) {
    for (auto d : drop) v.erase(std::remove(v.begin(), v.end(), d), v.end());
    return v;
  };
  // The settings are filled in the order groups, extras, exclusions, context menu. Exclusions go
  // through the same normalisation as extras and win over them: the extra ".tpl" with the
  // exclusion "tpl" leaves nothing. Unknown group ids and malformed extras are dropped without an
  // error, and repeats collapse into one.
  struct Case {
    const char* what;
    AssociationSettings settings;
    std::vector<std::string> expected;
  } cases[] = {
      {"web, WEB and an unknown id", {list({"web", "WEB", "nope", "web"}), {}, {}, true}, web},
      {"exclusions normalised", {list({"web"}), {}, list({".PHP", "js"}), true}, without(web, {".php", ".js"})},
      {"extras normalised once", {{}, list({".tpl", "tpl", " .TPL"}), {}, true}, list({".tpl"})},
      {"an excluded extra", {{}, list({".tpl"}), list({"tpl"}), true}, {}},
      {"bad extras dropped", {{}, list({"a b", "", ".ok"}), {}, true}, list({".ok"})},
  };
  for (const auto& c : cases) EXPECT_EQ(select_association_extensions(c.settings), c.expected) << c.what;
  const auto all = select_association_extensions(default_association_settings());
  // The same 61 as the sum over the groups above: the default settings choose the full table.
  EXPECT_EQ(all.size(), 61u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST(AssociationRules, MimeTypes) {
  EXPECT_EQ(association_mime_type(".php"), "application/x-php");
  EXPECT_EQ(association_mime_type(".PHP"), "text/x-kivcode-PHP");  // exact and case-sensitive
  // An extension without a known type gets one made from "text/x-kivcode-" and its text after the
  // first dot, so ".tar.gz" keeps its inner dot.
  EXPECT_EQ(association_mime_type(".vue"), "text/x-kivcode-vue");
  EXPECT_EQ(association_mime_type(".tar.gz"), "text/x-kivcode-tar.gz");
  EXPECT_EQ(association_mime_type(".mjs"), "application/javascript");
  // The lookup has no answer for these, which is the case where association_mime_type must make up
  // a type, as it does for .vue above.
  for (auto e : {".vue", ".svelte", ".jsonc", ".ndjson", ".env", ".htaccess", ".editorconfig", ".gitignore",
                 ".gitattributes", ".dockerignore", ".npmrc"})
    EXPECT_FALSE(mime_type_for_extension(e)) << e;
}

TEST(AssociationSettingsFile, ReadsWhatItCanAndKeepsTheRest) {
  TempDir dir;
  const auto path = (dir / "settings.json").string();
  // Each key falls back on its own. A value of the wrong type takes the default, while the other
  // keys keep what they have. An empty array is a real choice and stays empty; it does not mean
  // the default groups. In a mixed array the strings survive, so [".tpl", 3, null] gives ".tpl".
  // Comments and trailing commas are accepted, but text that cannot be parsed yields the defaults
  // throughout, even though a valid group list stands at its start.
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> groups, extra;
    bool context_menu;
  } cases[] = {
      {"commented", "{\n  // mine\n  \"associations_groups\": [\"web\",], /* x */ \"associations_context_menu\": false\n}",
       list({"web"}), {}, false},
      {"empty groups", R"({"associations_groups": []})", {}, {}, true},
      {"groups as a string", R"({"associations_groups": "web"})", default_association_settings().groups, {}, true},
      {"mixed extras", R"({"associations_extra": [".tpl", 3, null]})", default_association_settings().groups,
       list({".tpl"}), true},
      {"menu as a string", R"({"associations_context_menu": "false"})", default_association_settings().groups, {},
       true},
      {"not JSON", R"({"associations_groups": ["web"] oops)", default_association_settings().groups, {}, true},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    const auto s = read_association_settings(path);
    EXPECT_EQ(s.groups, c.groups) << c.what;
    EXPECT_EQ(s.extra, c.extra) << c.what;
    EXPECT_EQ(s.context_menu, c.context_menu) << c.what;
  }
  // Bytes that are not UTF-8 and a missing file end the same way, with the defaults and no error
  // to handle.
  write_file(path, "\xff\xfe{}");
  EXPECT_EQ(read_association_settings(path).groups, default_association_settings().groups);
  EXPECT_EQ(read_association_settings((dir / "missing.json").string()).groups, default_association_settings().groups);
}

TEST(DesktopEntryFile, ExactLinesAcceptedByDesktopFileValidate) {
  TempDir dir;
  // Three names come from different sources: the id is the display name without its space, the
  // icon name is fixed apart from both, and the entry's file name follows the executable.
  const auto entry = build_desktop_entry("Kiv Zova", "png", "/opt/my \"best\" apps/kiv-zova", dir.path().string());
  EXPECT_EQ(entry.app_id, "KivZova");
  EXPECT_EQ(icon_name(entry), "kivcode");
  EXPECT_EQ(desktop_file_name(entry), "kiv-zova.desktop");
  const auto text = desktop_entry_text(entry, list({".js", ".mjs", ".vue"}));
  // .js and .mjs share application/javascript, which is listed once. In the Exec line a quote in
  // the path becomes a backslash and a quote, and then that backslash is doubled.
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kiv Zova\n"
            "Comment=" + entry.comment + "\n"
            "Exec=\"/opt/my \\\\\"best\\\\\" apps/kiv-zova\" %F\n"
            "Icon=kivcode\n"
            "Terminal=false\n"
            "Categories=Development;TextEditor;\n"
            "MimeType=application/javascript;text/x-kivcode-vue;\n"
            "StartupWMClass=kiv-code\n");
  // Only types of our own are declared. The JavaScript type belongs to the system's database, so
  // three extensions give a single mime-type element.
  EXPECT_EQ(mime_package_text(entry, list({".js", ".mjs", ".vue"})),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"text/x-kivcode-vue\">\n"
            "    <comment>Arquivo VUE</comment>\n"
            "    <sub-class-of type=\"text/plain\"/>\n"
            "    <glob pattern=\"*.vue\"/>\n"
            "  </mime-type>\n"
            "</mime-info>\n");
  // Without extensions the key stays, with an empty list, so the entry keeps the same set of
  // lines.
  EXPECT_NE(desktop_entry_text(entry, {}).find("\nMimeType=;\n"), std::string::npos);
  const auto file = dir / "kiv-zova.desktop";
  write_file(file, text);
  // Accepted: hints about further categories are no fault.
  const auto out = run("desktop-file-validate '" + file.string() + "' 2>&1; echo rc=$?");
  // The status is the last thing printed, so the output must end with it. The two searches below
  // catch complaints that would leave the status at zero.
  EXPECT_TRUE(out.ends_with("rc=0\n")) << out;
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
  EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
}

// Both layers of the Exec rules: the quoted argument (\" \` \$ \\ inside the quotes, %% for a
// percent sign), then the string escape of every backslash.
TEST(DesktopEntryFile, ExecArgumentEscapedForBothLayers) {
  // A backslash in the path shows both layers: quoting makes two of it, and the string escape
  // doubles those to four. A dollar sign or a backquote gets one backslash from quoting, written
  // as two. A percent sign is doubled without any backslash, and characters special only to a
  // shell, such as ; & |, stay as they are inside the quotes.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/kiv-zova", R"("/usr/bin/kiv-zova")"},
      {"/opt/a b/kiv", R"("/opt/a b/kiv")"},
      {"/opt/\"q\"/kiv", R"("/opt/\\"q\\"/kiv")"},
      {"/opt/$HOME/kiv", R"("/opt/\\$HOME/kiv")"},
      {"/opt/`x`/kiv", R"("/opt/\\`x\\`/kiv")"},
      {"/opt/back\\slash/kiv", R"("/opt/back\\\\slash/kiv")"},
      {"/opt/it's;&|/kiv", R"("/opt/it's;&|/kiv")"},
      {"/opt/50%/kiv", R"("/opt/50%%/kiv")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(DesktopEntryFile, PathsNoEntryCanStartAreRefusedBeforeAnythingIsWritten) {
  // Characters that quoting can carry are no problem, nor are a bare program name without a folder
  // or letters outside ASCII.
  for (const char* ok : {"/opt/kiv zova/kiv", "/opt/\"$`\\'/kiv", "kiv-code", "/opt/\u00e9t\u00e9/kiv"})
    EXPECT_EQ(exec_path_problem(ok), std::nullopt) << ok;
  // The percent sign is refused here although desktop_exec_argument can double it: escaping an
  // argument and accepting a path as a program are separate decisions.
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/opt/new\nline/kiv", "control character"},
      {"/opt/cr\r/kiv", "control character"},
      {"/opt/tab\t/kiv", "control character"},
      {"/opt/del\x7f/kiv", "control character"},
      {"/opt/\xff\xfe/kiv", "not UTF-8"},
      {"/opt/100%/kiv", "\"%\""},
  };
  XdgFolders xdg;
  for (const auto& c : cases) {
    auto problem = exec_path_problem(c.path);
    ASSERT_TRUE(problem) << c.path;
    EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
    // Installation must run the same check first and pass its text on unchanged. The data folder
    // is shared by the cases, so its absence after each one shows that no earlier case wrote there
    // either.
    auto r = install_associations(build_desktop_entry("Kiv Zova", "png", c.path, xdg.data_dir()), default_association_settings());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), CommandError("io", *problem, *problem));
    EXPECT_FALSE(fs::exists(xdg.root / "data")) << c.path;
  }
}

TEST(DesktopEntryFile, FileNameFromTheLastComponent) {
  // The name is the last component without its last extension: "a.b.c" gives "a.b". A leading dot
  // starts no extension, so ".hidden" stays whole. A path that ends in no usable name, "/" or
  // "..", falls back to kiv-code.
  struct Case {
    const char* exec;
    const char* name;
  } cases[] = {
      {"/usr/bin/kiv-zova", "kiv-zova.desktop"},
      {"/home/u/Kiv_Zova-x86_64.AppImage", "Kiv_Zova-x86_64.desktop"},
      {"/odd \"dir\"/a.b.c", "a.b.desktop"},
      {"/x/.hidden", ".hidden.desktop"},
      {"kiv-code", "kiv-code.desktop"},
      {"/", "kiv-code.desktop"},
      {"/x/..", "kiv-code.desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_file_name(build_desktop_entry("Kiv Zova", "", c.exec, "d")), c.name);
}

TEST(InstalledAssociations, RealToolsReadTheInstalledFiles) {
  XdgFolders xdg;
  const std::string icon = read_file(fs::path(KIV_SOURCE_DIR) / "resources/icons/128x128.png");
  const auto entry = build_desktop_entry("Kiv Zova", icon, "/opt/kiv/kiv-zova", xdg.data_dir());
  ASSERT_TRUE(install_associations(entry, default_association_settings()));
  EXPECT_EQ(read_file(icon_path(entry)), icon);
  EXPECT_TRUE(fs::exists(xdg.root / "data/icons/hicolor/128x128/apps/kivcode.png"));
  EXPECT_TRUE(fs::exists(xdg.root / "data/mime/packages/kiv-zova.xml"));
  // update-mime-database ran: its compiled globs know our types.
  EXPECT_NE(read_file(xdg.root / "data/mime/globs2").find("text/x-kivcode-vue:*.vue"), std::string::npos);
  // update-desktop-database ran too.
  EXPECT_NE(read_file(xdg.root / "data/applications/mimeinfo.cache").find("text/x-kivcode-vue=kiv-zova.desktop"),
            std::string::npos);

  // The sample files live outside the XDG folders, so they do not mix with what the installation
  // writes.
  TempDir files;
  write_file(files / "a.vue", "<template></template>\n");
  write_file(files / "e.vue", "");
  // Asks gio for the type and cuts its output down to the value. The line feed stays, which is why
  // the expected texts end with one.
  const auto type_of = [&](const char* name) {
    return run("gio info -a standard::content-type '" + (files / name).string() + "' 2>/dev/null | sed -n "
               "'s/.*content-type: //p'");
  };
  EXPECT_EQ(type_of("a.vue"), "text/x-kivcode-vue\n");
  // An empty file is reported as plain text although its name matches our glob.
  EXPECT_EQ(type_of("e.vue"), "text/plain\n");

  // Reads the extensions back from the MIME types in the installed entry, so the count of 61 also
  // shows that writing and reading use the same table.
  const auto registered = registered_extensions(entry);
  EXPECT_EQ(registered.size(), 61u);
  EXPECT_EQ(registered.front(), ".php");  // table order, not sorted
  // Our own types have no other handler, so they open with us already.
  EXPECT_EQ(default_extensions(list({".vue", ".env"}), desktop_file_name(entry)), list({".vue", ".env"}));
  // The result carries both an error and a flag, so the comparison needs success and a true value.
  ASSERT_EQ(make_default_handler(entry, list({".vue", ".php"})), true);
  // xdg-mime records its choice in the test's own configuration folder, not in that of the user
  // who runs the test.
  const auto chosen = read_file(xdg.root / "config/mimeapps.list");
  EXPECT_NE(chosen.find("application/x-php=kiv-zova.desktop"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find("text/x-kivcode-vue=kiv-zova.desktop"), std::string::npos) << chosen;
  // Defaults are kept per MIME type. .phtml was not passed to make_default_handler, yet it is
  // reported as ours too.
  EXPECT_EQ(default_extensions(list({".php", ".phtml", ".vue"}), desktop_file_name(entry)),
            list({".php", ".phtml", ".vue"}));
  // Another letter case of the file name is another program.
  EXPECT_TRUE(default_extensions(list({".php"}), "Kiv-Zova.desktop").empty());

  ASSERT_TRUE(uninstall_associations(entry));
  EXPECT_FALSE(fs::exists(desktop_entry_path(entry)));
  EXPECT_FALSE(fs::exists(mime_package_path(entry)));
  EXPECT_TRUE(fs::exists(icon_path(entry)));  // the icon stays
  // A missing entry reads as no registered extensions, not as a failure.
  EXPECT_TRUE(registered_extensions(entry).empty());
  // Deleting the package file alone would leave our types in the compiled globs; their absence
  // shows that the database was rebuilt after the removal.
  EXPECT_EQ(read_file(xdg.root / "data/mime/globs2").find("kivcode"), std::string::npos);
  ASSERT_TRUE(uninstall_associations(entry));  // nothing left to remove
}

TEST(InstalledAssociations, NoChosenExtensionStillWritesEntryAndIcon) {
  XdgFolders xdg;
  const auto entry = build_desktop_entry("Kiv Zova", "png", "/opt/kiv/kiv-zova", xdg.data_dir());
  AssociationSettings none;
  // Cleared explicitly, so the test does not depend on the groups a new settings object starts
  // with.
  none.groups.clear();
  ASSERT_TRUE(install_associations(entry, none));
  EXPECT_NE(read_file(desktop_entry_path(entry)).find("\nMimeType=;\n"), std::string::npos);
  // The package file is still written, only without types, so installing with nothing chosen
  // leaves the same set of files.
  EXPECT_EQ(read_file(mime_package_path(entry)).find("<mime-type"), std::string::npos);
  EXPECT_EQ(read_file(icon_path(entry)), "png");
}

TEST(InstalledAssociations, ReadingBackTheMimeTypeLine) {
  XdgFolders xdg;
  const auto entry = build_desktop_entry("Kiv Zova", "", "/opt/kiv/kiv-zova", xdg.data_dir());
  // No installation runs in this test, so the folder for the handwritten entries has to be made
  // here.
  fs::create_directories(xdg.root / "data/applications");
  // A carriage return at the line's end and a missing final semicolon are tolerated, but a space
  // after the equals sign becomes part of the type, which then matches nothing. Only the first
  // MimeType line counts, so text/x-go in the second one adds no extension. One type can stand for
  // several extensions, as application/javascript does for three, while the type made for .tpl,
  // which is not in the table, gives none. An invalid byte makes the whole file count as empty.
  struct Case {
    const char* text;
    std::vector<std::string> registered;
  } cases[] = {
      {"[Desktop Entry]\r\nMimeType=text/x-kivcode-env\r\n", list({".env"})},
      {"[Desktop Entry]\nMimeType= text/x-kivcode-env;\n", {}},
      {"[Desktop Entry]\nMimeType=application/javascript;text/x-kivcode-tpl;\nMimeType=text/x-go;\n",
       list({".js", ".mjs", ".cjs"})},
      {"[Desktop Entry]\nName=x\n", {}},
      {"MimeType=text/x-go;\xff\n", {}},
  };
  for (const auto& c : cases) {
    write_file(desktop_entry_path(entry), c.text);
    EXPECT_EQ(registered_extensions(entry), c.registered) << c.text;
  }
}

TEST(InstalledAssociations, ToolFailures) {
  XdgFolders xdg;
  TempDir bin;
  const auto entry = build_desktop_entry("Kiv Zova", "", "/opt/kiv/kiv-zova", xdg.data_dir());
  // A stub xdg-mime that always fails.
  write_file(bin / "xdg-mime", "#!/bin/sh\necho kiv-zova.desktop\nexit 3\n");
  // The stub has to be executable, or the search through PATH would pass it over.
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  {
    // The stub's folder comes first and hides a real xdg-mime, while the rest of the old PATH
    // stays usable.
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    auto r = make_default_handler(entry, list({".php"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError("io", "xdg-mime default falhou", "xdg-mime default falhou"));
    // The query's output counts, not its status.
    EXPECT_EQ(default_extensions(list({".php"}), "kiv-zova.desktop"), list({".php"}));
  }
  {
    // No xdg-mime at all: nothing is a default, and making one fails with the system's text.
    ScopedEnv path("PATH", bin.path().string() + "/none");
    EXPECT_TRUE(default_extensions(list({".php"}), "kiv-zova.desktop").empty());
    // The list is empty, yet the call fails: xdg-mime is started even when there is no type to
    // hand it.
    auto r = make_default_handler(entry, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().zova, "io");
    EXPECT_NE(r.error().message.find("os error 2"), std::string::npos) << r.error().message;
    // Without the cache tools an installation still succeeds.
    EXPECT_TRUE(install_associations(entry, default_association_settings()));
  }
  // A data folder that cannot be made: the system's error, nothing else written.
  write_file(xdg.root / "file", "x");
  // The data folder's path names a regular file, so no folder can be made below it.
  const auto blocked = build_desktop_entry("Kiv Zova", "", "/opt/kiv/kiv-zova", (xdg.root / "file").string());
  auto r = install_associations(blocked, default_association_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().zova, "io");
}

}  // namespace
}  // namespace core::desktop
