// A small blocking HTTP client over libcurl: GET and POST over http and https only, with a
// proxy, a byte cap, connect, stall and total time limits, a redirect policy and a cancel flag.
// Knows nothing of what it fetches or of the editor; errors are values carrying the address
// and curl's text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::http {

// Where a redirect may lead; every caller names the one its request needs. Whatever the policy,
// a redirect goes to http or https only.
enum class Redirects {
  None,        // a 3xx is answered as it is
  SameOrigin,  // only to the same scheme, host and port: for a request that carries a secret
  KeepHttps,   // to any address, except from https down to plain http
};

struct Request {
  std::string url;  // http:// or https:// only
  // Set: the request is a POST with these bytes as its body (with `headers` for its type).
  std::optional<std::string> body;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string user_agent;
  // Blank: the proxy of the environment (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY in either
  // case). Otherwise http://, https://, socks4://, socks4a://, socks5:// or socks5h://, and a
  // text without a scheme is an http proxy; every request then goes through it.
  std::string proxy;
  // Trust these roots (a PEM file) instead of the system's; for the server and an https proxy.
  std::string ca_file;
  // Trust the roots of this folder (OpenSSL's hashed form) besides the built-in bundle; used
  // only when `ca_file` is blank.
  std::string ca_dir;
  // More body bytes than this fail with `ErrorKind::TooLarge`; exactly this many pass.
  std::optional<std::uint64_t> max_bytes;
  std::chrono::milliseconds connect_timeout{30000};
  // No byte received (or sent) for this long fails with `ErrorKind::Stalled`.
  std::optional<std::chrono::milliseconds> stall_timeout{std::chrono::seconds(60)};
  // The whole exchange, redirects included; none: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Seen within about 100 ms once set: the transfer stops with `ErrorKind::Cancelled`.
  const std::atomic<bool>* cancel = nullptr;
  // A redirect the policy refuses fails with `ErrorKind::Redirect` before anything is sent to
  // its target. The default is the strictest one that still follows.
  Redirects redirects = Redirects::SameOrigin;
  long max_redirects = 10;
  // False: a status of 400 or more fails with `ErrorKind::Status` before any body reaches the
  // sink. True: it is answered as any other response.
  bool accept_error_status = false;
};

struct Response {
  long status = 0;
  std::string url;  // the address answered last, after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response, names lower case
  std::string body;  // empty when a sink took the body

  // The first header of that name (lower case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class ErrorKind {
  BadUrl,     // not an http or https address
  BadProxy,   // the proxy text is not a proxy address
  Network,    // name lookup, connection, TLS, an interrupted transfer
  Redirect,   // a redirect the request's policy refuses, or one to neither http nor https
  Status,     // status 400 or more (see `accept_error_status`)
  TooLarge,   // more than `max_bytes`
  Stalled,    // no byte for `stall_timeout`
  TimedOut,   // connect or total time up
  Cancelled,  // the cancel flag was set
  Sink,       // the sink asked to stop
};

struct Error {
  ErrorKind kind;
  std::string url;      // the address asked for
  std::string message;  // curl's text, or ours for the kinds curl does not know
  long status = 0;      // for `ErrorKind::Status`
  int curl_code = 0;    // CURLcode, 0 when curl did not fail

  // "<url>: <message>".
  std::string text() const;
};

// Receives the body in pieces as they arrive; false stops the transfer (`ErrorKind::Sink`).
using Sink = std::function<bool(std::string_view)>;

// Like `Sink`, with the status of the response each piece belongs to.
using StatusSink = std::function<bool(long status, std::string_view)>;

// Sends the request and answers the whole body in `Response::body`.
[[nodiscard]] std::expected<Response, Error> fetch(const Request& request);

// Sends the request and hands the body to `sink` as it arrives (only when the status passes).
[[nodiscard]] std::expected<Response, Error> fetch(const Request& request, const Sink& sink);

// Hands the body to `sink` with the response's status (only when the status passes).
[[nodiscard]] std::expected<Response, Error> fetch(const Request& request, const StatusSink& sink);

// The parts of an address that callers check: its scheme and host, both in lower case (an
// IPv6 host keeps its brackets); an error text when it is not an absolute URL.
struct UrlParts {
  std::string scheme;
  std::string host;
};
[[nodiscard]] std::expected<UrlParts, std::string> parse_url(const std::string& text);

// The proxy address curl is given for a proxy text: blank answers an empty text (the
// environment's), a text without a scheme gains "http://"; another scheme is an error.
[[nodiscard]] std::expected<std::string, std::string> proxy_address(std::string_view text);

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace core::http
