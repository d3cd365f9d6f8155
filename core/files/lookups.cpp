/*
 * Reads an image file into memory and finds the closest surviving folder above a path. Both
 * functions make the path absolute first and work on that form. An image passes checks on its name
 * and its size before it is opened, and the read loop then counts the bytes itself, since the size
 * can change between those steps.
 */
#include "core/files/lookups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "base/io.h"
#include "base/paths.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/files/paths.h"

namespace core::files {

namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                              "avif", "svg", "bmp",  "ico"};

bool has_image_extension(const std::string& path) {
  auto name = base::file_name(path);
  if (!name) return false;
  size_t dot = name->rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" is refused, while "a.tar.PNG"
  // yields "PNG" and passes once lower-cased.
  if (dot == std::string::npos || dot == 0) return false;
  // Every image extension is ASCII, and no other letter lower-cases into one of them
  // that matters here, so ASCII lower-casing decides as the full mapping would.
  std::string ext = name->substr(dot + 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::find(kImageExtensions, ext) != kImageExtensions.end();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CommandError> read_image(const std::string& path, std::uint64_t limit) {
  auto absolute = base::make_absolute(path);
  if (!absolute) return io_failure(absolute.error());
  const std::string& abs = absolute->native();
  if (!has_image_extension(abs)) return std::unexpected(io_error_text("not an image: " + base::utf8_lossy(abs)));
  // Links are followed, so a link named "a.png" is measured by its target's size.
  auto st = status(abs);
  if (!st) return io_failure(errno);
  if (static_cast<std::uint64_t>(st->st_size) > limit) return std::unexpected(CommandError("io", "image too large"));

  // Opened without waiting, so a FIFO with an image name cannot hold a worker.
  auto file = base::open_user_file(abs);
  if (!file) return io_failure(file.error());
  const struct stat& own = file->status;
  const int fd = file->fd.get();
  std::vector<std::uint8_t> bytes;
  // The reservation is capped by the limit: a file that grew to 1 GiB after the check above still
  // reserves 64 MiB under the default limit.
  bytes.reserve(static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(own.st_size), limit)));
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal cut the read short before any byte came; the same read is tried again.
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    // A file that grew since its size was read stays bounded.
    if (bytes.size() > limit) return std::unexpected(CommandError("io", "image too large"));
  }
  return bytes;
}

std::expected<NearestFolder, CommandError> nearest_folder(const std::string& path,
                                                          const std::optional<std::string>& home) {
  auto absolute = base::make_absolute(path);
  if (!absolute) return io_failure(absolute.error());
  const std::string& abs = absolute->native();
  const std::optional<std::string> own_parent = base::parent(abs);
  // For "/a/b/c.txt" with just "/a" left, this tries "/a/b", then "/a", and answers "/a" with
  // parent_exists false. A regular file standing at a candidate is passed over.
  for (auto candidate = own_parent; candidate; candidate = base::parent(*candidate)) {
    if (is_folder(*candidate)) {
      return NearestFolder{base::utf8_lossy(*candidate), base::same_path(*candidate, *own_parent)};
    }
  }
  // No candidate was a folder. The home folder is handed back without a check that it exists.
  if (!home) return std::unexpected(CommandError("io", "unknown path"));
  return NearestFolder{base::utf8_lossy(*home), false};
}

}  // namespace core::files
