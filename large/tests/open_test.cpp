// Opening large documents: repair of interrupted saves from markers and backups, the line-
// index cache (accepted, rejected, never looked at below 16 MiB), handed-over indexes,
// sparse files of several GiB, and edits refused once a converting save took its snapshot.
#include "large/session/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/durable_write.h"
#include "large/edit/document.h"
#include "large/edit/edit_batch.h"
#include "large/edit/edit_ops.h"
#include "large/index/index_cache.h"
#include "large/session/session_start.h"
#include "large/session/status.h"
#include "large/session/whole_save.h"
#include "test_support.h"

namespace large {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
constexpr uint64_t MiB = 1'048'576;

// Stops the scan of every session a test opened when the test ends.
struct Opened {
  std::shared_ptr<LargeSession> session;
  // On failure the session stays null, so tests check the object with ASSERT_TRUE before using
  // `->`.
  explicit Opened(IoResult<std::shared_ptr<LargeSession>> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    if (r) session = *r;
  }
  ~Opened() {
    // This only raises the flag and doesn't wait for the scan. Tests declare their TempDir first,
    // so the flag is raised before the folder is removed.
    if (session) session->index_stop->store(true);
  }
  LargeSession* operator->() const { return session.get(); }
  explicit operator bool() const { return session != nullptr; }
};

// Polls until the index is complete. Returns false after 30 seconds or as soon as the session
// reports an error, so a failed scan doesn't use up the whole wait.
bool wait_complete(const LargeSession& s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!s.index->read()->complete) {
    if (std::chrono::steady_clock::now() > end || s.error->get()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  // Directory iteration has no fixed order, so sorting is what makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

void set_mtime(const std::string& path, time_t seconds) {
  // Sets access and modification time alike, in whole seconds.
  const struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(OpenRepair, MarkersPointingAtACopyOfThisFileRestoreIt) {
  struct Case {
    const char* name;
    std::string marker;  // content of the marker; "{dir}" is replaced by the folder
    bool copy_exists;
    bool restored;
  };
  // A restore needs a bare name of this document's own copy, with white space around it ignored,
  // the no-break space included. For the folder, absolute and other-file cases the named file does
  // exist, so the refusal comes from the name and not from a missing target.
  const Case cases[] = {
      {"a copy name", ".doc.txt.kiv-code-copy-0000abcd", true, true},
      {"white space around it", " \t.doc.txt.kiv-code-copy-0000abcd\n\u00a0", true, true},
      {"the copy is gone", ".doc.txt.kiv-code-copy-0000abcd", false, false},
      {"a folder part", "sub/.doc.txt.kiv-code-copy-0000abcd", true, false},
      {"a backslash", "sub\\.doc.txt.kiv-code-copy-0000abcd", true, false},
      {"an absolute path", "{dir}/.doc.txt.kiv-code-copy-0000abcd", true, false},
      {"a copy of another file", ".other.txt.kiv-code-copy-0000abcd", true, false},
      {"empty", "", true, false},
      {"not UTF-8", ".doc.txt.kiv-code-copy-\xff", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string doc = dir.file("doc.txt");
    write_file(doc, "half rewritten");
    fs::create_directory(dir.path() / "sub");
    // The first is the genuine copy; the other two are decoys that the refused markers name.
    for (const char* where : {".doc.txt.kiv-code-copy-0000abcd", "sub/.doc.txt.kiv-code-copy-0000abcd",
                              ".other.txt.kiv-code-copy-0000abcd"})
      if (c.copy_exists) write_file(dir.file(where), "the old content");
    std::string marker = c.marker;
    // The absolute path is known only at run time, so the five characters of "{dir}" are swapped
    // for the folder here.
    if (auto at = marker.find("{dir}"); at != std::string::npos) marker.replace(at, 5, dir.path().string());
    write_file(dir.file(".doc.txt.kiv-code-inplace-00000001"), marker);

    Opened opened(open_large_document(doc, std::nullopt, std::nullopt));
    ASSERT_TRUE(opened);
    EXPECT_EQ(read_file(doc), c.restored ? "the old content" : "half rewritten");
    // The session must read the repaired content, so the repair has to come before the original is
    // opened.
    EXPECT_EQ(testing::read_all(*opened->original), read_file(doc));
    EXPECT_FALSE(fs::exists(dir.file(".doc.txt.kiv-code-inplace-00000001")));  // every marker goes
    // A restore uses up the copy, while a refused marker leaves it in place. For "a folder part"
    // the copy exists and nothing is restored, so it must still be there.
    EXPECT_EQ(fs::exists(dir.file(".doc.txt.kiv-code-copy-0000abcd")), c.copy_exists && !c.restored);
    if (c.copy_exists) {
      EXPECT_TRUE(fs::exists(dir.file("sub/.doc.txt.kiv-code-copy-0000abcd")));
    }
  }
}

TEST(OpenRepair, TwoMarkersAreAppliedInListingOrder) {
  TempDir dir;
  const std::string doc = dir.file("doc.txt");
  write_file(doc, "broken");
  write_file(dir.file(".doc.txt.kiv-code-copy-00000001"), "first copy");
  write_file(dir.file(".doc.txt.kiv-code-copy-00000002"), "second copy, the later");
  write_file(dir.file(".doc.txt.kiv-code-inplace-00000001"), ".doc.txt.kiv-code-copy-00000001");
  write_file(dir.file(".doc.txt.kiv-code-inplace-00000002"), ".doc.txt.kiv-code-copy-00000002");
  // The inode is noted before the repair, since putting another file in its place by rename would
  // change it.
  const ino_t ino = [&] {
    struct stat st {};
    ::stat(doc.c_str(), &st);
    return st.st_ino;
  }();
  auto restored = repair_interrupted_save(doc);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  // The copies differ, so the surviving text shows which marker was applied last.
  EXPECT_EQ(read_file(doc), "second copy, the later");
  // Both markers and both copies must be gone, including the first copy, whose content was
  // overwritten by the second.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.txt"});
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);  // rewritten in place, not replaced
}

TEST(OpenRepair, AMarkerOfASaveRunningInThisProcessIsLeftToIt) {
  TempDir dir;
  const std::string doc = dir.file("doc.txt");
  write_file(doc, "being rewritten");
  const std::string copy = dir.file(".doc.txt.kiv-code-copy-00000009");
  write_file(copy, "old");
  write_file(dir.file(".doc.txt.kiv-code-inplace-00000009"), ".doc.txt.kiv-code-copy-00000009");
  // The copy is what gets registered, by its full path; the marker naming it is then left alone
  // too.
  base::in_use_artefacts().add(copy);
  auto restored = repair_interrupted_save(doc);
  // Taken out again before the first assertion, because an early return would leave the entry
  // behind for later tests in this process.
  base::in_use_artefacts().remove(copy);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(*restored);
  EXPECT_EQ(read_file(doc), "being rewritten");
  // The document, its copy and its marker are all still there.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

// A save through a symbolic link leaves its artefacts beside the file the link names; an open
// through the same link must find and apply them there.
TEST(OpenRepair, AnOpenThroughALinkRepairsTheFileItNames) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  fs::create_directory(dir.file("links"));
  const std::string doc = dir.file("real/doc.txt");
  write_file(doc, "half rewrit");
  write_file(dir.file("real/.doc.txt.kiv-code-copy-0000000a"), "the old content");
  write_file(dir.file("real/.doc.txt.kiv-code-inplace-0000000a"), ".doc.txt.kiv-code-copy-0000000a");
  const std::string link = dir.file("links/alias.txt");
  // A relative target is resolved from the folder holding the link, here "links", and not from the
  // working directory.
  fs::create_symlink("../real/doc.txt", link);
  auto restored = repair_interrupted_save(link);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  EXPECT_EQ(read_file(doc), "the old content");
  EXPECT_EQ(names_in(dir.file("real")), std::vector<std::string>{"doc.txt"});
  // The repair must write to the target and leave the link itself as a link.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(OpenRepair, AMissingFileComesBackFromItsNewestBackup) {
  TempDir dir;
  const std::string doc = dir.file("doc.txt");
  write_file(dir.file(".doc.txt.kiv-code-bak-0000000a"), "from ten o'clock");
  write_file(dir.file(".doc.txt.kiv-code-bak-0000000b"), "from eleven o'clock");
  write_file(dir.file(".doc.txt.kiv-code-bak-0000000c"), "from ten o'clock, listed later");
  set_mtime(dir.file(".doc.txt.kiv-code-bak-0000000a"), 1'700'000'000);
  // The newest backup is an hour later than the others and sits in the middle of the name order,
  // so picking the first or last name would give the wrong text.
  set_mtime(dir.file(".doc.txt.kiv-code-bak-0000000b"), 1'700'003'600);
  set_mtime(dir.file(".doc.txt.kiv-code-bak-0000000c"), 1'700'000'000);
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt));
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_file(doc), "from eleven o'clock");
  // Three names are the document and two backups: the chosen one was moved into place, as a copy
  // would leave four.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);  // the other backups wait for the next cleanup

  // Equal times: the later one listed.
  fs::remove(doc);
  // This leaves "c" and the new "d" with equal times, so only the order of their names can decide.
  fs::remove(dir.file(".doc.txt.kiv-code-bak-0000000a"));
  write_file(dir.file(".doc.txt.kiv-code-bak-0000000d"), "listed last");
  set_mtime(dir.file(".doc.txt.kiv-code-bak-0000000d"), 1'700'000'000);
  ASSERT_TRUE(repair_interrupted_save(doc));
  EXPECT_EQ(read_file(doc), "listed last");

  // An existing file is never replaced by a backup, and a missing one without any fails.
  ASSERT_TRUE(repair_interrupted_save(doc));
  // Backup "c" still lies beside the document here, and its text must not appear.
  EXPECT_EQ(read_file(doc), "listed last");
  auto gone = open_large_document(dir.file("never.txt"), std::nullopt, std::nullopt);
  ASSERT_FALSE(gone);
  // The backup left in the folder belongs to "doc.txt", so it doesn't stand in for a file of
  // another name, and the system's own error comes through.
  EXPECT_EQ(gone.error().os_error, ENOENT);
}

TEST(IndexCacheDir, TheFirstFolderSetStays) {
  IndexCacheDir dir;
  EXPECT_FALSE(dir.get());
  dir.set_index_cache_dir("/first");
  dir.set_index_cache_dir("/second");
  EXPECT_EQ(dir.get(), fs::path("/first"));
}

// A sparse file of `size` bytes with a few lines at its start.
void make_sparse(const std::string& path, uint64_t size, std::string_view head = "one\ntwo\nthree\n") {
  write_file(path, head);
  // Growing the file by truncate adds a hole that reads as zeros. With the default head that
  // leaves exactly three newlines, the count a real scan must find.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A complete index claiming `lines` lines, which no scan of the file would produce.
LineIndex fake_index(uint64_t size, uint64_t lines) {
  LineIndex index(kOpenIndexConfig, size);
  // The false count shows where an index came from: 7 or 9 means it was taken over as given, 3
  // means the file was scanned.
  index.lines = lines;
  index.scanned = size;
  // The default head is 4 + 4 + 6 = 14 bytes long, so the last line starts there.
  index.last_line_start = 14;
  index.complete = true;
  return index;
}

// The result is dereferenced unchecked, so the file must exist.
IndexFingerprint fingerprint_of(const std::string& path) { return index_fingerprint_of(*base::file_fingerprint(path)); }

TEST(OpenCache, AMatchingCacheFileGivesAFinishedIndexAndItsTimeIsRefreshed) {
  TempDir dir;
  const std::string doc = dir.file("big.log");
  make_sparse(doc, 16 * MiB);
  const fs::path cache = dir.path() / "cache";
  write_index_cache(cache, doc, fingerprint_of(doc), fake_index(16 * MiB, 7));
  const fs::path file = cache / index_cache_name(doc);
  ASSERT_TRUE(fs::exists(file));
  // An old time is set so that a refresh by the open can be seen below.
  set_mtime(file, 1'600'000'000);

  OpenEnvironment env{cache, std::nullopt, kInitialAddedBudget};
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt, env));
  ASSERT_TRUE(opened);
  // There is no wait before this check: a cached index must be complete as soon as the open
  // returns.
  EXPECT_TRUE(opened->index->read()->complete);
  EXPECT_EQ(opened->index->read()->lines, 7u);  // the cached figures, not a scan's
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1'600'000'000);
}

TEST(OpenCache, ACacheOfAnotherModificationTimeIsDeletedAndTheIndexRebuilt) {
  TempDir dir;
  const std::string doc = dir.file("big.log");
  make_sparse(doc, 16 * MiB);
  const fs::path cache = dir.path() / "cache";
  write_index_cache(cache, doc, fingerprint_of(doc), fake_index(16 * MiB, 7));
  // The cache was written with the fingerprint from before this change, so its stored time no
  // longer matches.
  set_mtime(doc, 1'500'000'000);  // the file changed since

  OpenEnvironment env{cache, std::nullopt, kInitialAddedBudget};
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt, env));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(wait_complete(*opened.session));
  EXPECT_EQ(opened->index->read()->lines, 3u);
  // The scan writes a fresh cache file for the file as it is now, right after it finished.
  std::optional<LineIndex> reread;
  // Allows about ten seconds, since a complete index doesn't yet mean that the cache file has been
  // written.
  for (int i = 0; i < 5000 && !reread; ++i) {
    if (fs::exists(cache / index_cache_name(doc)))
      reread = read_index_cache(cache, doc, fingerprint_of(doc), kOpenIndexConfig);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->lines, 3u);
}

// A file rewritten in place with its size, identity and time kept, and its sampled windows
// untouched (cp -p onto it, rsync --inplace -t), passes the cache's checks. The first lookup
// that scans from a checkpoint finds no line break before it: the cache file goes, the file
// is scanned again, and that lookup and all later ones answer from the new index.
TEST(OpenCache, ACacheOfAFileRewrittenInPlaceIsDroppedAtTheFirstLookup) {
  TempDir dir;
  const std::string doc = dir.file("big.log");
  const uint64_t size = 17 * MiB;
  const auto lines_of = [size](size_t width) {
    std::string text;
    text.reserve(size);
    for (uint64_t n = 0; text.size() < size; ++n) {
      std::string line = "line " + std::to_string(n) + " ";
      // The width includes the newline. The numbered prefix is shorter than either width used, so
      // every full line keeps its number and only the padding varies.
      line.resize(width - 1, 'x');
      text += line + "\n";
    }
    // Cuts the last line so that both versions have exactly the same size.
    text.resize(size);
    return text;
  };
  const std::string before = lines_of(100);
  write_file(doc, before);
  const fs::path cache = dir.path() / "cache";
  OpenEnvironment env{cache, std::nullopt, kInitialAddedBudget};
  {
    Opened first(open_large_document(doc, std::nullopt, std::nullopt, env));
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_complete(*first.session));
    // The cache file has to exist before the scope ends, because leaving it tells the session's
    // background work to stop.
    for (int i = 0; i < 5000 && !fs::exists(cache / index_cache_name(doc)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(cache / index_cache_name(doc)));
  }

  // Lines of another width everywhere but in the fingerprint's seventeen windows.
  std::string after = lines_of(77);
  // The windows are spread evenly with the last one ending at the end of the file: the span is
  // 17,821,696, the step 1,113,856, and window 16 starts at 17,821,696, just 4096 bytes before the
  // end.
  const uint64_t span = size - 4096;
  for (uint64_t i = 0; i < 17; ++i) {
    const uint64_t at = i * span / 16;
    // Equal lengths are exchanged, so the size and all the bytes outside the window stay as they
    // are.
    after.replace(at, 4096, before, at, 4096);
  }
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  {
    // Opened without O_TRUNC and written in place, so the file keeps its inode and size.
    const int fd = ::open(doc.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Puts back the times read before the write, which would otherwise give the change away.
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  // Without this check the test could pass for the wrong reason: a cache refused at open would be
  // rebuilt without the lookup ever noticing anything.
  ASSERT_TRUE(read_index_cache(cache, doc, fingerprint_of(doc), kOpenIndexConfig)) << "the cache must still pass";

  // Where each line of the rewritten file really starts.
  std::vector<uint64_t> starts = {0};
  for (uint64_t i = 0; i < after.size(); ++i)
    if (after[i] == '\n' && i + 1 < after.size()) starts.push_back(i + 1);

  Opened opened(open_large_document(doc, std::nullopt, std::nullopt, env));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->index->read()->cache_origin) << "the index came from the cache";
  for (uint64_t line : {150'000ull, 3ull, 100'000ull, 170'000ull}) {
    SCOPED_TRACE(line);
    // A new snapshot is taken for each line, as a later reader would do.
    auto snapshot = read_document_snapshot(*opened.session);
    auto at = line_start_of(snapshot, Line(line));
    ASSERT_TRUE(at) << at.error().display();
    ASSERT_TRUE(*at);
    EXPECT_EQ(**at, starts[line]);
    // The reverse lookup must agree, so offsets and line numbers come from the same index.
    auto back = line_of_offset(snapshot, starts[line]);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->value, line);
  }
  EXPECT_FALSE(fs::exists(cache / index_cache_name(doc)));
  // The next reader takes the rebuilt index in its place, with the file's true figures.
  (void)read_document_snapshot(*opened.session);
  EXPECT_EQ(opened->index->read()->lines, static_cast<uint64_t>(std::count(after.begin(), after.end(), '\n')));
  EXPECT_FALSE(opened->index->read()->cache_origin);
}

TEST(OpenCache, FilesBelowSixteenMiBNeverReadOrDeleteACacheFile) {
  TempDir dir;
  const std::string doc = dir.file("mid.log");
  make_sparse(doc, 15 * MiB);
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  // Reading this would mean rejecting and deleting it, and a cache write would replace it, so
  // unchanged content rules out both.
  write_file((cache / index_cache_name(doc)).string(), "not a cache file at all");
  OpenEnvironment env{cache, std::nullopt, kInitialAddedBudget};
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt, env));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(wait_complete(*opened.session));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a cache write would follow the finish
  EXPECT_EQ(read_file((cache / index_cache_name(doc)).string()), "not a cache file at all");
}

TEST(OpenCache, WithoutACacheFolderNothingIsReadOrWritten) {
  TempDir dir;
  const std::string doc = dir.file("big.log");
  make_sparse(doc, 16 * MiB);
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(wait_complete(*opened.session));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing may appear beside the document either, not even a temporary file.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.log"});
}

TEST(OpenCache, AHandedOverIndexIsUsedAndCachedOnlyWhenItCoversTheFile) {
  TempDir dir;
  const std::string doc = dir.file("saved.log");
  make_sparse(doc, 16 * MiB);
  const fs::path cache = dir.path() / "cache";
  OpenEnvironment env{cache, std::nullopt, kInitialAddedBudget};
  {
    Opened opened(open_large_document(doc, std::nullopt, fake_index(16 * MiB, 9), env));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->index->read()->lines, 9u);
    // Read without polling: a handed-over index must be in the cache by the time the open returns.
    auto cached = read_index_cache(cache, doc, fingerprint_of(doc), kOpenIndexConfig);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->lines, 9u);
  }
  // Otherwise the second open could take the 9 lines from the cache and hide what became of its
  // own index.
  fs::remove_all(cache);
  // One byte short of the file is enough for the index to be ignored; the scan then finds the real
  // 3 lines.
  Opened opened(open_large_document(doc, std::nullopt, fake_index(16 * MiB - 1, 9), env));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(wait_complete(*opened.session));
  EXPECT_EQ(opened->index->read()->lines, 3u);
}

TEST(OpenSparse, MultiGigabyteFilesOpenWithoutReadingThem) {
  TempDir dir;
  // 6 GiB is more than 32 bits can hold, so a narrowed offset or length would show up in the
  // checks below.
  const uint64_t size = 6ull * 1024 * MiB;
  struct Case {
    const char* name;
    uint64_t at;  // where a non-ASCII byte goes
    std::string bytes;
    DetectedEncoding expected;
  };
  // The lone 0xE9 is followed by zeros, which is not valid UTF-8. It lies nearly 1.9 billion bytes
  // into the file, so a check of the beginning alone would miss it and report UTF-8.
  const Case cases[] = {
      {"zeros and UTF-8", 10, "caf\xC3\xA9", {0, DocumentEncoding::Utf8}},
      {"a windows-1252 byte in the fifth sample", 5 * (size / 17) + 3, "\xE9", {0, DocumentEncoding::Windows1252}},
      {"a byte-order mark", 0, "\xEF\xBB\xBF", {3, DocumentEncoding::Utf8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = dir.file("huge.bin");
    make_sparse(doc, size);
    UniqueFd fd(::open(doc.c_str(), O_WRONLY));
    ASSERT_EQ(::pwrite(fd.get(), c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.at)),
              static_cast<ssize_t>(c.bytes.size()));
    // The descriptor is closed here so that the write is over before the document is opened.
    fd.reset();
    Opened opened(open_large_document(doc, "utf-8", std::nullopt));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->original->len(), size);
    // The content decides, not the request: all cases ask for "utf-8", yet the second must come
    // out as windows-1252. The request is still kept as it was given.
    EXPECT_EQ(opened->encoding, c.expected.encoding);
    EXPECT_EQ(opened->first_text_offset, c.expected.bom_length);
    EXPECT_EQ(opened->requested_encoding, "utf-8");
    ASSERT_TRUE(opened->fingerprint);
    EXPECT_EQ(opened->fingerprint->size, size);
    uint8_t tail[16];
    auto n = opened->original->read_at(size - 10, tail);
    ASSERT_TRUE(n);
    // Sixteen bytes are asked for with ten left, so the read is cut at the end of the file.
    EXPECT_EQ(*n, 10u);
    fs::remove(doc);
  }
}

}  // namespace
}  // namespace large

namespace large {
namespace {

// A converting save takes no pending edits: an edit after its snapshot would miss the saved
// file and vanish with the session it went into, so it is refused until the save ends.
TEST(SaveSnapshot, AnEditAfterAConvertingSavesSnapshotIsRefusedNotDropped) {
  TempDir dir;
  const std::string doc = dir.file("latin.txt");
  write_file(doc, "caf\xE9\n");
  OpenEnvironment env;
  env.session_root = dir.file("sessions");
  Opened opened(open_large_document(doc, std::nullopt, std::nullopt, env));
  ASSERT_TRUE(opened);
  // The edits start only once the index is complete, so the background scan plays no part in the
  // result.
  ASSERT_TRUE(wait_complete(*opened.session));
  // Set by hand so that the conversion doesn't hang on detection: 0xE9 is then é and must be
  // written as C3 A9.
  set_document_encoding(*opened.session, DocumentEncoding::Windows1252);
  auto typed = [&](const char* text) {
    std::vector<uint8_t> bytes(text, text + std::strlen(text));
    // Start and end are both 0, so the text is inserted at the front and nothing is replaced.
    return apply_edit_batch(*opened.session, {ReplaceOp{std::move(bytes), 0, 0}}, false);
  };
  ASSERT_TRUE(typed(">"));

  // A cancelled save lets edits in again.
  std::atomic<uint64_t> written{0}, total{0};
  // Already set when the first save begins, so that save must end without success.
  std::atomic<bool> cancel{true};
  WholeSaveOptions options;
  options.collect_pending = false;
  options.to_utf8 = true;
  EXPECT_FALSE(save_whole_document(*opened.session, options, {&written, &total, &cancel}));
  // This edit shows that the cancelled save lifted its refusal; it also adds the second ">"
  // expected in the saved file.
  ASSERT_TRUE(typed(">"));

  cancel = false;
  auto saved = save_whole_document(*opened.session, options, {&written, &total, &cancel});
  ASSERT_TRUE(saved && *saved);
  // Both edits made before the snapshot are in the file, and the accented letter has become two
  // bytes.
  EXPECT_EQ(read_file(doc), ">>caf\xC3\xA9\n");
  // The save call has already returned successfully, and this session still refuses edits.
  auto refused = typed("!");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EditErrorKind::BeingSaved);
  EXPECT_EQ(refused.error().code(), "edit.saving");
  EXPECT_EQ(fmt_edit_error(refused.error()), "the document is being saved");
  // Undo changes the document just as an edit does, so it is refused with the same kind of error.
  EXPECT_EQ(undo_or_redo(*opened.session, HistoryStep::Undo).error().kind, EditErrorKind::BeingSaved);
}

}  // namespace
}  // namespace large
