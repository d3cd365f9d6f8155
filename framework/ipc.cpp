/*
 * Settles which page calls may enter and makes sure each accepted one gets a single answer. The
 * three kinds of answer go through one private send, which uses up the sink, so later answers have
 * no effect; the destructor takes the same way with an error when nothing was sent. A caller is
 * checked for its key first and for its origin after that.
 */
#include "framework/ipc.h"

#include <nlohmann/json.hpp>

namespace framework {

std::string Call::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

Reply::Reply(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

Reply::~Reply() {
  // A moved-from Reply holds a null sink and stays silent here.
  if (sink_) error(json_string("the command ended without an answer"));
}

void Reply::send(Answer answer) {
  if (!sink_) return;
  // The member is emptied before the sink runs, so an answer given from inside the sink returns at
  // the check above.
  auto sink = std::move(sink_);
  (*sink)(std::move(answer));
}

void Reply::json(std::string text) {
  send(Answer{200, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())});
}

void Reply::bytes(std::vector<std::uint8_t> data) { send(Answer{200, "application/octet-stream", std::move(data)}); }

void Reply::error(std::string json_text) {
  send(Answer{400, "application/json", std::vector<std::uint8_t>(json_text.begin(), json_text.end())});
}

namespace {

// Compares without stopping at the first difference, so timing tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool key_matches(std::string_view key, std::string_view expected_key) {
  return !expected_key.empty() && same_key(key, expected_key);
}

bool caller_allowed(std::string_view origin, std::string_view referer, std::string_view key,
                    std::string_view expected_key, std::string_view app_origin) {
  if (!key_matches(key, expected_key)) return false;
  if (!origin.empty()) return origin == app_origin;
  // The longer size makes the index valid, and the slash keeps out an origin that merely begins
  // alike: for an origin ending in "app", "app/x" passes and "apple/x" does not.
  return referer.size() > app_origin.size() && referer.substr(0, app_origin.size()) == app_origin &&
         referer[app_origin.size()] == '/';
}

std::string url_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // %2F becomes a slash; a cut-off or non-hex escape such as %2 or %zz is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace framework
