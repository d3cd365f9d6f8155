// Calls from a page to the program: what arrives (a `Call`) and the one-shot handle that
// answers it (a `Reply`). The transport over WebKit lives in scheme.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace framework {

class Outbox;

struct Call {
  std::string name;                           // the command, URL-decoded
  std::vector<std::uint8_t> body;             // JSON text or raw bytes
  std::string content_type;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string window;                          // label of the calling window
  std::string webview;
  // The calling page, for channels it passes (see Channel::from_arg).
  std::weak_ptr<Outbox> outbox;
  std::uint64_t page = 0;

  std::string_view body_text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
  // A header's value, or "" when absent; `name` in lower case.
  std::string header(std::string_view name) const;
};

// What goes back to the page.
struct Answer {
  int status = 200;
  std::string mime;
  std::vector<std::uint8_t> body;
};

// Answers one call exactly once, from any thread. A reply dropped without an answer
// answers the page with an error, so no call of the page waits for ever.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void json(std::string text);                    // a success value as JSON text
  void bytes(std::vector<std::uint8_t> data);     // a byte answer, never wrapped
  void error(std::string json_text);              // an error value: an object or a JSON string
  bool answered() const { return !sink_; }

 private:
  void send(Answer answer);
  std::unique_ptr<Sink> sink_;
};

using InvokeHandler = std::function<void(Call, Reply)>;

// A JSON string literal holding `text`, for refusals.
using base::json_string;

// True when a request may reach the program: it comes from `app_origin` (the Origin
// header, or for same-origin requests the Referer) and carries the per-process key.
bool caller_allowed(std::string_view origin, std::string_view referer, std::string_view key,
                    std::string_view expected_key, std::string_view app_origin);

// True when `key` is the per-process key (compared in constant time); never for an empty key.
bool key_matches(std::string_view key, std::string_view expected_key);

// The page's one-way way in: a script message {k: key, c: command, b: JSON arguments}
// under this handler name, dispatched like a command whose answer nobody reads.
inline constexpr char kSendHandler[] = "kivSend";

// Decodes %XX escapes of a URL path segment.
std::string url_decode(std::string_view text);

}  // namespace framework
