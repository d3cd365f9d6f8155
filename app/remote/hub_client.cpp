#include "app/remote/hub_client.h"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "app/remote/remote.h"
#include "app/version.h"
#include "base/utf8.h"

namespace app::remote {

using json = nlohmann::json;

namespace {

// A JSON reply is small; anything longer is not the hub speaking.
constexpr std::uint64_t kMaxReply = 1 << 20;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters of a text as (start, length, code point); a byte that starts no valid
// sequence is one character of its own, never white space.
struct Char {
  size_t start, len;
  char32_t cp;
};
std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
    bool ok = n != 99;
    char32_t v = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; ok && k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
      else v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (!ok) {
      out.push_back({i, 1, 0xFFFD});
      ++i;
    } else {
      out.push_back({i, n + 1, v});
      i += n + 1;
    }
  }
  return out;
}

}  // namespace

std::string normalise_hub(std::string_view hub) {
  const auto chars = chars_of(hub);
  size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first].cp)) ++first;
  while (last > first && is_white_space(chars[last - 1].cp)) --last;
  std::string out = first == last ? std::string() : std::string(hub.substr(chars[first].start, chars[last - 1].start + chars[last - 1].len - chars[first].start));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

core::http::Request hub_request(const Shared& /*shared*/, std::string url) {
  core::http::Request r;
  r.url = std::move(url);
  r.user_agent = "Kiv Zova/" + std::string(version::kVersion);
  r.total_timeout = std::chrono::seconds(30);
  r.connect_timeout = std::chrono::seconds(30);
  r.stall_timeout.reset();
  r.accept_error_status = true;
  // The hub's token goes with its requests; the hub never redirects.
  r.redirects = core::http::Redirects::None;
  r.max_bytes = kMaxReply;
  // OpenSSL's own settings, which curl does not read by itself.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) r.ca_file = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) r.ca_dir = dir;
  return r;
}

CommandError hub_refusal(long status, const std::string& body) {
  const json reply = json::parse(body, nullptr, false);
  std::string code = "refused";
  std::string message = body;
  if (reply.is_object()) {
    const json::json_pointer code_at("/error/zova");
    const json::json_pointer message_at("/error/message");
    if (reply.contains(code_at) && reply.at(code_at).is_string()) {
      code = reply.at(code_at).get<std::string>();
    } else if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
      code = e->get<std::string>();
    }
    if (reply.contains(message_at)) {
      if (reply.at(message_at).is_string()) message = reply.at(message_at).get<std::string>();
    } else if (auto m = reply.find("message"); m != reply.end()) {
      if (m->is_string()) message = m->get<std::string>();
    }
  }
  return CommandError("remote.refused", fmt::format("{}: {}", code, message),
                      fmt::format("HTTP {}: {}: {}", status, code, message));
}

std::expected<json, CommandError> hub_post_json(const Shared& shared, const std::string& url,
                                                const std::optional<std::string>& authorization, const json& body) {
  core::http::Request r = hub_request(shared, url);
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  r.headers.push_back("content-type: application/json");
  if (authorization) r.headers.push_back("Authorization: " + *authorization);
  auto answer = core::http::fetch(r);
  if (!answer) return std::unexpected(CommandError::with_text("remote.network", answer.error().text()));
  const std::string text = base::utf8_lossy(answer->body);
  if (answer->status < 200 || answer->status > 299) return std::unexpected(hub_refusal(answer->status, text));
  return json::parse(text, nullptr, false).is_discarded() ? json(nullptr) : json::parse(text, nullptr, false);
}

}  // namespace app::remote
