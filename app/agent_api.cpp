// The provider bridge's providers: which ids exist and where they answer, their keys' entries,
// the client and the errors every request shares, and the command table. Knows nothing of
// what a chat stream, a model list or an image holds.
#include "app/agent_api.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/agent_api_parts.h"
#include "app/version.h"
#include "base/utf8.h"

namespace app::agent_api {

namespace {

// Turns a command's provider id, base address and proxy into the pieces a handler needs before it
// can send. resolve_provider gives the address and wire format, provider_key the stored key,
// provider_client the proxy and time limit; auth_headers and base_request then build the request
// from them. Handlers run these in turn and stop at the first error, so a bad address or missing
// key is reported before any traffic. After a failed answer, provider_error makes the error the
// user sees. Nothing here sends a request itself, and commands ties the handlers to the caller's
// keyring pointer.
constexpr auto kConnectTimeout = std::chrono::seconds(20);

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the character that ends `s` when it is white space, else 0.
size_t trailing_space(std::string_view s) {
  // A suffix is tried at one to four bytes, the longest a UTF-8 character can be. U+3000 is E3 80
  // 80: the last one or two bytes alone are no character, the last three decode to it, so 3 is
  // returned. The length must match, or a shorter character at the suffix's start would be taken
  // for the ending.
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto step = base::decode_utf8(bytes_of(s.substr(s.size() - len)));
    if (step.valid() && step.length == len) return white_space(step.code_point) ? len : 0;
  }
  return 0;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& text, size_t n) {
  size_t at = 0;
  // Counts characters, not bytes, so the cut never splits one. The step is at least 1 so that an
  // undecodable byte cannot stall the loop.
  for (size_t count = 0; count < n && at < text.size(); ++count)
    at += std::max<uint32_t>(base::decode_utf8(bytes_of(std::string_view(text).substr(at))).length, 1);
  return text.substr(0, at);
}

// Decides which hosts resolve_provider lets answer over plain http. Only the text of the name is
// looked at; no lookup is made.
bool local_host(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xA9FE || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    // Either ::1 exactly or fc00::/7; masking the lowest bit lets both FC and FD first bytes
    // match.
    return std::memcmp(&v6, &loopback, sizeof v6) == 0 || (v6.s6_addr[0] & 0xFE) == 0xFC;
  }
  return host == "localhost" || host.ends_with(".local");
}

CommandError bad_base(const std::string& address) { return CommandError::with_text("agent.api.badBase", address); }

// The built-in base, its host replaced in debug builds for the tests' fake provider.
std::string built_in(std::string_view host_part, std::string_view path) {
#ifndef NDEBUG
  // Only the host part is replaced, so each provider keeps its own path behind the fake address.
  // An empty variable counts as unset.
  if (const char* fake = std::getenv("KIV_ZOVA_API_BASE"); fake && *fake) return std::string(fake) + std::string(path);
#endif
  return std::string(host_part) + std::string(path);
}

// Header values may hold no control character but tab: a line break would add headers.
bool header_safe(std::string_view value) {
  // The bytes are read as unsigned: as signed char, anything from 0x80 up would be negative and
  // fail the test for control characters.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

// A view of the same memory, not a copy: the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const auto step = base::decode_utf8(bytes_of(s));
    // Stops at an undecodable byte as well as at text, so broken input is left in place.
    if (!step.valid() || !white_space(step.code_point)) break;
    s.remove_prefix(step.length);
  }
  return s;
}

// Strips Unicode white space from both ends. The result points into the caller's string, which
// must stay alive while it is used.
std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool holds_space(std::string_view s) {
  while (!s.empty()) {
    const auto step = base::decode_utf8(bytes_of(s));
    if (step.valid() && white_space(step.code_point)) return true;
    // Undecodable bytes are stepped over, at least one at a time, so the scan always reaches the
    // end.
    s.remove_prefix(std::max<uint32_t>(step.length, 1));
  }
  return false;
}

CommandError network(const std::string& text) { return CommandError::with_text("agent.api.network", text); }
CommandError refused(const std::string& text) { return CommandError::with_text("agent.api.refused", text); }

std::expected<std::vector<std::string>, CommandError> auth_headers(Format format, const std::string& key) {
  // Checked before either header is built, as the key is pasted into the line as it stands.
  if (!header_safe(key)) return std::unexpected(network("the key holds a character a header cannot carry"));
  if (format == Format::OpenAi) return std::vector<std::string>{"authorization: Bearer " + key};
  return std::vector<std::string>{"x-api-key: " + key, "anthropic-version: 2026-10-21"};
}

// Callers add their own headers, body and size limit. The image download also starts from this
// request and loosens the redirect rule afterwards.
http::Request base_request(const ProviderClient& client, std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.user_agent = "Kiv Zova/" + std::string(version::kVersion);
  r.proxy = client.proxy;
  r.connect_timeout = kConnectTimeout;
  r.total_timeout = client.total;
  r.stall_timeout.reset();
  // An error status must come back as an answer, because callers read its status and body to
  // explain the refusal.
  r.accept_error_status = true;
  // The key goes with every provider request: never to another origin, never down to http.
  r.redirects = http::Redirects::SameOrigin;
  return r;
}

bool success(long status) { return status >= 200 && status <= 299; }

std::expected<ProviderArgs, ArgError> read_provider_args(CommandContext& c) {
  auto id = c.args.required<std::string>("providerId");
  if (!id) return std::unexpected(id.error());
  auto base = c.args.optional<std::string>("base");
  if (!base) return std::unexpected(base.error());
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  return ProviderArgs{std::move(*id), std::move(*base), std::move(*proxy)};
}

// "custom:home" gives "ai/custom/home/key". Reading, setting and deleting a key all go through
// this name, so changing the rule would orphan keys already stored.
std::string agent_key_entry_name(const std::string& provider_id) {
  std::string id = provider_id;
  for (char& ch : id)
    if (ch == ':') ch = '/';
  return "ai/" + id + "/key";
}

std::expected<ApiProvider, CommandError> resolve_provider(const std::string& id, const std::optional<std::string>& base) {
  // The built-in ids ignore `base`, so a caller cannot redirect their keys to another address. A
  // custom id is used with its own base and always speaks the OpenAI format.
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
  // A C string ends at a zero byte, so the address that was checked could differ from the one
  // used.
  if (address.find('\0') != std::string::npos) return std::unexpected(bad_base(address));
  auto parsed = http::parse_url(address);
  if (!parsed || parsed->host.empty()) return std::unexpected(bad_base(address));
  // inet_pton takes IPv6 addresses without brackets, so "[::1]" is reduced to "::1" for the local
  // test. The address itself keeps its brackets.
  std::string host = parsed->host;
  while (host.starts_with('[')) host.erase(0, 1);
  while (host.ends_with(']')) host.pop_back();
  // The key travels with the requests, so unencrypted http is accepted only for local hosts.
  if (parsed->scheme == "https" || (parsed->scheme == "http" && local_host(host)))
    return ApiProvider{address, Format::OpenAi};
  return std::unexpected(bad_base(address));
}

std::expected<std::string, CommandError> provider_key(Keyring& keyring, const std::string& id) {
  auto key = keyring.get(agent_key_entry_name(id));
  // An entry that is absent and one that is empty give the same error, in line with what api_keys
  // reports.
  if (!key || key->empty()) return std::unexpected(CommandError::with_text("agent.api.noKey", "no key"));
  return *key;
}

std::expected<ProviderClient, CommandError> provider_client(const std::optional<std::string>& proxy,
                                                            std::optional<std::chrono::milliseconds> total) {
  ProviderClient client;
  client.total = total;
  const std::string_view text = proxy ? trim(*proxy) : std::string_view();
  // A blank proxy counts as none and leaves the field empty.
  if (!text.empty()) {
    auto address = http::proxy_address(text);
    if (!address) return std::unexpected(network(address.error()));
    client.proxy = *address;
  }
  return client;
}

CommandError provider_error(long status, const std::string& body) {
  std::optional<std::string> text;
  // With exceptions off, a body that is not JSON yields a discarded value and falls through to the
  // raw text.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded()) {
    const nlohmann::json* found = nullptr;
    // Covers both {"error":{"message":"x"}} and the same object wrapped in a list.
    for (const char* pointer : {"/error/message", "/0/error/message"}) {
      const nlohmann::json::json_pointer p(pointer);
      if (parsed.contains(p)) {
        found = &parsed.at(p);
        break;
      }
    }
    if (found) {
      // A message found here that is not a string ends the search; the raw body is shown instead
      // of trying other fields.
      if (found->is_string()) text = found->get<std::string>();
    } else if (parsed.is_object()) {
      if (auto m = parsed.find("message"); m != parsed.end()) {
        if (m->is_string()) text = m->get<std::string>();
      } else if (auto e = parsed.find("error"); e != parsed.end()) {
        if (e->is_string()) text = e->get<std::string>();
      }
    }
  }
  // No usable message: the start of the body stands in, limited to 400 characters so a whole error
  // page is not shown.
  if (!text) text = first_chars(base::utf8_lossy(body), 400);
  std::string_view code = "agent.api.refused";
  if (status == 401 || status == 403) code = "agent.api.badKey";
  else if (status == 402) code = "agent.api.credit";
  else if (status == 429) code = "agent.api.limit";
  // The short code picks the kind of error and the detail keeps the status: 429 with "slow down"
  // gives "agent.api.limit" and "HTTP 429: slow down".
  return CommandError(code, *text, "HTTP " + std::to_string(status) + ": " + *text);
}

std::vector<Command> commands(std::shared_ptr<Keyring>& keyring) {
  // The handlers hold a reference to the caller's shared_ptr, not a copy of it, so that pointer
  // must outlive the commands.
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
