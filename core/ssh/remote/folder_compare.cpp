/*
 * Compares two folder trees, each local or on a server, and sends the outcome as one message. Both
 * sides are listed at the same time and merged; the files whose listing does not settle the matter
 * are then hashed with SHA-256 on both sides, and the digests decide. A side without an `exec` is
 * local. A remote side is asked through find and sha256sum first, and over a short-lived SFTP
 * session when those do not serve. Paths relative to the root are the keys that tie listings,
 * digests and rows together, so each parser must yield the same form.
 */
#include "core/ssh/remote/folder_compare.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <future>

#include "base/utf8.h"
#include "core/compare/large_compare.h"
#include "core/ssh/sftp/file.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/sftp/wire.h"
#include "core/strings.h"

namespace core::ssh::remote {

namespace {

constexpr std::size_t kBatchLimit = 60000;
constexpr std::size_t kLocalChunk = 65536;
constexpr std::size_t kRemoteChunk = 262144;
// The shell's exit status for a command it cannot find.
constexpr std::uint32_t kNotFound = 127;

std::string q(std::string_view s) { return shell_single_quote(s); }

// One object serves one file: finish() ends the digest, so nothing may be added after it. Copying
// is deleted because two owners would free the same context.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  Digest finish() {
    Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d.data(), &n);
    return d;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The root / becomes an empty string, so that adding "/" and a relative path gives /etc and not
// //etc.
std::string trim_root(std::string_view root) {
  std::string r(root);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file that cannot be opened or read to its end gets no entry, so a digest of half a file is not
// stored. After a cancel the table holds the files finished so far.
DigestTable hash_over_sftp(const std::shared_ptr<sftp::Sftp>& sftp, std::string_view root,
                           std::span<const std::string> paths, const std::atomic<bool>& cancel) {
  DigestTable table;
  const std::string base = trim_root(root);
  std::vector<std::uint8_t> buf(kRemoteChunk);
  for (const auto& rel : paths) {
    if (cancel.load()) break;
    auto file = sftp::sftp_open_file(sftp, base + "/" + rel, sftp::kOpenRead);
    if (!file) continue;
    Sha256 sha;
    bool ok = true;
    for (;;) {
      auto n = (*file)->read(buf);
      if (!n) {
        ok = false;
        break;
      }
      if (*n == 0) break;
      sha.update(buf.data(), *n);
    }
    if (ok) table[rel] = sha.finish();
  }
  return table;
}

}  // namespace

// -mindepth 1 leaves out the root itself, and -prune before -o keeps a skipped folder and its
// contents from being printed. %Y is the type with links followed, %P the path below the root, and
// the NUL ends a record because names may hold line feeds.
std::string find_listing_text(std::string_view root, std::span<const std::string> skip) {
  std::string prune;
  if (!skip.empty()) {
    std::string names;
    for (const auto& s : skip) names += (names.empty() ? "" : " -o ") + std::string("-name ") + q(s);
    prune = "\\( " + names + " \\) -prune -o ";
  }
  return "cd " + q(root) + " && find . -mindepth 1 " + prune + "-printf '%Y\\t%s\\t%P\\0'";
}

// A record of f, tab, 120, tab, src/a.c gives a file of 120 bytes. The first two tabs split it, so
// a path may hold tabs itself. One malformed record voids the whole listing, which sends
// list_compare_side to SFTP.
std::optional<compare::FolderListing> parse_find_listing(std::string_view output, std::size_t limit) {
  compare::FolderListing listing;
  std::size_t at = 0;
  while (at < output.size() && listing.size() < limit) {
    std::size_t end = output.find('\0', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view raw = output.substr(at, end - at);
    at = end + 1;
    if (raw.empty()) continue;
    // Names stay the server's bytes: decoded, a\xffb and a\xfeb would be one name, and no
    // name would match the local walk's. Only what is shown is decoded.
    const std::string record(raw);
    const std::size_t tab1 = record.find('\t');
    if (tab1 == std::string::npos) return std::nullopt;
    const std::size_t tab2 = record.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) return std::nullopt;
    const auto size = parse_unsigned(std::string_view(record).substr(tab1 + 1, tab2 - tab1 - 1));
    if (!size) return std::nullopt;
    std::string path = record.substr(tab2 + 1);
    if (path.empty()) continue;
    const bool dir = std::string_view(record).substr(0, tab1) == "d";
    listing[std::move(path)] = {dir, dir ? 0 : *size};
  }
  return listing;
}

// A 57-byte path costs 60, so 1000 such paths fill a batch exactly and the next one opens a new
// batch. A path that alone exceeds the limit still gets a batch of its own, and no batch is empty.
std::vector<std::vector<std::string>> sha256_batches(std::span<const std::string> paths) {
  std::vector<std::vector<std::string>> batches;
  std::size_t sum = 0;
  for (const auto& p : paths) {
    const std::size_t cost = p.size() + 3;
    if (batches.empty() || sum + cost > kBatchLimit) {
      batches.emplace_back();
      sum = 0;
    }
    batches.back().push_back(p);
    sum += cost;
  }
  return batches;
}

// The "./" keeps a file named "-" from being read as standard input; parse_sha256sum takes it off
// again.
std::string sha256_text(std::string_view root, std::span<const std::string> batch) {
  std::string names;
  for (const auto& p : batch) names += (names.empty() ? "" : " ") + q("./" + p);
  return "cd " + q(root) + " && sha256sum -- " + names;
}

DigestTable parse_sha256sum(std::string_view output) {
  DigestTable table;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool escaped = false;
    if (!line.empty() && line.front() == '\\') {
      line.remove_prefix(1);
      escaped = true;
    }
    std::size_t sep = line.find("  ");
    if (sep == std::string_view::npos) sep = line.find(" *");
    // A digest line has its separator right after 64 hex digits; other lines are passed over.
    if (sep == std::string_view::npos || sep != 64) continue;
    Digest d{};
    bool hex = true;
    for (std::size_t i = 0; i < 32 && hex; ++i) {
      const int hi = hex_value(line[2 * i]), lo = hex_value(line[2 * i + 1]);
      if (hi < 0 || lo < 0) hex = false;
      else d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    if (!hex) continue;
    std::string_view raw = line.substr(sep + 2);
    std::string name;
    if (escaped) {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // sha256sum marks a line with a leading backslash when the name is escaped. Here `a\nb`
        // turns back into a, line feed, b, and a doubled backslash into one; a lone backslash at
        // the end is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
          name += raw[i];
          continue;
        }
        const char c = raw[++i];
        name += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
      }
    } else {
      name = raw;
    }
    if (name.starts_with("./")) name.erase(0, 2);
    table[std::move(name)] = d;
  }
  return table;
}

// The stack holds paths relative to the root, with "" for the root itself. For root /srv and the
// entry a/b the folder listed is /srv/a/b; for root / it is /a/b. A cancel ends the walk with a
// partial listing and no error.
std::expected<compare::FolderListing, SshError> walk_remote_over_sftp(const sftp::Sftp& sftp, std::string_view root_in,
                                                                      std::span<const std::string> skip,
                                                                      const std::atomic<bool>& cancel) {
  compare::FolderListing listing;
  std::string root = trim_root(root_in);
  if (root.empty()) root = "/";
  std::vector<std::string> stack{""};
  while (!stack.empty() && !cancel.load() && listing.size() < compare::kMaxListing) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string folder = rel.empty() ? root : (root == "/" ? "/" : root + "/") + rel;
    auto entries = sftp::list_remote_dir(sftp, folder);
    if (!entries) {
      // Failing to list the root is an error; a subfolder that cannot be listed stays in the
      // result without its contents.
      if (rel.empty()) return std::unexpected(SshError::sftp("cannot list " + root));
      continue;
    }
    for (const auto& e : *entries) {
      if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
      std::string path = rel.empty() ? e.name : rel + "/" + e.name;
      listing[path] = {e.is_dir, e.is_dir ? 0 : e.size};
      if (e.is_dir && !e.is_link) stack.push_back(std::move(path));
    }
  }
  return listing;
}

std::expected<compare::FolderListing, SshError> list_compare_side(const CompareAccess& side,
                                                                  std::span<const std::string> skip,
                                                                  const std::atomic<bool>& cancel) {
  if (!side.exec) {
    try {
      return compare::walk_folder(side.side.path, skip);
    } catch (...) {
      return compare::FolderListing{};
    }
  }
  auto out = side.exec(sftp::sh_c_command(find_listing_text(side.side.path, skip)), std::nullopt);
  if (!out) return std::unexpected(out.error().error);
  // find exits nonzero when some subfolder is unreadable, so output is used despite the status. An
  // empty folder gives status 0 and no output, which is a valid empty listing and needs no SFTP.
  if ((out->status && *out->status == 0) || !out->out.empty()) {
    if (auto listing = parse_find_listing(out->out)) return std::move(*listing);
  }
  auto sftp = side.open_sftp();
  if (!sftp) return std::unexpected(sftp.error());
  auto listing = walk_remote_over_sftp(**sftp, side.side.path, skip, cancel);
  sftp::close_sftp_session(*sftp);
  return listing;
}

DigestTable hash_local_files(const std::string& root, std::span<const std::string> paths) {
  DigestTable table;
  std::vector<char> buf(kLocalChunk);
  for (const auto& rel : paths) {
    const std::string path = root.empty() || root.back() == '/' ? root + rel : root + "/" + rel;
    // Not blocking on a named pipe's open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    Sha256 sha;
    while (ok) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      // A read interrupted by a signal is tried again; other errors clear `ok`, and the file gets
      // no digest.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      sha.update(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) table[rel] = sha.finish();
  }
  return table;
}

std::expected<DigestTable, SshError> hash_compare_side(const CompareAccess& side, std::span<const std::string> paths,
                                                       const std::atomic<bool>& cancel) {
  if (!side.exec) {
    try {
      return hash_local_files(side.side.path, paths);
    } catch (...) {
      return DigestTable{};
    }
  }
  DigestTable table;
  for (const auto& batch : sha256_batches(paths)) {
    if (cancel.load()) return table;
    auto out = side.exec(sftp::sh_c_command(sha256_text(side.side.path, batch)), std::nullopt);
    if (!out) return std::unexpected(out.error().error);
    // Without sha256sum the SFTP pass takes the complete list of paths, not just this batch, so
    // its table can be returned alone.
    if (out->status && *out->status == kNotFound && out->out.empty()) {
      auto sftp = side.open_sftp();
      if (!sftp) return std::unexpected(sftp.error());
      DigestTable all = hash_over_sftp(*sftp, side.side.path, paths, cancel);
      sftp::close_sftp_session(*sftp);
      return all;
    }
    // Other nonzero statuses are not errors here: sha256sum fails when one file is unreadable but
    // still prints the rest. The missing file has no entry, and the comparison below deals with
    // that.
    for (auto& [name, digest] : parse_sha256sum(out->out)) table[name] = digest;
  }
  return table;
}

void run_remote_folder_compare(const CompareAccess& left, const CompareAccess& right, std::span<const std::string> skip,
                               const std::atomic<bool>& cancel, const compare::MessageSink& send) {
  std::string message;
  try {
    auto right_listing = std::async(std::launch::async, [&] { return list_compare_side(right, skip, cancel); });
    auto left_listing = list_compare_side(left, skip, cancel);
    // Both listings are finished before either error is thrown. If both sides failed, the left
    // one's error is reported.
    auto right_done = right_listing.get();
    if (!left_listing) throw left_listing.error();
    if (!right_done) throw right_done.error();

    compare::MergeResult merged = compare::merge_listings(*left_listing, *right_done, cancel);
    std::vector<bool> drop(merged.rows.size(), false);
    if (!merged.content_checks.empty() && cancel.load()) {
      // Cancelled before any hashing: a row marked Same may still await its content check, so all
      // Same rows are left out and the other rows are sent.
      for (std::size_t i = 0; i < merged.rows.size(); ++i) drop[i] = merged.rows[i].kind == compare::EntryKind::Same;
    } else if (!merged.content_checks.empty()) {
      std::vector<std::string> paths;
      for (const std::size_t row : merged.content_checks) paths.push_back(merged.rows[row].rel);
      auto right_hash = std::async(std::launch::async, [&] { return hash_compare_side(right, paths, cancel); });
      auto left_digests = hash_compare_side(left, paths, cancel);
      auto right_digests = right_hash.get();
      if (!left_digests) throw left_digests.error();
      if (!right_digests) throw right_digests.error();
      // Read once, so that the rows below are judged by the same answer.
      const bool cancelled = cancel.load();
      for (const std::size_t row : merged.content_checks) {
        auto& e = merged.rows[row];
        auto a = left_digests->find(e.rel);
        auto b = right_digests->find(e.rel);
        // Equal digests leave the row's kind as it was. A missing digest after a cancel may mean
        // the file was not reached, so the row is dropped; without a cancel the file could not be
        // hashed, and the row counts as Different.
        if (a != left_digests->end() && b != right_digests->end()) {
          if (a->second != b->second) e.kind = compare::EntryKind::Different;
        } else if (cancelled) {
          drop[row] = true;
        } else {
          e.kind = compare::EntryKind::Different;
        }
      }
    }
    std::vector<compare::FolderEntry> rows;
    rows.reserve(merged.rows.size());
    for (std::size_t i = 0; i < merged.rows.size(); ++i)
      if (!drop[i]) rows.push_back(std::move(merged.rows[i]));
    message = compare::folders_message(rows, cancel.load());
  } catch (const SshError& e) {
    message = compare::error_message(fmt_ssh_error(e));
  } catch (const std::bad_alloc&) {
    message = compare::error_message(base::IoError::from_errno(ENOMEM).display());
  }
  send(std::move(message));
}

}  // namespace core::ssh::remote
