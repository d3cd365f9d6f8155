// The provider bridge's images: generation, the answer's images fetched or decoded, and saving
// one to a new file beside the program or in Pictures. Knows nothing of chats or model lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/agent_api_parts.h"
#include "base/base64.h"
#include "base/io_error.h"
#include "base/utf8.h"

namespace app::agent_api {

namespace {

// Asks a provider for images and hands them back as Base64 with a type, and separately writes one
// such image to disk. api_image posts the caller's body, then takes each image from the answer
// itself or from a link it names. save_image takes the Base64 back, decodes it, picks a folder and
// creates a new file without overwriting one. Both judge the type by the image's first bytes
// through sniff_image_mime, so the reported type and the file extension agree.
constexpr auto kImageTimeout = std::chrono::seconds(900);
// What a whole answer may hold in memory.
constexpr std::uint64_t kMaxImageBytes = 512u << 20;

// Falls back to "png", matching the fallback of sniff_image_mime.
std::string extension_of(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/webp") return "webp";
  if (mime == "image/gif") return "gif";
  return "png";
}

// The Pictures folder the user's "user-dirs.dirs" names, none when it names none.
std::optional<std::string> pictures_folder() {
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string file;
  // XDG_CONFIG_HOME wins when it is set and not empty; otherwise the file is looked for under
  // ~/.config.
  if (config && *config) file = std::string(config) + "/user-dirs.dirs";
  else if (home) file = std::string(home) + "/.config/user-dirs.dirs";
  else return std::nullopt;
  // O_NONBLOCK keeps the open from hanging should the path be a FIFO; the fstat check below then
  // accepts only a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[8192];
    ssize_t n;
    // Reading stops once 1 MiB is held. An interrupted read also enters the body with n at -1,
    // hence the test before appending.
    while (text.size() < (1u << 20) && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<std::string> found;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("XDG_PICTURES_DIR")) continue;
    // 16 is the length of "XDG_PICTURES_DIR". A line that does not go on with "=" and a quoted
    // value is skipped, as are comment lines, which fail the name test.
    line.remove_prefix(16);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    const size_t close = line.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(0, close));
    if (value.starts_with("$HOME")) {
      if (!home) continue;
      // With HOME at /home/u, "$HOME/Pictures" becomes "/home/u/Pictures"; 5 is the length of
      // "$HOME". A value that is neither under $HOME nor absolute is dropped.
      value = std::string(home) + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    while (value.size() > 1 && value.ends_with('/')) value.pop_back();
    // The home folder itself means "not set".
    if (home && value == std::string(home)) continue;
    // The loop goes on, so the last usable line wins, as it would if a shell read the file.
    found = value;
  }
  return found;
}

std::optional<std::string> program_folder() {
  // The override is looked at on every call, so setting it takes effect on the next save.
  if (image_folders().program_dir) return image_folders().program_dir;
  std::error_code ec;
  // On Linux this link names the running executable, whatever the working directory or the name it
  // was started by.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().string();
}

// The folder beside the program, when it can be made and written.
std::optional<std::string> beside_program() {
  auto dir = program_folder();
  if (!dir) return std::nullopt;
  const std::string folder = *dir + "/imagens-geradas";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // create_directories also succeeds on an existing folder that cannot be written to, so a real
  // file is created and removed to find out. Failure makes save_image turn to Pictures.
  const std::string probe = folder + "/.kiv-code-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  ::unlink(probe.c_str());
  return folder;
}

}  // namespace

Result save_image(CommandContext& c) {
  auto data = c.args.required<std::string>("data");
  if (!data) return std::unexpected(data.error());
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto dir = c.args.optional<Path>("dir");
  if (!dir) return std::unexpected(dir.error());

  // Arguments and image data are checked before any folder is made, so a bad call leaves nothing
  // on disk. The decoder takes nothing but Base64, so white space around it is trimmed first.
  auto bytes = decode_base64_strict(trim(*data));
  if (!bytes) return std::unexpected(CommandError::with_text("io", "image data"));
  // The extension follows the bytes, not the wished name: PNG data named "cat.jpg" is saved as
  // "cat-jpg.png".
  const std::string extension = extension_of(sniff_image_mime(*bytes));
  const std::string stem = image_stem(*name);

  std::string folder;
  const std::string_view given = *dir ? trim(**dir) : std::string_view();
  // A folder the caller names has no fallback: if it cannot be made, the call fails instead of
  // saving elsewhere.
  if (!given.empty()) {
    folder = std::string(given);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_to_command_error(ec));
  } else if (auto beside = beside_program()) {
    folder = *beside;
  } else {
    auto pictures = pictures_folder();
    if (!pictures) return std::unexpected(CommandError::with_text("io", "unknown path"));
    folder = *pictures + "/Kiv Zova";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_to_command_error(ec));
  }

  // Created exclusively and never through a link: a name taken meanwhile takes the next number.
  std::string path;
  int fd = -1;
  for (std::uint64_t n = 1;; ++n) {
    // The first try has no number, so the names run "cat.png", "cat-2.png", "cat-3.png".
    path = folder + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + "." + extension;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    // Only a taken name moves on to the next number. Any other error, such as a missing
    // permission, would repeat for every name and keep the loop running.
    if (errno != EEXIST) return std::unexpected(io_error_to_command_error(errno));
  }
  size_t done = 0;
  while (done < bytes->size()) {
    // write may take fewer bytes than offered, so it resumes from `done` until all are written.
    const ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // errno is kept first, since close and unlink can change it. The partial file is removed so
      // that no broken image stays behind.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(io_error_to_command_error(err));
    }
    done += static_cast<size_t>(w);
  }
  // Some file systems report a failed write only at close. EINTR is not counted as a failure,
  // because Linux has released the descriptor by then.
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(io_error_to_command_error(err));
  }
  // A folder name may hold bytes that are not UTF-8, which JSON cannot carry; they are replaced in
  // the answer only, not on disk.
  return Json(base::utf8_lossy(path));
}


Result api_image(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto body = c.args.required<nlohmann::json>("body");
  if (!body) return std::unexpected(body.error());

  auto provider = resolve_provider(p->id, p->base);
  if (!provider) return std::unexpected(provider.error());
  // Refused before the key is read or anything is sent.
  if (provider->format == Format::Anthropic) return std::unexpected(refused("no image models"));
  auto key = provider_key(*keyring, p->id);
  if (!key) return std::unexpected(key.error());
  // The limit applies to each request made with this client: the generation and every download
  // start their own count.
  auto client = provider_client(p->proxy, std::chrono::milliseconds(kImageTimeout));
  if (!client) return std::unexpected(client.error());
  auto headers = auth_headers(provider->format, *key);
  if (!headers) return std::unexpected(headers.error());

  http::Request request = base_request(*client, provider->base + "/images/generations");
  request.headers = std::move(*headers);
  request.headers.push_back("content-type: application/json");
  request.body = body->dump();
  request.max_bytes = kMaxImageBytes;
  auto answer = http::fetch(request);
  if (!answer) return std::unexpected(network(answer.error().text()));
  // The status is checked before parsing, so an error body goes to provider_error and not into the
  // image search.
  if (!success(answer->status)) return std::unexpected(provider_error(answer->status, base::utf8_lossy(answer->body)));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(answer->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(refused(e.what()));
  }
  Json images = Json::array();
  // An answer without a "data" list is not an error here; it leaves `images` empty and is refused
  // at the end.
  if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_array()) {
    for (const auto& element : parsed["data"]) {
      if (!element.is_object()) continue;
      std::vector<std::uint8_t> bytes;
      auto inline_data = element.find("b64_json");
      auto link = element.find("url");
      // Inline data is preferred. A null "b64_json" is no string, so such an element still gets
      // its "url" tried.
      if (inline_data != element.end() && inline_data->is_string()) {
        auto decoded = decode_base64_strict(trim(inline_data->get_ref<const std::string&>()));
        // One undecodable image, like one failed download, fails the whole call; images already
        // gathered are not returned.
        if (!decoded) return std::unexpected(refused("image data"));
        bytes = std::move(*decoded);
      } else if (link != element.end() && link->is_string()) {
        http::Request download = base_request(*client, link->get<std::string>());
        download.max_bytes = kMaxImageBytes;
        // The link carries no key; its host is the provider's store, wherever that is.
        download.redirects = http::Redirects::KeepHttps;
        auto got = http::fetch(download);
        if (!got) return std::unexpected(network(got.error().text()));
        // An expired link answers an error page, which is no image.
        if (!success(got->status)) return std::unexpected(refused("HTTP " + std::to_string(got->status)));
        bytes.assign(got->body.begin(), got->body.end());
      } else {
        continue;
      }
      Json image;
      image["data"] = base::base64_encode(bytes);
      // Taken from the bytes, so neither the link's ending nor its content type matters.
      image["mime"] = std::string(sniff_image_mime(bytes));
      images.push_back(std::move(image));
    }
  }
  if (images.empty()) return std::unexpected(refused("no image in the answer"));
  return images;
}

std::string_view sniff_image_mime(std::span<const std::uint8_t> b) {
  // Each size test comes first, so short or empty data never reads past the end and falls through
  // to PNG.
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return "image/jpeg";
  // A RIFF file has its size in bytes 4 to 7, so the "WEBP" mark is looked for at byte 8.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  if (b.size() >= 3 && std::memcmp(b.data(), "GIF", 3) == 0) return "image/gif";
  return "image/png";
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  return base::base64_decode_padded(text);
}

// Keeps ASCII letters, digits, "-" and "_" from the first 80 characters and turns each other
// character into "-". "../my cat!" becomes "---my-cat-" and then "my-cat". With no slash or dot
// left, the stem cannot lead out of the chosen folder.
std::string image_stem(std::string_view name) {
  std::string out;
  std::string_view rest = name;
  for (int count = 0; count < 80 && !rest.empty(); ++count) {
    const auto step = base::decode_utf8(bytes_of(rest));
    const char32_t c = step.code_point;
    // The ASCII test precedes isalnum, whose argument must fit an unsigned char.
    const bool keep = step.valid() && c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '-' || c == '_');
    out += keep ? static_cast<char>(c) : '-';
    rest.remove_prefix(std::max<uint32_t>(step.length, 1));
  }
  const size_t first = out.find_first_not_of('-');
  // An empty name, or one with nothing but dashes left, still needs a file name.
  if (first == std::string::npos) return "imagem";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// One instance for the whole process, handed out by reference so that a change is seen by later
// saves.
ImageFolders& image_folders() {
  static ImageFolders folders;
  return folders;
}

}  // namespace app::agent_api
