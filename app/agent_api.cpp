#include "app/agent_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/version.h"
#include "base/base64.h"
#include "base/io_error.h"
#include "base/utf8.h"
#include "core/http/http_client.h"

namespace app::agent_api {

using Json = nlohmann::ordered_json;
namespace http = core::http;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(20);
constexpr auto kImageTimeout = std::chrono::seconds(900);
constexpr auto kListTimeout = std::chrono::seconds(30);
constexpr int kMaxListPages = 10;
// Caps of what a whole answer may hold in memory.
constexpr std::uint64_t kMaxListBytes = 64u << 20;
constexpr std::uint64_t kMaxImageBytes = 512u << 20;
constexpr size_t kMaxErrorBody = 1u << 20;
// One line of a streamed answer (or a whole plain one); past it the request fails.
constexpr size_t kMaxStreamLine = 64u << 20;

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The length of the character that ends `s` when it is white space, else 0.
size_t trailing_space(std::string_view s) {
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto step = base::decode_utf8(bytes_of(s.substr(s.size() - len)));
    if (step.valid() && step.length == len) return white_space(step.code_point) ? len : 0;
  }
  return 0;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const auto step = base::decode_utf8(bytes_of(s));
    if (!step.valid() || !white_space(step.code_point)) break;
    s.remove_prefix(step.length);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool holds_space(std::string_view s) {
  while (!s.empty()) {
    const auto step = base::decode_utf8(bytes_of(s));
    if (step.valid() && white_space(step.code_point)) return true;
    s.remove_prefix(std::max<uint32_t>(step.length, 1));
  }
  return false;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; count < n && at < text.size(); ++count)
    at += std::max<uint32_t>(base::decode_utf8(bytes_of(std::string_view(text).substr(at))).length, 1);
  return text.substr(0, at);
}

bool local_host(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xA9FE || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &loopback, sizeof v6) == 0 || (v6.s6_addr[0] & 0xFE) == 0xFC;
  }
  return host == "localhost" || host.ends_with(".local");
}

CommandError bad_base(const std::string& address) { return CommandError::with_text("agent.api.badBase", address); }
CommandError network(const std::string& text) { return CommandError::with_text("agent.api.network", text); }
CommandError refused(const std::string& text) { return CommandError::with_text("agent.api.refused", text); }

// The built-in base, its host replaced in debug builds for the tests' fake provider.
std::string built_in(std::string_view host_part, std::string_view path) {
#ifndef NDEBUG
  if (const char* fake = std::getenv("KIV_ZOVA_API_BASE"); fake && *fake) return std::string(fake) + std::string(path);
#endif
  return std::string(host_part) + std::string(path);
}

// Header values may hold no control character but tab: a line break would add headers.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::expected<std::vector<std::string>, CommandError> auth_headers(Format format, const std::string& key) {
  if (!header_safe(key)) return std::unexpected(network("the key holds a character a header cannot carry"));
  if (format == Format::OpenAi) return std::vector<std::string>{"authorization: Bearer " + key};
  return std::vector<std::string>{"x-api-key: " + key, "anthropic-version: 2026-10-21"};
}

http::Request base_request(const ProviderClient& client, std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.user_agent = "Kiv Zova/" + std::string(version::kVersion);
  r.proxy = client.proxy;
  r.connect_timeout = kConnectTimeout;
  r.total_timeout = client.total;
  r.stall_timeout.reset();
  r.accept_error_status = true;
  // The key goes with every provider request: never to another origin, never down to http.
  r.redirects = http::Redirects::SameOrigin;
  return r;
}

bool success(long status) { return status >= 200 && status <= 299; }

bool image_id(std::string id) {
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id.starts_with("gpt-image") || id.starts_with("dall-e") || id.starts_with("imagen") || id.starts_with("imagem-") ||
         (id.starts_with("grok") && id.find("image") != std::string::npos);
}

ModelInfo model_of(const nlohmann::json& element) {
  ModelInfo m;
  std::string id = element["id"].get<std::string>();
  while (id.starts_with("models/")) id.erase(0, 7);
  m.id = id;
  auto name = element.find("display_name");
  m.name = name != element.end() && name->is_string() ? name->get<std::string>() : id;
  const nlohmann::json::json_pointer caps("/capabilities/image_generation");
  if (element.contains(caps) && element.at(caps).is_boolean()) m.image = element.at(caps).get<bool>();
  else m.image = image_id(id);
  return m;
}

// ---- streamed requests ----

struct Running {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> by_id;
};
Running& running() {
  static Running* table = new Running;  // never freed: requests may end during exit
  return *table;
}

void send_data(const framework::Channel& events, std::string_view payload) {
  Json m;
  m["kind"] = "data";
  m["line"] = std::string(payload);
  (void)events.send(m);
}

// One line with its line feed: a "data:" line's payload goes out.
void stream_line(const framework::Channel& events, std::string_view raw) {
  std::string text = base::utf8_lossy(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.starts_with("data:")) return;
  send_data(events, trim_start(std::string_view(text).substr(5)));
}

void stream_last(const framework::Channel& events, std::string_view raw) {
  const std::string text = base::utf8_lossy(raw);
  const std::string_view t = trim(text);
  if (!t.starts_with("data:")) return;
  send_data(events, trim_start(t.substr(5)));
}

// The provider, its base address and proxy: the arguments every provider command starts with.
struct ProviderArgs {
  std::string id;
  std::optional<std::string> base;
  std::optional<std::string> proxy;
};

std::expected<ProviderArgs, ArgError> read_provider_args(CommandContext& c) {
  auto id = c.args.required<std::string>("providerId");
  if (!id) return std::unexpected(id.error());
  auto base = c.args.optional<std::string>("base");
  if (!base) return std::unexpected(base.error());
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  return ProviderArgs{std::move(*id), std::move(*base), std::move(*proxy)};
}

Result api_request(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto path = c.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto body = c.args.required<nlohmann::json>("body");
  if (!body) return std::unexpected(body.error());
  auto events = c.args.channel("events");
  if (!events) return std::unexpected(events.error());

  if (*path != "messages" && *path != "chat/completions")
    return std::unexpected(CommandError::with_text("agent.api", "unknown path"));
  auto provider = resolve_provider(p->id, p->base);
  if (!provider) return std::unexpected(provider.error());
  auto key = provider_key(*keyring, p->id);
  if (!key) return std::unexpected(key.error());
  auto client = provider_client(p->proxy, std::nullopt);
  if (!client) return std::unexpected(client.error());
  auto headers = auth_headers(provider->format, *key);
  if (!headers) return std::unexpected(headers.error());

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(running().mutex);
    running().by_id[*id] = cancel;
  }
  http::Request request = base_request(*client, provider->base + "/" + *path);
  request.headers = std::move(*headers);
  request.headers.push_back("content-type: application/json");
  request.body = body->dump();
  request.cancel = cancel.get();

  std::string pending;
  bool line_too_long = false;
  std::string error_body;
  const framework::Channel& out = *events;
  const http::StatusSink sink = [&](long status, std::string_view piece) {
    if (!success(status)) {
      if (error_body.size() < kMaxErrorBody) error_body.append(piece.substr(0, kMaxErrorBody - error_body.size()));
      return true;
    }
    size_t from = 0;
    for (;;) {
      const size_t nl = piece.find('\n', from);
      if (nl == std::string_view::npos) break;
      if (pending.empty()) {
        stream_line(out, piece.substr(from, nl - from + 1));
      } else {
        pending.append(piece.substr(from, nl - from + 1));
        stream_line(out, pending);
        pending.clear();
      }
      from = nl + 1;
    }
    if (pending.size() + (piece.size() - from) > kMaxStreamLine) {
      line_too_long = true;
      pending.clear();
      pending.shrink_to_fit();
      return false;
    }
    pending.append(piece.substr(from));
    return true;
  };
  auto answer = http::fetch(request, sink);
  {
    std::lock_guard lock(running().mutex);
    auto it = running().by_id.find(*id);
    if (it != running().by_id.end() && it->second == cancel) running().by_id.erase(it);
  }
  if (line_too_long)
    return std::unexpected(network("the provider sent a line longer than " + std::to_string(kMaxStreamLine >> 20) + " MiB"));
  if (!answer) {
    if (answer.error().kind == http::ErrorKind::Cancelled) return null_result();
    return std::unexpected(network(answer.error().text()));
  }
  if (!success(answer->status)) return std::unexpected(provider_error(answer->status, error_body));
  stream_last(out, pending);
  return null_result();
}

Result api_cancel(CommandContext& c) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(running().mutex);
  auto it = running().by_id.find(*id);
  if (it != running().by_id.end()) {
    it->second->store(true);
    running().by_id.erase(it);
  }
  return null_result();
}

// ---- keys and lists ----

Result api_keys(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto custom = c.args.optional<std::vector<std::string>>("custom");
  if (!custom) return std::unexpected(custom.error());
  std::vector<std::string> ids = {"anthropic", "openai", "gemini", "xai"};
  if (*custom)
    for (auto& id : **custom)
      if (id.starts_with("custom:")) ids.push_back(std::move(id));
  Json map = Json::object();
  for (const auto& id : ids) {
    const auto text = keyring->get(agent_key_entry_name(id));
    map[id] = text && !text->empty();
  }
  return map;
}

Result api_key_delete(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto id = c.args.required<std::string>("providerId");
  if (!id) return std::unexpected(id.error());
  keyring->remove(agent_key_entry_name(*id));
  return null_result();
}

Result api_key_set(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto key = c.args.required<std::string>("key");
  if (!key) return std::unexpected(key.error());
  const std::string trimmed(trim(*key));
  if (trimmed.empty() || holds_space(trimmed))
    return std::unexpected(CommandError::with_text("agent.api.badKey", "empty or with spaces"));
  auto models = fetch_model_list(p->id, p->base, p->proxy, trimmed);
  if (!models) {
    if (!(p->id.starts_with("custom:") && models.error().zova == "agent.api.noList")) return std::unexpected(models.error());
    models = std::vector<ModelInfo>{};
  }
  keyring->set(agent_key_entry_name(p->id), trimmed);
  return models_json(*models);
}

Result api_models(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto key = provider_key(*keyring, p->id);
  if (!key) return std::unexpected(key.error());
  auto models = fetch_model_list(p->id, p->base, p->proxy, *key);
  if (!models) return std::unexpected(models.error());
  return models_json(*models);
}

// ---- images ----

Result api_image(CommandContext& c, std::shared_ptr<Keyring>& keyring) {
  auto p = read_provider_args(c);
  if (!p) return std::unexpected(p.error());
  auto body = c.args.required<nlohmann::json>("body");
  if (!body) return std::unexpected(body.error());

  auto provider = resolve_provider(p->id, p->base);
  if (!provider) return std::unexpected(provider.error());
  if (provider->format == Format::Anthropic) return std::unexpected(refused("no image models"));
  auto key = provider_key(*keyring, p->id);
  if (!key) return std::unexpected(key.error());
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
  if (!success(answer->status)) return std::unexpected(provider_error(answer->status, base::utf8_lossy(answer->body)));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(answer->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(refused(e.what()));
  }
  Json images = Json::array();
  if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_array()) {
    for (const auto& element : parsed["data"]) {
      if (!element.is_object()) continue;
      std::vector<std::uint8_t> bytes;
      auto inline_data = element.find("b64_json");
      auto link = element.find("url");
      if (inline_data != element.end() && inline_data->is_string()) {
        auto decoded = decode_base64_strict(trim(inline_data->get_ref<const std::string&>()));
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
      image["mime"] = std::string(sniff_image_mime(bytes));
      images.push_back(std::move(image));
    }
  }
  if (images.empty()) return std::unexpected(refused("no image in the answer"));
  return images;
}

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
  if (config && *config) file = std::string(config) + "/user-dirs.dirs";
  else if (home) file = std::string(home) + "/.config/user-dirs.dirs";
  else return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[8192];
    ssize_t n;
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
      value = std::string(home) + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    while (value.size() > 1 && value.ends_with('/')) value.pop_back();
    // The home folder itself means "not set".
    if (home && value == std::string(home)) continue;
    found = value;
  }
  return found;
}

std::optional<std::string> program_folder() {
  if (image_folders().program_dir) return image_folders().program_dir;
  std::error_code ec;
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
  const std::string probe = folder + "/.kiv-code-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  ::unlink(probe.c_str());
  return folder;
}

Result save_image(CommandContext& c) {
  auto data = c.args.required<std::string>("data");
  if (!data) return std::unexpected(data.error());
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto dir = c.args.optional<Path>("dir");
  if (!dir) return std::unexpected(dir.error());

  auto bytes = decode_base64_strict(trim(*data));
  if (!bytes) return std::unexpected(CommandError::with_text("io", "image data"));
  const std::string extension = extension_of(sniff_image_mime(*bytes));
  const std::string stem = image_stem(*name);

  std::string folder;
  const std::string_view given = *dir ? trim(**dir) : std::string_view();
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
    path = folder + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + "." + extension;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return std::unexpected(io_error_to_command_error(errno));
  }
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t w = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(io_error_to_command_error(err));
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(io_error_to_command_error(err));
  }
  return Json(base::utf8_lossy(path));
}

}  // namespace

std::string agent_key_entry_name(const std::string& provider_id) {
  std::string id = provider_id;
  for (char& ch : id)
    if (ch == ':') ch = '/';
  return "ai/" + id + "/key";
}

std::expected<ApiProvider, CommandError> resolve_provider(const std::string& id, const std::optional<std::string>& base) {
  if (id.size() < 7 || !id.starts_with("custom:")) {
    if (id == "anthropic") return ApiProvider{built_in("https://api.anthropic.com", "/v1"), Format::Anthropic};
    if (id == "openai") return ApiProvider{built_in("https://api.openai.com", "/v1"), Format::OpenAi};
    if (id == "gemini")
      return ApiProvider{built_in("https://generativelanguage.googleapis.com", "/v1beta/openai"), Format::OpenAi};
    if (id == "xai") return ApiProvider{built_in("https://api.x.ai", "/v1"), Format::OpenAi};
    return std::unexpected(CommandError::with_text("agent.api", "unknown provider " + id));
  }
  std::string address(trim(base.value_or("")));
  while (address.ends_with('/')) address.pop_back();
  if (address.find('\0') != std::string::npos) return std::unexpected(bad_base(address));
  auto parsed = http::parse_url(address);
  if (!parsed || parsed->host.empty()) return std::unexpected(bad_base(address));
  std::string host = parsed->host;
  while (host.starts_with('[')) host.erase(0, 1);
  while (host.ends_with(']')) host.pop_back();
  if (parsed->scheme == "https" || (parsed->scheme == "http" && local_host(host)))
    return ApiProvider{address, Format::OpenAi};
  return std::unexpected(bad_base(address));
}

std::expected<std::string, CommandError> provider_key(Keyring& keyring, const std::string& id) {
  auto key = keyring.get(agent_key_entry_name(id));
  if (!key || key->empty()) return std::unexpected(CommandError::with_text("agent.api.noKey", "no key"));
  return *key;
}

std::expected<ProviderClient, CommandError> provider_client(const std::optional<std::string>& proxy,
                                                            std::optional<std::chrono::milliseconds> total) {
  ProviderClient client;
  client.total = total;
  const std::string_view text = proxy ? trim(*proxy) : std::string_view();
  if (!text.empty()) {
    auto address = http::proxy_address(text);
    if (!address) return std::unexpected(network(address.error()));
    client.proxy = *address;
  }
  return client;
}

CommandError provider_error(long status, const std::string& body) {
  std::optional<std::string> text;
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded()) {
    const nlohmann::json* found = nullptr;
    for (const char* pointer : {"/error/message", "/0/error/message"}) {
      const nlohmann::json::json_pointer p(pointer);
      if (parsed.contains(p)) {
        found = &parsed.at(p);
        break;
      }
    }
    if (found) {
      if (found->is_string()) text = found->get<std::string>();
    } else if (parsed.is_object()) {
      if (auto m = parsed.find("message"); m != parsed.end()) {
        if (m->is_string()) text = m->get<std::string>();
      } else if (auto e = parsed.find("error"); e != parsed.end()) {
        if (e->is_string()) text = e->get<std::string>();
      }
    }
  }
  if (!text) text = first_chars(base::utf8_lossy(body), 400);
  std::string_view code = "agent.api.refused";
  if (status == 401 || status == 403) code = "agent.api.badKey";
  else if (status == 402) code = "agent.api.credit";
  else if (status == 429) code = "agent.api.limit";
  return CommandError(code, *text, "HTTP " + std::to_string(status) + ": " + *text);
}

Json models_json(const std::vector<ModelInfo>& models) {
  Json out = Json::array();
  for (const auto& m : models) {
    Json entry;
    entry["id"] = m.id;
    entry["name"] = m.name;
    entry["image"] = m.image;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::vector<ModelInfo>, CommandError> fetch_model_list(const std::string& id,
                                                                     const std::optional<std::string>& base,
                                                                     const std::optional<std::string>& proxy,
                                                                     const std::string& key) {
  auto provider = resolve_provider(id, base);
  if (!provider) return std::unexpected(provider.error());
  auto client = provider_client(proxy, std::chrono::milliseconds(kListTimeout));
  if (!client) return std::unexpected(client.error());
  auto headers = auth_headers(provider->format, key);
  if (!headers) return std::unexpected(headers.error());
  std::vector<ModelInfo> models;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxListPages; ++page) {
    std::string url = provider->base + "/models";
    if (provider->format == Format::Anthropic) {
      url += "?limit=1000";
      if (cursor) {
        // The cursor is the provider's own id; it goes into the query escaped.
        std::string escaped;
        for (unsigned char ch : *cursor) {
          if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') escaped += static_cast<char>(ch);
          else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += kHex[ch >> 4];
            escaped += kHex[ch & 15];
          }
        }
        url += "&after_id=" + escaped;
      }
    }
    http::Request request = base_request(*client, url);
    request.headers = *headers;
    request.max_bytes = kMaxListBytes;
    auto answer = http::fetch(request);
    if (!answer) return std::unexpected(network(answer.error().text()));
    const long status = answer->status;
    if (status == 404 || status == 405 || status == 501)
      return std::unexpected(CommandError::with_text("agent.api.noList", "HTTP " + std::to_string(status)));
    if (!success(status)) return std::unexpected(provider_error(status, base::utf8_lossy(answer->body)));
    const auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(CommandError::with_text("agent.api.noList", "not JSON"));
    if (!parsed.is_object()) break;
    if (auto data = parsed.find("data"); data != parsed.end() && data->is_array())
      for (const auto& element : *data)
        if (element.is_object() && element.contains("id") && element["id"].is_string()) models.push_back(model_of(element));
    auto more = parsed.find("has_more");
    auto last = parsed.find("last_id");
    // Only Anthropic pages; another provider is not asked for the same page again.
    if (provider->format != Format::Anthropic || more == parsed.end() || *more != true || last == parsed.end() ||
        !last->is_string())
      break;
    cursor = last->get<std::string>();
  }
  return models;
}

std::string_view sniff_image_mime(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return "image/jpeg";
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  if (b.size() >= 3 && std::memcmp(b.data(), "GIF", 3) == 0) return "image/gif";
  return "image/png";
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  return base::base64_decode_padded(text);
}

std::string image_stem(std::string_view name) {
  std::string out;
  std::string_view rest = name;
  for (int count = 0; count < 80 && !rest.empty(); ++count) {
    const auto step = base::decode_utf8(bytes_of(rest));
    const char32_t c = step.code_point;
    const bool keep = step.valid() && c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '-' || c == '_');
    out += keep ? static_cast<char>(c) : '-';
    rest.remove_prefix(std::max<uint32_t>(step.length, 1));
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "imagem";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

ImageFolders& image_folders() {
  static ImageFolders folders;
  return folders;
}

std::vector<Command> commands(std::shared_ptr<Keyring>& keyring) {
  const auto with = [&keyring](Result (*run)(CommandContext&, std::shared_ptr<Keyring>&)) {
    return [&keyring, run](CommandContext& c) { return run(c, keyring); };
  };
  return {
      {"agent_api_keys", CommandKind::Sync, with(api_keys)},
      {"agent_api_key_delete", CommandKind::Sync, with(api_key_delete)},
      {"agent_api_key_set", CommandKind::Async, with(api_key_set), WorkPool::Blocking},
      {"agent_api_models", CommandKind::Async, with(api_models), WorkPool::Blocking},
      {"agent_api_request", CommandKind::Async, with(api_request), WorkPool::Blocking},
      {"agent_api_cancel", CommandKind::Sync, api_cancel},
      {"agent_api_image", CommandKind::Async, with(api_image), WorkPool::Blocking},
      {"agent_save_image", CommandKind::Sync, save_image},
  };
}

}  // namespace app::agent_api
