// The provider bridge's streamed chat requests: the body sent, each "data:" line of the answer
// handed to the page as it comes, the cancel by id. Knows nothing of keys' storage or models.
#include <atomic>
#include <map>
#include <mutex>

#include "app/agent_api_parts.h"
#include "base/utf8.h"

namespace app::agent_api {

namespace {

constexpr size_t kMaxErrorBody = 1u << 20;
// One line of a streamed answer (or a whole plain one); past it the request fails.
constexpr size_t kMaxStreamLine = 64u << 20;

// Cancel flags of the requests in progress, by the page's id. The mutex guards the map alone; the
// flags are atomic, so a fetch can read its own without the lock.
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
  // The line is whole here, so a character split between two network pieces is joined again before
  // bad bytes are replaced.
  std::string text = base::utf8_lossy(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Blank lines and other fields are dropped; "data: {}\r\n" goes out as "{}".
  if (!text.starts_with("data:")) return;
  send_data(events, trim_start(std::string_view(text).substr(5)));
}

// Takes what is left when the answer ends without a line feed. Both ends are trimmed, so white
// space may stand before "data:" here; an empty rest sends nothing.
void stream_last(const framework::Channel& events, std::string_view raw) {
  const std::string text = base::utf8_lossy(raw);
  const std::string_view t = trim(text);
  if (!t.starts_with("data:")) return;
  send_data(events, trim_start(t.substr(5)));
}

}  // namespace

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

  // Registered after the last check that can return early, so a refused request leaves no entry
  // behind. This reference also keeps the flag alive for request.cancel, a bare pointer, once
  // api_cancel has erased the table's.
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
      // The kept body stops at kMaxErrorBody: with 10 bytes left, a piece of 50 adds its first 10.
      // Returning true lets the fetch go on, so that its status can be reported.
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
        // Only the part up to the line feed joins what was held: "data: a" and then the piece
        // "b\ndata: c" send "ab" and leave "data: c" pending.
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
    // The flag is compared as well as the id: a later request under the same id has put its own
    // flag there, and that one must stay cancellable.
    if (it != running().by_id.end() && it->second == cancel) running().by_id.erase(it);
  }
  // Asked before the fetch's own result, because the sink's refusal ended it and this text says
  // why.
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

// Sets the flag and returns without waiting for the fetch to end; api_request then answers null
// for itself. An id that is unknown or already finished gives null as well.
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

}  // namespace app::agent_api
