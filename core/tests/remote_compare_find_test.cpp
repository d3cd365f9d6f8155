// The remote folder compare and remote find pieces: the listing and digest command lines, the
// reading of find's records and sha256sum's lines, the batches, the mask plan and the grep
// words; and the whole compare with the server played by this machine's own sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/git/process.h"
#include "core/ssh/remote/find.h"
#include "core/ssh/remote/folder_compare.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh::remote {
namespace {

namespace fs = std::filesystem;
using core::ssh::testing::TempFolder;
using namespace std::string_literals;

// Plays the server: the line goes to sh -c on this machine and the outcome is put into the
// ExecOutput a connection would give. The caller's time limit is ignored in favour of a fixed 60
// seconds. The counter is held by pointer, so it must outlive the returned callable.
RemoteExec local_shell(int* runs = nullptr) {
  return [runs](const std::string& line, std::optional<std::chrono::milliseconds>) -> std::expected<ExecOutput, ExecFailure> {
    if (runs) ++*runs;
    git::ProcessSpec spec;
    spec.argv = {"sh", "-c", line};
    spec.limit = std::chrono::seconds(60);
    auto r = git::run_process(spec);
    if (!r) return std::unexpected(ExecFailure{SshError::ssh("spawn"), false});
    ExecOutput out{r->out, r->err, std::nullopt};
    // A process that ended without an exit code leaves status empty, which is not the same as 0.
    if (r->exit_code) out.status = static_cast<std::uint32_t>(*r->exit_code);
    return out;
  };
}

TEST(RemoteListing, CommandAndRecords) {
  const std::vector<std::string> skip = {".git", "node_modules"};
  // The root itself is kept out by -mindepth 1, and a skipped name is pruned before -printf, so it
  // is neither entered nor printed. Records end in NUL because a file name may hold a newline.
  EXPECT_EQ(find_listing_text("/srv/app", skip),
            "cd '/srv/app' && find . -mindepth 1 \\( -name '.git' -o -name 'node_modules' \\) -prune -o -printf "
            "'%Y\\t%s\\t%P\\0'");
  // With nothing to skip the whole group must vanish, as find refuses an empty pair of
  // parentheses.
  EXPECT_EQ(find_listing_text("/x", {}), "cd '/x' && find . -mindepth 1 -printf '%Y\\t%s\\t%P\\0'");

  // The s suffix keeps the embedded NULs. Only the first two tabs separate fields, so
  // "sub/a\tb.txt" keeps its own tab. A folder's 4096 is read as 0, "+7" as 7, the empty record
  // and the one with an empty name are passed over, and the last record counts without its NUL.
  const std::string out = "d\t4096\tsub\0f\t12\tsub/a\tb.txt\0l\t+7\tlink\0\0f\t3\t\0f\t5\tlast"s;
  auto listing = parse_find_listing(out);
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, (compare::FolderListing{{"sub", {true, 0}}, {"sub/a\tb.txt", {false, 12}},
                                              {"link", {false, 7}}, {"last", {false, 5}}}));
  // One bad record fails the whole listing: a missing field, a negative size, a sign without
  // digits, an empty size, and a size of twenty nines, which is more than 64 bits can hold.
  for (std::string bad : {"f\t12\0"s, "f\t-1\tx\0"s, "f\t+\tx\0"s, "f\t\tx\0"s, "f\t99999999999999999999\tx"s})
    EXPECT_FALSE(parse_find_listing(bad)) << bad;
  // Reaching the entry limit is no failure: the third record is dropped and the first two are
  // answered.
  EXPECT_EQ(parse_find_listing("f\t1\ta\0f\t1\tb\0f\t1\tc\0"s, 2)->size(), 2u);
}

TEST(RemoteDigests, BatchesAndLines) {
  // Batches are cut by the length of the paths, not by a fixed count: 2608 + 2608 + 784 = 6000, so
  // no path is lost at a border.
  const std::vector<std::string> paths(6000, std::string(20, 'p'));
  const auto batches = sha256_batches(paths);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 2608u);
  EXPECT_EQ(batches[1].size(), 2608u);
  EXPECT_EQ(batches[2].size(), 784u);
  // A path too long for any batch still gets one of its own, and the short one after it starts the
  // next.
  EXPECT_EQ(sha256_batches(std::vector<std::string>{std::string(70000, 'x'), "a"}).size(), 2u);
  // The "./" before each path keeps "-n" from being read as an option. A quote inside a name
  // closes the quoted text, adds an escaped quote and opens it again.
  EXPECT_EQ(sha256_text("/r", std::vector<std::string>{"it's", "-n"}), "cd '/r' && sha256sum -- './it'\\''s' './-n'");

  const std::string hex(64, 'a'), upper(64, 'F');
  // A leading backslash marks a line whose name is escaped: there "\\n" becomes a newline and a
  // doubled backslash a single one, while the lone backslash at the end stays and the CR goes. "
  // *" separates as two spaces do. Lines with 63 digits, with a non-hex digit or without a
  // separator are skipped without spoiling the others.
  const std::string out = hex + "  ./plain\n\\" + hex + "  ./line\\nfeed\\\\x\\\r\n" + upper + " *star\n" +
                          std::string(63, 'a') + "  short\n" + std::string(64, 'g') + "  nothex\nnoseparator\n";
  const DigestTable t = parse_sha256sum(out);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(t.count("plain"));
  EXPECT_TRUE(t.count("line\nfeed\\x\\"));
  ASSERT_TRUE(t.count("star"));
  // Two digits make one byte, so 64 digits fill indexes 0 to 31. Upper case digits count as well.
  EXPECT_EQ(t.at("star")[0], 0xFF);
  EXPECT_EQ(t.at("plain")[31], 0xAA);
}

TEST(RemoteFolderCompare, SameAsTheLocalJobThroughTheServersTools) {
  TempFolder dir;
  // Names that a shell, find's records or sha256sum's escaping could change on the way; the local
  // job meets none of these and serves as the reference.
  const std::vector<std::string> names = {"it's", "-n", "tab\there", "line\nfeed", "back\\slash", "$HOME"};
  for (const char* side : {"L", "R"}) fs::create_directories(dir.path() + "/" + side + "/sub/node_modules");
  for (const char* side : {"L", "R"}) {
    for (const auto& n : names) std::ofstream(dir.path() + "/" + side + "/" + n, std::ios::binary) << n;
    // Both files hold three bytes, so the sizes cannot tell them apart and the digests must.
    std::ofstream(dir.path() + "/" + side + "/sub/same-size") << (side[0] == 'L' ? "abc" : "abd");
    // The contents differ between the sides, so a skipped folder that was walked after all would
    // show up as a row.
    std::ofstream(dir.path() + "/" + side + "/sub/node_modules/x") << side;
  }
  std::ofstream(dir.path() + "/R/only-right") << "r";
  const std::vector<std::string> skip = {"node_modules"};
  const std::atomic<bool> cancel{false};
  std::string local, remote, both;
  compare::run_local_folder_compare(dir.path() + "/L", dir.path() + "/R", skip, cancel, [&](std::string m) { local = m; });
  int runs = 0;
  // Fails as soon as it is asked, so an equal result also shows that the shell commands were
  // enough.
  const auto no_sftp = []() -> std::expected<std::shared_ptr<sftp::Sftp>, SshError> {
    return std::unexpected(SshError::sftp("no sftp here"));
  };
  // A local side needs neither a shell nor SFTP, hence the two nulls.
  CompareAccess left{{false, "", dir.path() + "/L"}, nullptr, nullptr};
  CompareAccess right{{true, "c", dir.path() + "/R"}, local_shell(&runs), no_sftp};
  run_remote_folder_compare(left, right, skip, cancel, [&](std::string m) { remote = m; });
  EXPECT_EQ(remote, local);
  // This must be checked before the next compare, which uses the same right side and so moves the
  // same counter.
  EXPECT_EQ(runs, 2) << "one find, one sha256sum";
  CompareAccess left_remote{{true, "c", dir.path() + "/L"}, local_shell(), no_sftp};
  run_remote_folder_compare(left_remote, right, skip, cancel, [&](std::string m) { both = m; });
  EXPECT_EQ(both, local);
  // Equal messages could be equally wrong, so one row is checked by its content.
  EXPECT_NE(local.find("\"rel\":\"sub/same-size\",\"isDir\":false,\"kind\":\"different\""), std::string::npos) << local;

  // A root the server cannot enter and no SFTP: the listing fails as the SFTP walk would.
  CompareAccess missing{{true, "c", dir.path() + "/nope"}, local_shell(), no_sftp};
  std::string error;
  run_remote_folder_compare(left, missing, skip, cancel, [&](std::string m) { error = m; });
  EXPECT_EQ(error, "{\"kind\":\"error\",\"message\":\"sftp: no sftp here\"}");
}

TEST(RemoteFolderCompare, NamesStayTheServersBytes) {
  TempFolder dir;
  // Decoded, these would be one name on the server's side and none would match the local walk's.
  const std::vector<std::string> names = {"a\xff" "b", "a\xfe" "b", "caf\xe9", "ok"};
  for (const char* side : {"L", "R"}) {
    // The folder name holds a byte that is not UTF-8 too, so the path of the file inside must keep
    // it. The file system has to accept such names, as the usual Linux ones do.
    fs::create_directories(dir.path() + "/" + side + "/d\xff");
    for (const auto& n : names) std::ofstream(dir.path() + "/" + side + "/" + n, std::ios::binary) << n;
    std::ofstream(dir.path() + "/" + side + "/d\xff/inner", std::ios::binary) << "same";
  }
  const std::atomic<bool> cancel{false};
  CompareAccess left{{false, "", dir.path() + "/L"}, nullptr, nullptr};
  CompareAccess right{{true, "c", dir.path() + "/R"}, local_shell(), nullptr};
  std::string message;
  run_remote_folder_compare(left, right, {}, cancel, [&](std::string m) { message = m; });
  std::size_t rows = 0, same = 0;
  for (std::size_t at = message.find("{\"rel\":"); at != std::string::npos; at = message.find("{\"rel\":", at + 1)) ++rows;
  for (std::size_t at = message.find("\"kind\":\"same\""); at != std::string::npos; at = message.find("\"kind\":\"same\"", at + 1))
    ++same;
  // Four names plus the file inside the folder make five rows; the folder, present on both sides,
  // has no row of its own.
  EXPECT_EQ(rows, names.size() + 1) << message;
  EXPECT_EQ(same, rows) << message;
  // The replacement character appears only in the text that is shown, while the pairing went by
  // the bytes. The literal is split because "b" would otherwise be read as part of the hex escape.
  EXPECT_NE(message.find("\"rel\":\"a\xef\xbf\xbd" "b\""), std::string::npos) << "shown decoded: " << message;
}

// Cancelled while the digests are made: the batch in flight still decides its rows, those of
// later batches are left out; rows known by size stay.
TEST(RemoteFolderCompare, CancelDuringHashing) {
  TempFolder dir;
  std::vector<std::string> names;
  // Each name has 244 bytes, so 300 of them make 73200, more than one batch takes. Counting from
  // 1000 keeps the lengths equal, so the size of the first batch does not depend on the order.
  for (int i = 0; i < 300; ++i) names.push_back(std::string(240, 'n') + std::to_string(1000 + i));
  for (const char* side : {"L", "R"}) {
    fs::create_directories(dir.path() + "/" + side);
    for (const auto& n : names) std::ofstream(dir.path() + "/" + side + "/" + n) << "x";
    // One byte against seven: the sizes alone decide this row, without a digest.
    std::ofstream(dir.path() + "/" + side + "/sizes") << side << (side[0] == 'L' ? "" : "longer");
  }
  std::ofstream(dir.path() + "/L/left-only") << "l";
  std::atomic<bool> cancel{false};
  const RemoteExec shell = local_shell();
  // The flag is set before the command runs, and the command still runs, so the cancel falls while
  // the first batch is in flight. Both captures are references and must outlive the compare.
  const RemoteExec cancelling = [&](const std::string& line, std::optional<std::chrono::milliseconds> limit) {
    if (line.find("sha256sum") != std::string::npos) cancel.store(true);
    return shell(line, limit);
  };
  CompareAccess left{{false, "", dir.path() + "/L"}, nullptr, nullptr};
  CompareAccess right{{true, "c", dir.path() + "/R"}, cancelling, nullptr};
  std::string message;
  run_remote_folder_compare(left, right, {}, cancel, [&](std::string m) { message = m; });
  const std::size_t first_batch = sha256_batches(names).front().size();
  // With a single batch nothing would be left out and the test would prove nothing.
  ASSERT_LT(first_batch, names.size());
  std::size_t same = 0;
  for (std::size_t at = message.find("\"kind\":\"same\""); at != std::string::npos; at = message.find("\"kind\":\"same\"", at + 1))
    ++same;
  EXPECT_EQ(same, first_batch);
  EXPECT_NE(message.find("{\"rel\":\"left-only\",\"isDir\":false,\"kind\":\"left\""), std::string::npos);
  EXPECT_NE(message.find("{\"rel\":\"sizes\",\"isDir\":false,\"kind\":\"different\""), std::string::npos);
  EXPECT_TRUE(message.ends_with("\"cancelled\":true}"));
}

TEST(RemoteFindPlan, MasksAndGrepWords) {
  const MaskPlan names = build_mask_plan({" *.php ", "-vendor/", "!*.min.js", "--", "  ", "-/", "src"});
  // "*.php" is trimmed, and "-" and "!" both mark an exclusion. An excluded name is given for
  // folders and files alike, but "vendor/" with its slash for folders only. "--" excludes the name
  // "-", while the blank mask and "-/" leave nothing.
  EXPECT_EQ(names.grep_args, (std::vector<std::string>{"--exclude-dir=vendor", "--exclude-dir=*.min.js",
                                                       "--exclude=*.min.js", "--exclude-dir=-", "--exclude=-",
                                                       "--include=*.php", "--include=src"}));
  // grep can judge plain names itself, so its hits need no second filter; the walk masks are built
  // all the same.
  EXPECT_FALSE(names.grep_include);
  ASSERT_TRUE(names.walk_include && names.walk_exclude);
  EXPECT_TRUE(names.walk_include->matches("a/b/x.php"));
  EXPECT_TRUE(names.walk_exclude->matches("a/vendor/x.php"));

  const MaskPlan paths = build_mask_plan({"*.php", "app/**/*.blade.php", "-storage/logs"});
  // grep's --include and --exclude test base names, so a mask with a folder in it cannot be handed
  // over. One such mask moves the whole set, "*.php" too, to the matchers for the hits.
  EXPECT_EQ(paths.grep_args, std::vector<std::string>{});
  ASSERT_TRUE(paths.grep_include && paths.grep_exclude);
  EXPECT_TRUE(paths.grep_include->matches("app/views/a.blade.php"));
  EXPECT_TRUE(paths.grep_exclude->matches("storage/logs/x"));

  // A root counts with or without its trailing slash. A path below none of the roots just loses
  // its leading slash.
  EXPECT_EQ(path_relative_to_roots("/srv/app/a/b", {"/srv/other", "/srv/app/"}), "a/b");
  EXPECT_EQ(path_relative_to_roots("/elsewhere/x", {"/srv/app"}), "elsewhere/x");

  search::FindSettings s;
  s.pattern = "it's";
  s.folder_excludes = {"node_modules"};
  s.file_excludes = {"*.log"};
  const auto words = grep_words(s, names, "-F", {"/srv/a b"});
  // The words are still unquoted here. The pattern follows -e and the roots follow "--", so
  // neither is read as an option. -Z ends a file name with NUL, which keeps a colon in the name
  // apart from the one before the line number.
  EXPECT_EQ(words, (std::vector<std::string>{"grep", "-rnIHsZ", "-F", "-i", "--exclude-dir=vendor", "--exclude-dir=*.min.js",
                                             "--exclude=*.min.js", "--exclude-dir=-", "--exclude=-", "--exclude-dir=.git",
                                             "--exclude-dir=.*", "--exclude=.*", "--exclude-dir=node_modules",
                                             "--exclude=*.log", "--include=*.php", "--include=src", "-e", "it's", "--",
                                             "/srv/a b"}));
  // Quoted twice: first each word for the inner sh, giving 'it'\''s', then the whole line for the
  // login shell, where each of those quotes is escaped once more.
  EXPECT_EQ(grep_command_line({"grep", "it's"}), "sh -c ''\\''grep'\\'' '\\''it'\\''\\'\\'''\\''s'\\'''");
}

}  // namespace
}  // namespace core::ssh::remote
