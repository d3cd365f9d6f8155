// The batch store: the folder and its tilde, cleaned names, script headers and line counts,
// listings, reading inside the folder only, saving scripts and logs, appending.
#include "core/terminal/batch_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <thread>

#include "base/tests/test_util.h"

namespace core::terminal {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::TempDir;

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  base::testing::write_file(path, text);
}

// Stands for a data folder that could not be determined; its text should surface only where that
// folder is really needed.
const std::expected<std::string, std::string> kNoData = std::unexpected(std::string("unknown path"));

class BatchStore : public ::testing::Test {
 protected:
  // The root is made canonical because the tests compare paths as text, and a temporary folder
  // reached through a link would have two spellings.
  BatchStore() : root_(fs::canonical(dir_.path()).string()), folder_(root_ + "/b") {
    // Resolving also creates scripts and logs, which the tests rely on. It succeeds with kNoData
    // since a custom folder is given. EXPECT is used because ASSERT returns from the function,
    // which a constructor does not allow.
    EXPECT_TRUE(resolve_batch_folder(folder_, kNoData, std::nullopt));
  }
  // Times are set in whole seconds, while the store reports milliseconds: 300 here is read back as
  // 300000.
  void set_time(const std::string& path, time_t seconds) {
    utimbuf t{seconds, seconds};
    ::utime(path.c_str(), &t);
  }
  // Members are initialized in the order declared, so dir_ must come before root_, and root_
  // before folder_.
  TempDir dir_;
  std::string root_, folder_;
};

TEST_F(BatchStore, TheFolderIsTheCustomOneOrBatchesInTheDataFolder) {
  // Relative folders land in the working folder: the test's own.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back further down, before the
  // fixture removes this root.
  fs::current_path(root_);
  const std::string home = root_ + "/home", data = root_ + "/data/kiv-code";
  // Blank text, U+3000 included, counts as no custom folder. The tilde expands when alone or
  // before a separator, so "~ana/x" stays a relative folder. Doubled slashes inside a path are
  // kept, but the backslashes after a tilde collapse into one slash.
  struct Case {
    std::optional<std::string> custom;
    std::string path;
    bool internal;
  } cases[] = {
      {std::nullopt, data + "/Batches", true},
      {"", data + "/Batches", true},
      {" \t\u3000", data + "/Batches", true},
      {"~", home, false},
      {"~/shared//x", home + "/shared//x", false},
      {"~\\\\win", home + "/win", false},
      {"~ana/x", "~ana/x", false},
      {"  " + root_ + "/custom  ", root_ + "/custom", false},
  };
  for (const auto& c : cases) {
    auto f = resolve_batch_folder(c.custom, data, home);
    ASSERT_TRUE(f) << c.custom.value_or("(none)");
    EXPECT_EQ(f->path, c.path);
    EXPECT_EQ(f->internal, c.internal);
    // Only absolute results are checked here; the relative "~ana/x" is looked up under root_ after
    // the loop.
    if (c.path.starts_with('/')) {
      EXPECT_TRUE(fs::is_directory(c.path + "/scripts") && fs::is_directory(c.path + "/logs")) << c.path;
    }
  }
  EXPECT_TRUE(fs::is_directory(root_ + "/~ana/x/scripts"));
  EXPECT_EQ(resolve_batch_folder("~/x", data, std::nullopt)->path, "~/x") << "without HOME the text stays";
  fs::current_path(before);
  // The data folder's error comes through because there is no custom folder to use instead.
  EXPECT_EQ(resolve_batch_folder(std::nullopt, kNoData, home).error(), CommandError("io", "unknown path"));
  write_file(root_ + "/file", "");
  EXPECT_EQ(resolve_batch_folder(root_ + "/file", data, home).error().zova, "io");
}

TEST_F(BatchStore, NamesAreCleanedIntoOneSafeFileName) {
  // Characters outside the accepted set become "-", and dots, dashes and blanks are stripped from
  // the ends; a name with nothing left becomes "lote". The limit is 80 characters, not bytes: 79
  // x's and é take 81 bytes and are kept. Trimming comes before the cut, so 79 x's followed by "
  // y" end in a blank.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "lote"},
      {"...", "lote"},
      {"  -  ", "lote"},
      {"Prod: web/01", "Prod- web-01"},
      {"ação (v2)_x.y", "ação (v2)_x.y"},
      {"日本語 ٣", "日本語 ٣"},
      {"../../etc/passwd", "etc-passwd"},
      {"a\tb\\c", "a-b-c"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "é-", std::string(79, 'x') + "é"},
      {std::string(79, 'x') + " y", std::string(79, 'x') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_batch_name(c.in), c.out) << c.in;
}

TEST_F(BatchStore, ScriptsListWithTheirHeadersAndCommandLines) {
  const std::string s = folder_ + "/scripts";
  // The line count is 2, for ls and cd; blank lines, comments and the #kiv line are not counted.
  // "# name: late" comes after commands, so it is not taken as a header.
  write_file(s + "/deploy.sh",
             "#!/bin/bash\n# nome: Publicar\n# descrição:\n\nls\n\n# a comment\n#kiv pause\n   cd /srv\n# name: late\n");
  // Lines end in CRLF here, and the carriage return must not end up in the name or the
  // description.
  write_file(s + "/Ops/B.sh", "# name: Backup\r\n# description: nightly\r\necho 1\r\n");
  write_file(s + "/Ops/empty-name.sh", "# nome:\necho\n");
  write_file(s + "/a.sh", "\xff\xfe not utf-8\n");
  // This file and the next two stay out of the listing: one has no name before its extension, one
  // has another extension, and one has it in capitals.
  write_file(s + "/.sh", "echo\n");
  write_file(s + "/notes.txt", "echo\n");
  write_file(s + "/UPPER.SH", "echo\n");
  // A script below six folders is listed, and one below seven is not.
  fs::create_directories(s + "/1/2/3/4/5/6/7");
  write_file(s + "/1/2/3/4/5/6/six.sh", "echo\n");
  write_file(s + "/1/2/3/4/5/6/7/seven.sh", "echo\n");
  // The time is set after the writing, which would renew it.
  set_time(s + "/deploy.sh", 1700000000);

  auto list = list_batch_scripts(folder_);
  std::vector<std::string> rels;
  for (const auto& i : list) rels.push_back(i.rel);
  // The order ignores case: by byte value "Ops" would come before "a" and "deploy".
  ASSERT_EQ(rels, (std::vector<std::string>{"1/2/3/4/5/6/six", "a", "deploy", "Ops/B", "Ops/empty-name"}));
  const auto& deploy = list[2];
  EXPECT_EQ(deploy.path, s + "/deploy.sh");
  EXPECT_EQ(deploy.name, "Publicar");
  EXPECT_EQ(deploy.description, "");
  EXPECT_EQ(deploy.lines, 2u);
  EXPECT_EQ(deploy.modified, 1700000000000u);
  EXPECT_EQ(list[3].name, "Backup");
  EXPECT_EQ(list[3].description, "nightly");
  EXPECT_EQ(list[3].lines, 1u);
  // An empty name header falls back to the file name without its extension.
  EXPECT_EQ(list[4].name, "empty-name");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[1].lines, 0u) << "unreadable text counts as empty";
  EXPECT_EQ(script_header_value("echo\n# name: below", {"name"}), std::nullopt);
  EXPECT_EQ(modified_millis(s + "/none"), 0u);
}

TEST_F(BatchStore, OnlyFilesInsideTheFolderAreRead) {
  write_file(folder_ + "/logs/x/run.log", "ok \xff");
  // An invalid byte is shown as U+FFFD here, whereas the script listing treats such a file as
  // empty.
  EXPECT_EQ(read_batch_file(folder_, folder_ + "/logs/x/run.log"), "ok \xEF\xBF\xBD");
  const CommandError outside("batch.outside", "the file is not in the batch folder");
  // The first path begins with the folder as text but climbs out through "..", and the last shares
  // the prefix without a separator after it, so a bare prefix test would let both in. None of
  // these files exists, so the error also shows that the location is checked before reading.
  for (const std::string& path : {folder_ + "/scripts/../../secret", root_ + "/secret", std::string("relative"),
                                 folder_ + "x/scripts/a.sh"})
    EXPECT_EQ(read_batch_file(folder_, path).error(), outside) << path;
  EXPECT_EQ(read_batch_file(folder_, folder_ + "/scripts/missing.sh").error().zova, "io");
}

TEST_F(BatchStore, ScriptsAreSavedByTheirCleanedNameThroughTheDurableWrite) {
  // Backslashes separate folders too, and blank parts are skipped. One ".sh" is taken off before
  // it is added again, so "x.sh.sh" keeps two. A "." or ".." among the folders is refused, but as
  // the last part ".." is cleaned like any name and becomes "lote".
  struct Case {
    std::string rel;
    std::string path;  // below scripts, or the error
  } cases[] = {
      {"Deploy/Prod.sh", "Deploy/Prod.sh"},
      {"a/b:c", "a/b-c.sh"},
      {"x.sh.sh", "x.sh.sh"},
      {"\\ /web\\\\  /ok", "web/ok.sh"},
      {"ops/../x", "a folder of the name points outside"},
      {"./x", "a folder of the name points outside"},
      {"//", "the batch has no name"},
      {"  ", "the batch has no name"},
      {"x/..", "x/lote.sh"},
  };
  for (const auto& c : cases) {
    auto r = save_batch_script(folder_, c.rel, "echo", false);
    EXPECT_EQ(r ? *r : r.error().message, c.path.ends_with(".sh") ? folder_ + "/scripts/" + c.path : c.path) << c.rel;
    if (!r) {
      EXPECT_EQ(r.error().zova, "batch.name");
    }
  }
  // A script without a final newline gets one, and one that already ends in a newline does not get
  // a second.
  EXPECT_EQ(read_file(folder_ + "/scripts/Deploy/Prod.sh"), "echo\n");
  // The name without ".sh" reaches the same file. The last argument decides whether an existing
  // script may be replaced.
  auto again = save_batch_script(folder_, "Deploy/Prod", "new\n", false);
  EXPECT_EQ(again.error(), CommandError("fs.exists", "a batch with this name exists", folder_ + "/scripts/Deploy/Prod.sh"));
  ASSERT_TRUE(save_batch_script(folder_, "Deploy/Prod", "new\n", true));
  EXPECT_EQ(read_file(folder_ + "/scripts/Deploy/Prod.sh"), "new\n");
  ASSERT_TRUE(save_batch_script(folder_, "empty", "", false));
  EXPECT_EQ(read_file(folder_ + "/scripts/empty.sh"), "\n");
}

TEST_F(BatchStore, LogsAreNewFilesAndAppendsGrowOne) {
  // The script's path is flattened into one folder, deploy-prod. The file is named stamp, "__",
  // place, and a taken name gets "-2", so an earlier log is kept.
  auto first = save_batch_log(folder_, "deploy/prod", "web 1", "2026-11-09_10-31-22", "head\nbody");
  auto second = save_batch_log(folder_, "deploy/prod", "web 1", "2026-11-09_10-31-22", "other");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, folder_ + "/logs/deploy-prod/2026-11-09_10-31-22__web 1.log");
  EXPECT_EQ(*second, folder_ + "/logs/deploy-prod/2026-11-09_10-31-22__web 1-2.log");
  EXPECT_EQ(read_file(*first), "head\nbody");

  // Two runs saving the same name at once get two whole files.
  std::string a, b;
  // A megabyte from each thread gives the two saves time to overlap.
  std::thread t1([&] { a = *save_batch_log(folder_, "s", "p", "t", std::string(1 << 20, 'a')); });
  std::thread t2([&] { b = *save_batch_log(folder_, "s", "p", "t", std::string(1 << 20, 'b')); });
  // Both joins must come before a and b are read, because the threads write them.
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
  const std::string in_a = read_file(a), in_b = read_file(b);
  ASSERT_FALSE(in_a.empty() || in_b.empty());
  EXPECT_NE(in_a[0], in_b[0]);
  // A file made up of its first letter throughout shows that it is complete and that the two runs
  // did not mix.
  EXPECT_EQ(in_a, std::string(1 << 20, in_a[0]));
  EXPECT_EQ(in_b, std::string(1 << 20, in_b[0]));

  auto appended = append_batch_log(folder_, "agente-ia", "../../audit", "one ");
  ASSERT_TRUE(appended);
  EXPECT_EQ(*appended, folder_ + "/logs/agente-ia/audit.log");
  // "../../audit" above was cleaned to audit, so this call extends the same file. Text is appended
  // as given, without a separator or newline, and empty text adds nothing.
  ASSERT_TRUE(append_batch_log(folder_, "agente-ia", "audit", "two"));
  ASSERT_TRUE(append_batch_log(folder_, "agente-ia", "audit", ""));
  EXPECT_EQ(read_file(*appended), "one two");
  EXPECT_EQ(*append_batch_log(folder_, "./..//", "x", ""), folder_ + "/logs/lote/x.log");
}

TEST_F(BatchStore, LogsListNewestFirstWithTheirStampPlaceAndSummary) {
  const std::string logs = folder_ + "/logs";
  // The summary is the first line without its carriage return. The size counts every byte: 14 for
  // that line, 2 for the line end and 4 for "more" make 20.
  write_file(logs + "/deploy/2026-01-01__web.log", "ok: 3 commands\r\nmore");
  write_file(logs + "/deploy/plain.log", "");
  // The file name is split at the first "__", giving stamp a and place b__c. Content that is not
  // UTF-8 leaves the summary empty.
  write_file(logs + "/deploy/a__b__c.log", "\xff");
  // These three are not listed: one has another extension, one lies directly in logs instead of in
  // a script's folder, and one has no name before ".log".
  write_file(logs + "/deploy/notes.txt", "x");
  write_file(logs + "/stray.log", "x");
  write_file(logs + "/other/.log", "x");
  // The times follow neither the names nor the order of writing, so only sorting by time gives
  // web, a__b__c, plain.
  set_time(logs + "/deploy/2026-01-01__web.log", 300);
  set_time(logs + "/deploy/plain.log", 100);
  set_time(logs + "/deploy/a__b__c.log", 200);
  auto list = list_batch_logs(folder_, 200);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const auto& web = (*list)[0];
  EXPECT_EQ(web.path, logs + "/deploy/2026-01-01__web.log");
  EXPECT_EQ(web.script, "deploy");
  EXPECT_EQ(web.stamp, "2026-01-01");
  EXPECT_EQ(web.place, "web");
  EXPECT_EQ(web.summary, "ok: 3 commands");
  EXPECT_EQ(web.modified, 300000u);
  EXPECT_EQ(web.size, 20u);
  EXPECT_EQ((*list)[1].stamp, "a");
  EXPECT_EQ((*list)[1].place, "b__c");
  EXPECT_EQ((*list)[1].summary, "");
  // Without "__" the whole name serves as the stamp and the place is empty.
  EXPECT_EQ((*list)[2].stamp, "plain");
  EXPECT_EQ((*list)[2].place, "");
  EXPECT_EQ(list_batch_logs(folder_, 1)->size(), 1u);
  EXPECT_TRUE(list_batch_logs(folder_, 0)->empty());
  fs::remove_all(logs);
  // A missing logs folder is an error, which keeps it apart from a folder without logs.
  EXPECT_EQ(list_batch_logs(folder_, 10).error().zova, "io");
}

}  // namespace
}  // namespace core::terminal
