/*
 * Runs one blocking HTTP exchange at a time on a curl easy handle driven through a multi handle,
 * so that the loop can wake regularly for cancellation and stalls. The public `fetch` overloads
 * all lead to `run_fetch`, which checks the address and proxy, sets the options and loops until
 * curl is done. Curl's callbacks write into one `Transfer` on the stack: headers, body, byte
 * counts and flags saying why a callback stopped the transfer. After the loop those flags are read
 * before curl's own result, because curl reports a stopped callback only as a general failure.
 */
#include "core/http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace core::http {

namespace {

using Clock = std::chrono::steady_clock;

// Limits what is stored for one response, not what is received: later header lines are dropped and
// the transfer goes on.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// How often the transfer loop wakes to look at the cancel flag and the stall clock.
constexpr int kPollMs = 50;

// Runs before the first handle is made; the once flag lets several threads start their first fetch
// together without initialising curl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: a negative char passed to `tolower` is undefined behaviour.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only `s` is lowered, so `prefix` must already be in lower case or nothing matches.
bool starts_with_icase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// A variable set to an empty text counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The state shared by `run_fetch` and the curl callbacks. The callbacks run inside curl's calls on
// the fetching thread, so nothing here is locked; only the request's cancel flag may be set from
// another thread. The pointers own nothing and must outlive the transfer.
struct Transfer {
  const Request* request = nullptr;
  const Sink* sink = nullptr;
  const StatusSink* status_sink = nullptr;
  CURL* easy = nullptr;
  Response response;
  std::uint64_t body_bytes = 0;  // of the response being received
  size_t header_bytes = 0;
  Clock::time_point last_byte;
  curl_off_t last_up = 0;
  bool too_large = false;
  bool bad_status = false;
  // This and the flags around it are set just before a callback aborts, and tell `run_fetch` which
  // error to give.
  bool sink_stopped = false;
  bool cancelled = false;
  long status = 0;                        // of the response whose headers are arriving
  std::optional<std::string> refused;     // why a redirect was not followed
  // What a sink threw, held until curl's frames have been left.
  std::exception_ptr thrown;

  bool cancel_set() const {
    // Relaxed order is enough, since no other data is read on the strength of this flag.
    return request->cancel && request->cancel->load(std::memory_order_relaxed);
  }
  // Used both to set curl's own following and to decide whether a Location is checked, so the two
  // cannot disagree. A `max_redirects` of 0 means a 3xx is answered as it is, not failed for too
  // many redirects.
  bool follows() const { return request->redirects != Redirects::None && request->max_redirects != 0; }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What `SameOrigin` compares, field by field; scheme and host are stored in lower case, so case
// makes no difference.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Copies the part into a string and gives curl's allocation back, so callers have nothing to free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The absolute address a Location header leads to from `from`, and both origins; none when
// either does not parse (such a redirect is refused).
std::optional<std::pair<Origin, Origin>> redirect_origins(const char* from, std::string_view location,
                                                          std::string& target) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || !from) return std::nullopt;
  auto origin = [&]() -> std::optional<Origin> {
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    return Origin{lower(*scheme), lower(*host), port.value_or("")};
  };
  // Schemes curl does not support are let through the parser, so that a redirect to one is refused
  // for its scheme and not as an unreadable address.
  if (curl_url_set(url.get(), CURLUPART_URL, from, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  // Must be taken before the location is set, which overwrites the address in the same handle.
  auto before = origin();
  // Set on a handle that holds an address, a relative location resolves against it.
  const std::string loc(location);
  if (curl_url_set(url.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  auto after = origin();
  if (!before || !after) return std::nullopt;
  // Changed only after both addresses parsed; on an earlier return the caller keeps the raw
  // location for its error text.
  target = url_part(url.get(), CURLUPART_URL).value_or(loc);
  return std::pair{*before, *after};
}

// Why the request's policy refuses this redirect, or none when it may be followed.
std::optional<std::string> refuse_redirect(const Transfer& t, std::string_view location) {
  char* current = nullptr;
  // While headers are arriving this is the address of the response being read, so in a chain each
  // hop is judged against the one before it, not against the first request.
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  std::string target(location);
  auto origins = redirect_origins(current, location, target);
  if (!origins) return "the redirect to " + target + " is not an address it can follow";
  const auto& [from, to] = *origins;
  if (to.scheme != "http" && to.scheme != "https") return "the redirect to " + target + " leaves http and https";
  switch (t.request->redirects) {
    case Redirects::None:
      return std::nullopt;  // not followed at all
    case Redirects::SameOrigin:
      if (!(from == to)) return "the redirect to " + target + " leads to another origin";
      return std::nullopt;
    case Redirects::KeepHttps:
      // An https to http step is the only one refused here: http to http, http to https and https
      // to another https host all pass.
      if (from.scheme == "https" && to.scheme != "https") return "the redirect to " + target + " leaves https";
      return std::nullopt;
  }
  return std::nullopt;
}

// Curl calls this once per header line, status lines and the closing blank line included.
// Returning anything but `n` aborts the transfer, which is how a refused redirect is stopped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_byte = Clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): its headers replace the last ones.
    t.response.headers.clear();
    t.header_bytes = 0;
    t.body_bytes = 0;
    const auto space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 302 Found" gives 302, and so
    // does "HTTP/2 302". A line without a space gives 0, which no redirect test matches.
    t.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  const auto colon = line.find(':');
  // Checked before curl follows it: a refused redirect never reaches its target.
  if (colon != std::string_view::npos && t.status >= 300 && t.status < 400 && t.follows() &&
      lower(trim(line.substr(0, colon))) == "location") {
    // The reason is stored before aborting, since curl's result alone would not tell it.
    if (auto why = refuse_redirect(t, trim(line.substr(colon + 1)))) {
      t.refused = std::move(why);
      return 0;
    }
  }
  t.header_bytes += n;
  if (t.header_bytes > kMaxHeaderBytes) return n;  // kept no further; curl bounds each line
  // The blank line that ends the headers has no colon and is passed over here.
  if (colon == std::string_view::npos) return n;
  // Names are lowered for `Response::header`; trimming also removes the line's CR and LF. Repeated
  // names are kept as separate entries in order of arrival.
  t.response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  return n;
}

// Receives each piece of body. It returns `n` to go on, or 0 to make curl stop with a write error,
// after setting the field that explains it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_byte = Clock::now();
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &redirect);
  const bool followed = status >= 300 && status < 400 && redirect && t.follows();
  t.body_bytes += n;
  // Checked before the piece is handed on, so the piece that crosses the cap is never delivered,
  // though a sink may already have had earlier ones. With a cap of 100, pieces of 60 and 40 pass
  // and one more byte fails.
  if (t.request->max_bytes && t.body_bytes > *t.request->max_bytes) {
    t.too_large = true;
    return 0;
  }
  if (followed) return n;  // the body of a redirect that is followed is nobody's
  // Stops at the first piece of an error page, so neither a sink nor `Response::body` receives any
  // of it.
  if (status >= 400 && !t.request->accept_error_status) {
    t.bad_status = true;
    return 0;
  }
  if (!t.sink && !t.status_sink) {
    t.response.body.append(data, n);
    return n;
  }
  // An exception must not unwind through curl's C frames, so it is caught here and thrown again by
  // `run_fetch`.
  try {
    const bool more = t.sink ? (*t.sink)(std::string_view(data, n)) : (*t.status_sink)(status, std::string_view(data, n));
    if (!more) {
      t.sink_stopped = true;
      return 0;
    }
  } catch (...) {
    t.thrown = std::current_exception();
    return 0;
  }
  return n;
}

// Called by curl during the transfer, also when no data moves. It feeds the stall clock for
// uploads, which neither `on_header` nor `on_body` sees; any change in the count is taken as
// progress.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (ulnow != t.last_up) {
    t.last_up = ulnow;
    t.last_byte = Clock::now();
  }
  if (t.cancel_set()) {
    t.cancelled = true;
    // A value other than 0 makes curl abort; the flag set above turns that into `Cancelled`.
    return 1;
  }
  return 0;
}

// The error carries the address that was asked for, even when a redirect had led elsewhere by
// then.
Error make_error(const Request& r, ErrorKind kind, std::string message, int code = 0) {
  Error e{kind, r.url, std::move(message)};
  e.curl_code = code;
  return e;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The proxy of the environment for this address, where curl itself would not see it:
// curl reads only the lower-case http_proxy.
std::optional<std::string> env_http_proxy(std::string_view url) {
  if (!starts_with_icase(url, "http://")) return std::nullopt;
  if (env("http_proxy")) return std::nullopt;
  if (const char* upper = env("HTTP_PROXY")) return std::string(upper);
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  // The comparison is exact, so "content-type" is found and "Content-Type" is not. The view points
  // into this response and must not outlive it.
  for (const auto& [k, v] : headers)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::string Error::text() const { return url + ": " + message; }

std::expected<std::string, std::string> proxy_address(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::string();
  const auto sep = t.find("://");
  if (sep == std::string_view::npos) return "http://" + std::string(t);
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  const std::string scheme = lower(t.substr(0, sep));
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end())
    return std::unexpected("unsupported proxy scheme \"" + std::string(t.substr(0, sep)) + "\"");
  if (t.size() == sep + 3) return std::unexpected("the proxy address has no host");
  return scheme + std::string(t.substr(sep));
}

namespace {
std::expected<Response, Error> run_fetch(const Request& request, const Sink* sink, const StatusSink* status_sink);
}  // namespace

std::expected<Response, Error> fetch(const Request& request) { return run_fetch(request, nullptr, nullptr); }

std::expected<Response, Error> fetch(const Request& request, const Sink& sink) {
  // An empty function is passed as null, so the body is collected in the response instead of an
  // empty function being called.
  return run_fetch(request, sink ? &sink : nullptr, nullptr);
}

std::expected<Response, Error> fetch(const Request& request, const StatusSink& sink) {
  return run_fetch(request, nullptr, sink ? &sink : nullptr);
}

std::expected<UrlParts, std::string> parse_url(const std::string& text) {
  CURLU* url = curl_url();
  if (!url) return std::unexpected(std::string("out of memory"));
  // No scheme is guessed, so "example.com/x" is an error, while a scheme curl cannot fetch still
  // parses and is left for the caller to judge.
  const CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  UrlParts parts;
  char* part = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) parts.scheme = lower(part);
  curl_free(part);
  // Cleared so that, if the next get leaves it untouched, the scheme's text is not freed twice.
  part = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) parts.host = lower(part);
  curl_free(part);
  curl_url_cleanup(url);
  return parts;
}

namespace {

// Does the whole exchange. Address and proxy are checked first, so a bad one fails before any
// handle is made or anything is sent. Errors come back as values; the exception is one thrown by a
// sink, which reaches the caller.
std::expected<Response, Error> run_fetch(const Request& request, const Sink* sink_ptr, const StatusSink* status_sink) {
  if (!starts_with_icase(request.url, "http://") && !starts_with_icase(request.url, "https://"))
    return std::unexpected(make_error(request, ErrorKind::BadUrl, "not an http or https address"));
  auto proxy = proxy_address(request.proxy);
  if (!proxy) return std::unexpected(make_error(request, ErrorKind::BadProxy, proxy.error()));
  if (proxy->empty()) {
    if (auto upper = env_http_proxy(request.url)) *proxy = *upper;
  }

  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi)
    return std::unexpected(make_error(request, ErrorKind::Network, "the HTTP client cannot be made"));

  Transfer t;
  t.request = &request;
  t.sink = sink_ptr;
  t.status_sink = status_sink;
  t.easy = easy.get();
  // The stall clock starts here, so time spent on name lookup and connecting counts too.
  t.last_byte = Clock::now();
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.follows() ? 1L : 0L);
  // Going past this limit is curl's own error and comes back as `ErrorKind::Network`, not
  // `Redirect`.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, request.max_redirects);
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!proxy->empty()) {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
    // A proxy that is given is used for every address: the environment's exceptions do not hold.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  }
  if (!request.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, request.ca_file.c_str());
    // Without clearing the folders, curl could also trust roots from its default one, and
    // `ca_file` would add to the system's roots instead of replacing them.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  } else if (!request.ca_dir.empty()) {
    // The default CA file is left in place, so this folder adds roots.
    curl_easy_setopt(e, CURLOPT_CAPATH, request.ca_dir.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, request.ca_dir.c_str());
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  // Lets curl fail early when the announced length is over the cap; `on_body` counts the bytes for
  // answers that announce none.
  if (request.max_bytes)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_bytes));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Curl does not call the progress function unless this is set to 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      // Appending returns the head of the list, usually the pointer already held; a plain reset
      // would then free the list still in use.
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& h : request.headers) add_header(h);
  if (request.body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // Curl keeps this pointer and makes no copy, so the request's body must stay unchanged until
    // the transfer ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    add_header("Expect:");  // no wait for a "100 Continue" a server may never send
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), e);
  CURLcode result = CURLE_OK;
  bool stalled = false;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      // The easy handle is taken out of the multi handle on this early return as well, before
      // either is cleaned up.
      curl_multi_remove_handle(multi.get(), e);
      return std::unexpected(make_error(request, ErrorKind::Network, curl_multi_strerror(mc)));
    }
    int queued = 0;
    bool done = false;
    // The transfer's result is given only through this queue; `curl_multi_perform` itself reports
    // just the state of the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    // Tested before the cancel flag and the stall clock, so a transfer that ended in this round is
    // not then reported as stalled.
    if (done || running == 0) break;
    if (t.cancel_set()) {
      t.cancelled = true;
      break;
    }
    if (request.stall_timeout && Clock::now() - t.last_byte > *request.stall_timeout) {
      stalled = true;
      break;
    }
    // Returns early when a socket is ready, so the interval delays only the checks above and not
    // the data.
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);
  // Thrown only now, outside curl and with the handle detached; the smart pointers clean up as it
  // passes.
  if (t.thrown) std::rethrow_exception(t.thrown);

  // The buffer holds the detailed text when curl wrote one; otherwise the general text of the code
  // is used.
  const std::string curl_text = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
  // The order from here on matters: a stop made by a callback also leaves a curl error in
  // `result`, so its own cause has to be tested before the general cases at the end.
  if (t.cancelled) return std::unexpected(make_error(request, ErrorKind::Cancelled, "cancelled"));
  if (t.refused) return std::unexpected(make_error(request, ErrorKind::Redirect, *t.refused));
  if (stalled) {
    return std::unexpected(make_error(
        request, ErrorKind::Stalled,
        fmt::format("no data received for {} s", request.stall_timeout->count() / 1000.0)));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large || result == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(make_error(
        request, ErrorKind::TooLarge,
        "the answer is larger than " + std::to_string(request.max_bytes.value_or(0)) + " bytes",
        result));
  // The second half covers an error status without a body, for which `on_body` never ran: an empty
  // 404 gives "404 Not Found".
  if (t.bad_status || (result == CURLE_OK && status >= 400 && !request.accept_error_status)) {
    Error err = make_error(request, ErrorKind::Status,
                           std::to_string(status) + " " + std::string(reason_phrase(status)));
    err.status = status;
    return std::unexpected(std::move(err));
  }
  if (t.sink_stopped) return std::unexpected(make_error(request, ErrorKind::Sink, "stopped by the reader"));
  // Curl uses this one code for both the connect and the total limit; its text tells them apart.
  if (result == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(make_error(request, ErrorKind::TimedOut, curl_text, result));
  if (result != CURLE_OK)
    return std::unexpected(make_error(request, ErrorKind::Network, curl_text, result));

  t.response.status = status;
  char* last = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &last);
  t.response.url = last ? last : request.url;
  // `t.response` is a member, not a local variable, so without the move the whole body would be
  // copied.
  return std::move(t.response);
}

}  // namespace

// The views point at string literals and stay valid for the whole run. A code not listed, such as
// 299 or 0, gets the default text, so the result is never empty.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace core::http
