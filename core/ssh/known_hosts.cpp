#include "core/ssh/known_hosts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace core::ssh {

namespace {

namespace fs = std::filesystem;

// The file's bytes when it is a regular file that can be read.
std::optional<std::string> read_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Lines without their line feed, and without a carriage return before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

bool host_list_matches(std::string_view list, std::string_view text) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view entry = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (host_entry_matches(entry, text)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// The host list of a line that records a key, or none for comments and short lines.
std::optional<std::string_view> line_hosts(std::string_view line, std::vector<std::string_view>* fields_out = nullptr) {
  if (!line.empty() && line.front() == '#') return std::nullopt;
  auto fields = split_fields(line);
  if (fields.size() < 3) return std::nullopt;
  const std::string_view hosts = fields[0];
  if (fields_out) *fields_out = std::move(fields);
  return hosts;
}

std::optional<KnownKey> decode_key(std::string_view base64) {
  auto blob = base64_decode_strict(base64);
  if (!blob) return std::nullopt;
  auto algorithm = blob_algorithm(*blob);
  if (!algorithm) return std::nullopt;
  return KnownKey{std::move(*algorithm), std::move(*blob)};
}

std::unexpected<CommandError> os_failure() { return std::unexpected(io_error_to_command_error(errno)); }

// Writes the backup beside `path` through a flushed sibling with the file's mode, renamed
// over any earlier backup.
std::expected<void, CommandError> write_backup(const std::string& path, std::string_view text, mode_t mode) {
  const std::string backup = path + ".kiv-zova.old";
  const std::string temp = backup + ".tmp";
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
  if (!fd.valid()) return os_failure();
  ::fchmod(fd.get(), mode & 07777);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto w = base::write_all(fd.get(), {data, text.size()}); !w) {
    ::unlink(temp.c_str());
    return std::unexpected(io_error_to_command_error(w.error()));
  }
  if (auto s = base::fsync_fd(fd.get()); !s) {
    ::unlink(temp.c_str());
    return std::unexpected(io_error_to_command_error(s.error()));
  }
  fd.reset();
  if (::rename(temp.c_str(), backup.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error_to_command_error(err));
  }
  (void)base::fsync_path(base::folder_of(backup));
  return {};
}

// Forgets the host in one file; answers the lines removed.
std::expected<std::uint64_t, CommandError> forget_in(const std::string& path, std::string_view text, bool backup) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto before = base::file_fingerprint(path);
  auto content = read_regular(path);
  if (!content) return std::unexpected(io_error_to_command_error(errno ? errno : EIO));
  std::string kept;
  std::uint64_t removed = 0;
  for (std::string_view line : split_lines(*content)) {
    auto hosts = line_hosts(line);
    if (hosts && host_list_matches(*hosts, text)) {
      ++removed;
      continue;
    }
    kept.append(line);
    kept.push_back('\n');
  }
  if (removed == 0) return 0;
  if (backup) {
    if (auto b = write_backup(path, *content, st.st_mode); !b) return std::unexpected(b.error());
  }
  std::optional<base::Fingerprint> expected;
  if (before) expected = *before;
  const auto* data = reinterpret_cast<const std::uint8_t*>(kept.data());
  auto written = base::durable_write(path, {data, kept.size()}, expected, base::DurableWriteMode::Auto);
  if (!written) return std::unexpected(save_error_to_command_error(written.error()));
  return removed;
}

}  // namespace

std::string known_host_text(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool host_entry_matches(std::string_view entry, std::string_view text) {
  if (entry == text) return true;
  if (!entry.starts_with("|1|")) return false;
  const std::string_view rest = entry.substr(3);
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64_decode_strict(rest.substr(0, bar));
  auto hash = base64_decode_strict(rest.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), mac, &mac_len))
    return false;
  return mac_len == hash->size() && std::memcmp(mac, hash->data(), mac_len) == 0;
}

std::vector<KnownKey> find_known_host_keys(const KnownHostsFiles& files, std::string_view host, std::uint16_t port) {
  const std::string text = known_host_text(host, port);
  std::vector<KnownKey> keys;
  auto scan = [&](const std::string& path) {
    auto content = read_regular(path);
    if (!content) return;
    for (std::string_view line : split_lines(*content)) {
      if (!base::is_valid_utf8(line)) continue;
      std::vector<std::string_view> fields;
      auto hosts = line_hosts(line, &fields);
      if (!hosts || !host_list_matches(*hosts, text)) continue;
      if (auto key = decode_key(fields[2])) keys.push_back(std::move(*key));
    }
  };
  scan(files.app);
  if (files.user) scan(*files.user);
  return keys;
}

bool append_known_host(const std::string& path, std::string_view host, std::uint16_t port, std::string_view algorithm,
                       const Blob& blob) {
  // The host is written as it is: one that could end the line, split the fields or the host
  // list, or start a comment would make the line say something else.
  if (host.empty() || host.front() == '#') return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == ',') return false;
  std::error_code ec;
  fs::create_directories(base::folder_of(path), ec);
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  bool ends_in_newline = false;
  if (st.st_size > 0) {
    char last = 0;
    if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return false;
    ends_in_newline = last == '\n';
  }
  std::string line;
  if (!ends_in_newline) line.push_back('\n');
  line += known_host_text(host, port);
  line.push_back(' ');
  line += openssh_public_text(algorithm, blob);
  line.push_back('\n');
  return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::expected<std::uint64_t, CommandError> forget_known_host(const KnownHostsFiles& files, std::string_view host,
                                                            std::uint16_t port) {
  const std::string text = known_host_text(host, port);
  auto own = forget_in(files.app, text, false);
  if (!own) return own;
  std::uint64_t count = *own;
  if (files.user) {
    auto user = forget_in(*files.user, text, true);
    if (!user) return user;
    count += *user;
  }
  return count;
}

}  // namespace core::ssh
