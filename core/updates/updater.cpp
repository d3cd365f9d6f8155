/*
 * Finds, fetches, checks and installs a newer version of the running program. check tries the
 * configured addresses and yields an UpdateRecord, which also carries the connection settings, so
 * download needs only that record and the public key. download returns the package once its
 * signature and the version named in that signature have passed; verify applies the same checks to
 * bytes already in memory. install takes the bytes and the target found by detect_install_target.
 * It checks no signature itself, so download or verify has to come first.
 */
#include "core/updates/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <filesystem>

#include "base/io.h"
#include "base/utf8.h"
#include "core/http/http_client.h"
#include "core/packages/minisign.h"
#include "core/process/spawn.h"

namespace core::updates {

namespace fs = std::filesystem;
namespace mp = core::packages;

namespace {

bool numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // A leading zero is refused, so "0" is a number and "01" is not. Digits too many for 64 bits
  // fail in from_chars below.
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Empty parts are kept and there is at least one part: "1..2" gives "1", "" and "2". The version
// parser depends on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool has_accept(const std::vector<std::string>& headers) {
  for (const auto& h : headers) {
    // Seven is the length of "accept:" with its colon, so "Accept-Language: en" does not match.
    if (h.size() < 7) continue;
    std::string name = h.substr(0, 7);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "accept:") return true;
  }
  return false;
}

// The key is Base64 around the whole minisign key text, so it is unwrapped first and then parsed;
// signature_of does the same for the record's signature.
std::expected<mp::MinisignPublicKey, std::string> public_key(std::string_view pubkey_b64) {
  auto text = mp::decode_base64_text(pubkey_b64);
  if (!text) return std::unexpected(text.error());
  return mp::parse_minisign_public_key(*text);
}

std::expected<mp::MinisignSignature, std::string> signature_of(const UpdateRecord& record) {
  auto text = mp::decode_base64_text(record.signature);
  if (!text) return std::unexpected(text.error());
  return mp::parse_minisign_signature(*text);
}

// The signed comment's "version:<v>" is the offered version and newer than the running one.
std::expected<void, std::string> check_signed_version(const UpdateRecord& record, const mp::MinisignSignature& sig) {
  // The comment is read as words parted by spaces or tabs, and if several begin with "version:"
  // the last one counts. With "version:1.4.0", an offered 1.4.0 and a running 1.3.9 the check
  // passes.
  std::optional<std::string> named;
  std::string_view comment = sig.trusted_comment;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    std::string_view token = comment.substr(i, j - i);
    if (token.starts_with("version:")) named = std::string(token.substr(8));
    i = j;
  }
  if (!named) return std::unexpected("The signature does not name the version it was made for");
  auto signed_version = parse_version(*named);
  auto offered = parse_version(record.version);
  // Parsed versions are compared rather than strings, so a leading "v" or a build suffix after "+"
  // makes no difference.
  if (!signed_version || !offered || *signed_version != *offered)
    return std::unexpected("The signature was made for version " + *named + ", not for the offered version " +
                           record.version);
  auto current = parse_version(record.current_version);
  // The offer came from the release JSON, whose version field the package signature does not
  // cover. Testing the signed version again keeps an older, validly signed package from being
  // installed as an update.
  if (!current || !(*signed_version > *current))
    return std::unexpected("The signed version " + *named + " is not newer than the running version " +
                           record.current_version);
  return {};
}

std::optional<std::string> string_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<UpdateRecord, std::string> read_manifest(const UpdaterConfig& config, const std::string& body) {
  // The false argument turns off exceptions; malformed JSON comes back as a discarded value, which
  // is tested next.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(std::string("the release JSON is not a JSON object"));
  UpdateRecord r;
  auto version = string_member(manifest, "version");
  if (!version) return std::unexpected(std::string("the release JSON has no version"));
  r.version = *version;
  if (!r.version.empty() && r.version[0] == 'v') r.version.erase(0, 1);
  r.current_version = config.current_version;
  r.notes = string_member(manifest, "notes");
  r.pub_date = string_member(manifest, "pub_date");
  const std::string platform = config.target + "-" + config.arch;
  std::optional<std::string> url, signature;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    if (auto entry = p->find(platform); entry != p->end()) {
      url = string_member(*entry, "url");
      signature = string_member(*entry, "signature");
    }
  }
  // Address and signature are taken as a pair. A platform entry that lacks one of them is dropped
  // whole in favour of the top-level pair, so a signature is never matched with an address from
  // the other place.
  if (!url || !signature) {
    url = string_member(manifest, "url");
    signature = string_member(manifest, "signature");
  }
  if (!url || !signature) return std::unexpected("the release JSON has no package for " + platform);
  r.download_url = *url;
  r.signature = *signature;
  // The manifest is moved only now because every lookup above reads from it.
  r.manifest = std::move(manifest);
  r.proxy = config.proxy;
  r.ca_file = config.ca_file;
  r.user_agent = config.user_agent;
  r.headers = config.headers;
  r.limits = config.limits;
  return r;
}

// 1 MiB: large enough that handing over a block costs little beside hashing it.
constexpr size_t kHashBlock = 1u << 20;

// BLAKE2b of blocks handed over in order, hashed on a thread of its own.
class BackgroundHasher {
 public:
  BackgroundHasher() : thread_([this] { run(); }) {}
  ~BackgroundHasher() {
    // If finish was never called, for instance because an exception left the transfer, the worker
    // must still be joined here: destroying a joinable std::thread ends the program.
    if (thread_.joinable()) finish();
  }
  void push(std::string block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    ready_.notify_one();
  }
  // To be called once, after the last push. Joining comes before the digest is read, since the
  // worker may still be hashing queued blocks, and a second join would throw.
  std::array<uint8_t, 64> finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      ready_.notify_one();
    }
    thread_.join();
    return hasher_.finish();
  }

 private:
  void run() {
    for (;;) {
      std::string block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !blocks_.empty(); });
        // Reached with an empty queue only when done_ is set, so blocks still waiting at that
        // moment are hashed before the thread ends.
        if (blocks_.empty()) return;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      // Runs outside the lock, so push does not wait while a block is hashed.
      hasher_.update(block);
    }
  }

  mp::MinisignHasher hasher_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> blocks_;
  bool done_ = false;
  // Must stay the last member. Members are initialised in declaration order and the thread starts
  // at once in run, which uses all those above.
  std::thread thread_;
};

}  // namespace

// Orders versions by the Semantic Versioning rules: the three numbers first, then the pre-release
// identifiers from left to right.
std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
  if (pre.empty()) return std::strong_ordering::greater;
  if (o.pre.empty()) return std::strong_ordering::less;
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    const bool a_num = numeric(pre[i]), b_num = numeric(o.pre[i]);
    if (a_num && b_num) {
      // Numeric identifiers have no leading zeros, as parse_version refuses them, so the longer
      // one is the larger: "10" follows "9". With equal lengths, text order is number order.
      if (pre[i].size() != o.pre[i].size()) return pre[i].size() <=> o.pre[i].size();
      if (auto c = pre[i].compare(o.pre[i]) <=> 0; c != 0) return c;
    } else if (a_num != b_num) {
      // A numeric identifier sorts below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pre[i].compare(o.pre[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal the longer list is later: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return pre.size() <=> o.pre.size();
}

// "v1.2.3-rc.1+build.5" gives 1, 2, 3 and the pre-release list "rc", "1"; the build part is
// checked for form and then dropped, so it plays no part in ordering.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part is cut off before the dash is looked for, because it may contain dashes itself:
  // "1.0.0+a-b" is not a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_ok(id) || (numeric(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// An empty optional means there is nothing newer, an error that no usable answer came. An address
// that cannot be reached or answers with a failing status passes the turn to the next; the first
// 2xx answer decides, even when its JSON turns out to be unusable.
std::expected<std::optional<UpdateRecord>, std::string> check(const UpdaterConfig& config) {
  if (!parse_version(config.current_version))
    return std::unexpected("the running version " + config.current_version + " is not a semantic version");
  // Holds the reason of the latest failed address; the final error shows that one only, or this
  // text when the list is empty.
  std::string last = "no update address";
  for (const auto& url : config.endpoints) {
    if (!url.starts_with("https://")) {
      last = "the update address " + url + " is not an https address";
      continue;
    }
    http::Request request;
    request.url = url;
    request.headers = config.headers;
    request.headers.push_back("Accept: application/json");
    request.user_agent = config.user_agent;
    request.proxy = config.proxy;
    request.ca_file = config.ca_file;
    request.connect_timeout = config.limits.connect;
    request.stall_timeout = std::nullopt;
    request.total_timeout = config.limits.check_total;
    request.max_bytes = 16u << 20;
    // Failing statuses arrive as ordinary responses, so the code below can put the address and the
    // status into the message.
    request.accept_error_status = true;
    request.redirects = http::Redirects::KeepHttps;
    auto response = http::fetch(request);
    if (!response) {
      last = response.error().text();
      continue;
    }
    // Tested before the 2xx path because a 204 has no body to parse as a release JSON.
    if (response->status == 204) return std::optional<UpdateRecord>();
    if (response->status < 200 || response->status >= 300) {
      last = url + ": status " + std::to_string(response->status) + " " + std::string(http::reason_phrase(response->status));
      continue;
    }
    auto record = read_manifest(config, response->body);
    if (!record) return std::unexpected(record.error());
    auto offered = parse_version(record->version);
    if (!offered) return std::unexpected("the release JSON's version " + record->version + " is not a semantic version");
    // An equal version counts as no update. The running version can be dereferenced here because
    // it was parsed successfully at the top.
    if (!(*offered > *parse_version(config.current_version))) return std::optional<UpdateRecord>();
    return std::optional<UpdateRecord>(std::move(*record));
  }
  return std::unexpected("Could not fetch a valid release JSON from the remote (" + last + ")");
}

std::expected<std::string, std::string> download(const UpdateRecord& record, std::string_view pubkey_b64) {
  // Key and signature are parsed before any transfer, so a malformed one fails without fetching
  // the package.
  auto key = public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = signature_of(record);
  if (!sig) return std::unexpected(sig.error());
  if (!record.download_url.starts_with("https://"))
    return std::unexpected("the package address " + record.download_url + " is not an https address");
  http::Request request;
  request.url = record.download_url;
  request.headers = record.headers;
  if (!has_accept(request.headers)) request.headers.push_back("Accept: application/octet-stream");
  request.user_agent = record.user_agent;
  request.proxy = record.proxy;
  request.ca_file = record.ca_file;
  request.connect_timeout = record.limits.connect;
  request.stall_timeout = record.limits.download_stall;
  request.total_timeout = std::nullopt;  // a big package on a slow line may take minutes
  request.max_bytes = record.limits.max_package;
  request.redirects = http::Redirects::KeepHttps;
  std::string package;
  // A prehashed signature's digest is taken on a thread of its own, a block behind the
  // transfer, so hashing never holds up the socket.
  std::optional<BackgroundHasher> hasher;
  if (sig->prehashed) hasher.emplace();
  std::string block;
  auto response = http::fetch(request, [&](std::string_view piece) {
    package.append(piece);
    if (hasher) {
      block.append(piece);
      // Blocks may exceed 1 MiB by part of a piece, which does not matter because the digest does
      // not depend on where the input is cut. The exchange leaves an empty string to fill next.
      if (block.size() >= kHashBlock) hasher->push(std::exchange(block, {}));
    }
    return true;
  });
  std::optional<std::array<uint8_t, 64>> digest;
  // Runs before the response is examined, so the worker is joined after a failed transfer too; its
  // digest is then unused. The remainder shorter than a block is pushed first, or the digest would
  // miss the end of the package.
  if (hasher) {
    if (!block.empty()) hasher->push(std::move(block));
    digest = hasher->finish();
  }
  if (!response) {
    if (response.error().kind == http::ErrorKind::Status)
      return std::unexpected("`Download request failed with status: " + std::to_string(response.error().status) + " " +
                             std::string(http::reason_phrase(response.error().status)) + "`");
    return std::unexpected(response.error().text());
  }
  // A prehashed signature is checked against the digest gathered during the transfer, any other
  // against the package bytes themselves.
  auto good = digest ? mp::minisign_verify_digest(*key, *sig, *digest) : mp::minisign_verify(*key, *sig, package);
  if (!good) return std::unexpected(good.error());
  // Comes after the signature check, because the version is read from the comment that belongs to
  // that signature.
  if (auto v = check_signed_version(record, *sig); !v) return std::unexpected(v.error());
  return package;
}

std::expected<void, std::string> verify(const UpdateRecord& record, std::string_view package,
                                        std::string_view pubkey_b64) {
  auto key = public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = signature_of(record);
  if (!sig) return std::unexpected(sig.error());
  if (auto good = mp::minisign_verify(*key, *sig, package); !good) return std::unexpected(good.error());
  return check_signed_version(record, *sig);
}

InstallTarget detect_install_target(const std::string& executable) {
  // The AppImage runtime sets APPIMAGE to the path of the image file. That path is the one to
  // replace, since the executable itself lies in a mounted, read-only view of the image.
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return {InstallKind::AppImage, image};
  core::process::SpawnSpec spec;
  spec.argv = {"dpkg-query", "-S", executable};
  spec.out = core::process::Stream::Null;
  spec.err = core::process::Stream::Null;
  if (auto spawned = core::process::spawn(spec)) {
    core::process::Child child(spawned->pid);
    // dpkg-query exits with 0 when an installed package owns the path. If it cannot be started,
    // exits otherwise or dies by a signal, the kind stays Unknown.
    if (child.wait().code == 0) return {InstallKind::Debian, executable};
  }
  return {InstallKind::Unknown, executable};
}

namespace {

std::string errno_text(const std::string& what, int err) { return what + ": " + base::os_error_text(err); }

// Writes a complete new file beside the old one and renames it into place, so the old AppImage
// stays whole until the last step and any earlier failure removes only the new file.
std::expected<void, std::string> install_appimage(const std::string& path, std::string_view package,
                                                  const InstallHooks& hooks) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text("cannot read " + path, errno));
  const fs::path target(path);
  // The same folder means the same file system, without which rename could not replace the file in
  // one step. mkostemp puts the real name into this string, and the later messages and unlink use
  // it.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (raw < 0) return std::unexpected(errno_text("cannot write beside " + path, errno));
  base::UniqueFd fd(raw);
  // The error number is passed in by value because unlink may change errno.
  auto fail = [&](const std::string& what, int err) {
    ::unlink(tmpl.c_str());
    return std::unexpected(errno_text(what, err));
  };
  // mkostemp creates the file with mode 0600, so without this step the new AppImage would lose its
  // execute bits.
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("cannot set the mode of " + tmpl, errno);
  const size_t half = package.size() / 2;
  if (auto w = base::write_all(fd.get(), base::as_bytes(package.substr(0, half))); !w)
    return fail("cannot write " + tmpl, w.error().os_error);
  // Lets the caller act while the new file is incomplete and the old one untouched. For a package
  // of 5 bytes, 2 are written by now.
  if (hooks.half_written) hooks.half_written(tmpl);
  if (auto w = base::write_all(fd.get(), base::as_bytes(package.substr(half))); !w)
    return fail("cannot write " + tmpl, w.error().os_error);
  // The data is flushed before the rename; otherwise a crash could leave the final name pointing
  // at a file whose contents never reached the disk.
  if (::fsync(fd.get()) != 0) return fail("cannot flush " + tmpl, errno);
  if (auto c = base::close_fd(fd); !c) return fail("cannot close " + tmpl, c.error().os_error);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail("cannot replace " + path, errno);
  (void)base::fsync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

// Puts the package into a folder only this user can enter, runs the installer command on it and
// waits. Every way out after the folder is made calls cleanup.
std::expected<void, std::string> install_debian(std::string_view package, const InstallHooks& hooks) {
  std::string dir = (fs::temp_directory_path() / "kiv-update-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return std::unexpected(errno_text("cannot make a private folder", errno));
  const std::string file = dir + "/update.deb";
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  auto fd = base::open_fd(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (!fd) {
    cleanup();
    return std::unexpected("cannot write " + file + ": " + fd.error().display());
  }
  auto w = base::write_all(fd->get(), base::as_bytes(package));
  // Closed before either result is judged: a failed close can mean lost data, and the installer
  // should not start on an incomplete file.
  auto c = base::close_fd(*fd);
  if (!w || !c) {
    cleanup();
    return std::unexpected("cannot write " + file + ": " + (!w ? w.error() : c.error()).display());
  }
  core::process::SpawnSpec spec;
  // The command comes from the hooks and must not be empty, as its first element names the program
  // in the error below. The package path is added as the last argument.
  spec.argv = hooks.debian_installer;
  spec.argv.push_back(file);
  // A tool that asks a question reads end of file instead of waiting for an answer.
  spec.in = core::process::Stream::Null;
  spec.out = core::process::Stream::Inherit;
  spec.err = core::process::Stream::Inherit;
  auto spawned = core::process::spawn(spec);
  if (!spawned) {
    cleanup();
    return std::unexpected(errno_text("cannot start " + hooks.debian_installer.front(), spawned.error()));
  }
  core::process::Child child(spawned->pid);
  const auto status = child.wait();
  // Only after the wait, because the installer reads the file while it runs.
  cleanup();
  // A child ended by a signal has no code, and an empty optional differs from 0, so that counts as
  // a failure too.
  if (status.code != 0)
    return std::unexpected("the package tool could not install the update (exit status " +
                           (status.code ? std::to_string(*status.code) : std::string("by a signal")) + ")");
  return {};
}

}  // namespace

// For a Debian target the path is not used: the package tool decides where the files go.
std::expected<void, std::string> install(const InstallTarget& target, std::string_view package,
                                         const InstallHooks& hooks) {
  switch (target.kind) {
    case InstallKind::AppImage: return install_appimage(target.path, package, hooks);
    case InstallKind::Debian: return install_debian(package, hooks);
    case InstallKind::Unknown: break;
  }
  return std::unexpected(std::string(
      "this copy of the program cannot update itself: it was installed neither as an AppImage nor as a Debian package"));
}

}  // namespace core::updates
