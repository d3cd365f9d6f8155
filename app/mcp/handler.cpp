/*
 * Answers one HTTP request to the MCP endpoint and keeps the session records that go with it. A
 * request passes path, Origin and token checks first, then is split by HTTP method, and a POST
 * body is read and parsed only after that. The initialize method creates a session id and records
 * its client name and window in McpShared; later requests carry the id in a header, and DELETE
 * removes the records. Tool calls are passed to call_tool together with a wake and a test for a
 * deleted session, so a DELETE on another thread can end a call that is still waiting.
 */
#include "app/mcp/handler.h"

#include "app/lib/args.h"
#include "app/mcp/mcp.h"
#include "app/mcp/tools.h"
#include "app/version.h"
#include "base/json_text.h"

namespace app::mcp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kInstructions =
    "Kiv Zova is a code editor running on the user's computer; these tools drive it as the user would: windows (one "
    "project each), files and editor tabs, search, terminals (local and on SSH servers), saved SSH connections, "
    "command batches, the Problems panel (diagnostics), the project analysis panel (X-ray), Git and every menu "
    "command. Paths are absolute local paths or ssh://<connection-id>/<absolute path> for files on a connected "
    "server. Read before you edit; edits go through the editor (undoable, shown to the user) and are saved only with "
    "save_file or save: true. Passwords and passphrases are never asked through you: when a connection needs one, Kiv "
    "Zova asks the user itself. Take screenshots only when the user asks to see the screen. In Kiv Zova's own chat "
    "panel, when you end by suggesting a next step the user may want, offer it as a button with offer_actions (a "
    "click sends its prompt as the user's next message); for a decision that is the user's, ask with ask_user "
    "(question, options, an answer of their own) and end your turn: neither waits, the answer is the user's next "
    "message.";

constexpr std::string_view kSupportedVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

// A call's wait entered among its session's while the call runs, when the session is known.
class SessionCall {
 public:
  // Looks the session up and registers the wake under one hold of clients_mutex, the lock DELETE
  // takes to remove the session. So a delete either comes first and the session is unknown here,
  // or comes later and finds this wake. The session is kept by reference and must outlive this
  // object.
  SessionCall(McpShared& shared, const std::optional<std::string>& session, std::shared_ptr<CallWake> wake)
      : shared_(shared), session_(session), wake_(std::move(wake)) {
    if (!session_) return;
    std::lock_guard lock(shared_.clients_mutex);
    known_ = shared_.session_clients.contains(*session_);
    if (known_) shared_.session_calls.emplace(*session_, wake_);
  }
  // Several calls may run in one session, so only the entry holding this call's own wake is taken
  // out. When DELETE has already removed the session, its entries in session_calls remain until
  // this runs.
  ~SessionCall() {
    if (!known_) return;
    std::lock_guard lock(shared_.clients_mutex);
    auto [from, to] = shared_.session_calls.equal_range(*session_);
    for (auto it = from; it != to; ++it)
      if (it->second == wake_) {
        shared_.session_calls.erase(it);
        break;
      }
  }
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;
  bool known() const { return known_; }

 private:
  McpShared& shared_;
  const std::optional<std::string>& session_;
  std::shared_ptr<CallWake> wake_;
  bool known_ = false;
};

// A header's value when every byte is visible ASCII or a tab.
std::optional<std::string> header_text(const McpRequest& request, std::string_view name) {
  auto value = request.header(name);
  if (!value) return std::nullopt;
  // A value with any other byte counts as a missing header: an Authorization value containing 0x80
  // leads to 401, and a session id like that is treated as not sent.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return value;
}

// Without a body there is no Content-Type either, which is how the bare 202, 404 and 405 answers
// are made.
McpResponse mcp_response(unsigned status, const std::optional<json>& body, const std::optional<std::string>& session) {
  McpResponse response;
  response.status = status;
  if (body) {
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = compact(*body);
  }
  if (session) response.headers.emplace_back("Mcp-Session-Id", *session);
  return response;
}

json rpc_result(const json& id, json result) { return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }

json rpc_error(const json& id, int code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// Drops the query and then the trailing slashes, so "/mcp/?x=1" becomes "/mcp". The root "/" ends
// up as an empty string.
std::string path_of(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  if (path.empty()) path = "/";
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}


// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never splits a
    // character: for "aéb" and n = 2, i goes 1, then 3, and the result is the three bytes of "aé".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

// Records the session before its id is sent out, so the client's next request already finds it.
// The two maps are filled under their own locks, one after the other and never both held. Params
// that are missing or not an object still give a session, named "MCP" and with the default
// version.
json initialize(McpShared& shared, const json& params, const std::optional<std::string>& window,
                const std::string& session) {
  std::string client = "MCP";
  if (params.is_object()) {
    // A title is preferred to a name. A title that is present but not a string doesn't fall back
    // to the name; the client then stays "MCP".
    const json* found = nullptr;
    if (auto info = params.find("clientInfo"); info != params.end() && info->is_object()) {
      if (auto title = info->find("title"); title != info->end()) found = &*title;
      else if (auto name = info->find("name"); name != info->end()) found = &*name;
    }
    if (found && found->is_string()) client = first_chars(found->get<std::string>(), 40);
  }
  {
    std::lock_guard lock(shared.clients_mutex);
    shared.session_clients[session] = client;
  }
  if (window) {
    std::lock_guard lock(shared.windows_mutex);
    shared.session_windows[session] = *window;
  }
  // A supported version is echoed and anything else gets the default: "2025-03-26" is answered
  // with itself, "2024-01-01" with "2025-06-18".
  std::string version(kDefaultProtocolVersion);
  if (params.is_object())
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string())
      for (auto v : kSupportedVersions)
        if (asked->get<std::string>() == v) version = v;
  return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"instructions", kInstructions},
          {"protocolVersion", version},
          {"serverInfo", {{"name", "kiv-code"}, {"title", "Kiv Zova"}, {"version", version::kVersion}}}};
}

}  // namespace

bool token_passes(const std::optional<std::string>& authorization, const std::string& token) {
  if (token.empty() || !authorization) return false;
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization->starts_with(kScheme)) return false;
  // Blanks around the token are dropped before comparing, so "Bearer   abc " is compared as "abc".
  std::string_view rest = std::string_view(*authorization).substr(kScheme.size());
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  if (rest.size() != token.size()) return false;
  // Differences are gathered over the whole length instead of stopping at the first one, so the
  // time taken doesn't tell how many leading characters matched. Only a wrong length returns
  // early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) diff |= static_cast<unsigned char>(rest[i] ^ token[i]);
  return diff == 0;
}

std::string compact(const json& value) { return base::dump_json(value); }

// The cheap checks come first, and a request refused by one of them never has its body read.
// JSON-RPC failures such as an unknown method still travel with HTTP status 200; only a parse
// error uses 400.
McpResponse handle_mcp_request(McpShared& shared, const McpRequest& request) {
  if (path_of(request.target) != "/mcp") return mcp_response(404, std::nullopt, std::nullopt);
  // The mere presence of an Origin header is refused, whatever its value. Browsers add one to
  // cross-origin requests, while command-line clients normally send none.
  if (request.header("origin")) return mcp_response(403, std::nullopt, std::nullopt);
  if (!token_passes(header_text(request, "authorization"), shared.token_copy()))
    return mcp_response(401, json{{"error", "invalid token"}}, std::nullopt);

  const auto session = header_text(request, "mcp-session-id");
  std::optional<std::string> window = header_text(request, "x-kivcode-window");
  // A label whose window is no longer open is treated as not given, so initialize doesn't tie a
  // session to it.
  if (window && !(shared.host && shared.host->exists(*window))) window.reset();
  const bool ask = request.header("x-kivcode-ask").has_value();

  if (request.method == "DELETE") {
    if (session) {
      {
        std::lock_guard lock(shared.windows_mutex);
        shared.session_windows.erase(*session);
      }
      std::lock_guard lock(shared.clients_mutex);
      // Erased before the wakes and under the same lock: a woken call tests session_clients under
      // clients_mutex, so it waits for this block to end and then sees the session gone. Waking
      // first without the lock could let it look too early and go on waiting.
      shared.session_clients.erase(*session);
      // Its calls that wait look again, find the session gone and stop.
      auto [from, to] = shared.session_calls.equal_range(*session);
      for (auto it = from; it != to; ++it) it->second->wake();
    }
    return mcp_response(200, std::nullopt, std::nullopt);
  }
  if (request.method != "POST") {
    McpResponse response = mcp_response(405, std::nullopt, std::nullopt);
    response.headers.emplace_back("Allow", "POST, DELETE");
    return response;
  }

  auto body = request.read_body();
  if (!body) return mcp_response(413, std::nullopt, std::nullopt);
  // Depth is checked on the raw text before parsing. Text that nests too deep becomes the same
  // discarded value that parse gives for bad syntax with exceptions off, so both get one answer,
  // with a null id because none could be read.
  json message = nesting_exceeds(*body, kMaxJsonDepth) ? json(json::value_t::discarded) : json::parse(*body, nullptr, false);
  if (message.is_discarded()) return mcp_response(400, rpc_error(nullptr, -32700, "parse error"), std::nullopt);
  // A message without an id is a JSON-RPC notification and gets no result. Arrays and plain values
  // take the same way out, so a batch is accepted with 202 but not run. An id that is present but
  // null does count as an id.
  if (!message.is_object() || !message.contains("id")) return mcp_response(202, std::nullopt, std::nullopt);

  const json& id = message["id"];
  std::string method;
  if (auto m = message.find("method"); m != message.end() && m->is_string()) method = m->get<std::string>();
  // Moving params out leaves the id reference valid, since the two are separate members of message
  // and nothing is inserted or erased. Missing params become null.
  json params = message.contains("params") ? std::move(message["params"]) : json();

  if (method == "initialize") {
    // 16 random bytes give an id of 32 hexadecimal digits. A session id sent along with initialize
    // is ignored, and the new one goes back in the Mcp-Session-Id header.
    std::string fresh = random_hex_token(16);
    return mcp_response(200, rpc_result(id, initialize(shared, params, window, fresh)), fresh);
  }
  json envelope;
  if (method == "ping") {
    envelope = rpc_result(id, json::object());
  } else if (method == "tools/list") {
    auto tools = list_tools(shared);
    envelope = tools ? rpc_result(id, json{{"tools", std::move(*tools)}}) : rpc_error(id, -32603, tools.error());
  } else if (method == "tools/call") {
    // A session deleted while its call waits, or a client that went away, ends the call.
    Abandoned abandoned{request.client_fd, std::make_shared<CallWake>(), {}};
    // Registered before call_tool starts, so a delete at any later moment reaches the wake. With
    // no session, or one that isn't recorded, the call still runs but has no test for deletion.
    SessionCall in_session(shared, session, abandoned.wake);
    if (in_session.known())
      abandoned.gone = [&shared, &session] {
        std::lock_guard lock(shared.clients_mutex);
        return !shared.session_clients.contains(*session);
      };
    auto result = call_tool(shared, std::move(params), session, ask, abandoned);
    envelope = result ? rpc_result(id, std::move(*result)) : rpc_error(id, -32603, result.error());
  } else {
    envelope = rpc_error(id, -32601, "method not found");
  }
  return mcp_response(200, std::move(envelope), session);
}

}  // namespace app::mcp
