/*
 * Answers MCP tool calls on the application's windows: five tools are handled here by name, and
 * calls to other names are forwarded to a window. call_tool picks the target window from the
 * session's earlier choice, then dispatches. Whatever the page itself must answer goes through
 * ask_window, which registers a pending reply under a new id, emits the request and sleeps until
 * an answer, the deadline or the client's departure. Window changes go through shared.host and are
 * followed by a wait for the new state. The session maps, pending replies and catalog cache in
 * McpShared have a mutex each, and none is held while a window is being waited for.
 */
#include "app/mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>

#include "app/mcp/handler.h"
#include "app/mcp/mcp.h"

namespace app::mcp {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAbandonedText = "The call was stopped: its client went away or ended its session.";
constexpr std::string_view kNotReached = "The window did not reach that state (the system refused or is busy).";

// The wait as tests may shorten it; the texts keep the nominal seconds.
Clock::duration effective(const McpShared& shared, std::chrono::seconds wait) {
  // A cap of zero or less means no cap, and a cap can shorten a wait but not lengthen it: with a
  // 10 s wait, a 50 ms cap gives 50 ms and a 60 s cap leaves 10 s.
  if (shared.wait_cap.count() > 0 && shared.wait_cap < wait) return shared.wait_cap;
  return wait;
}

std::string quoted(std::string_view before, const std::string& name, std::string_view after) {
  return std::string(before) + "`" + name + "`" + std::string(after);
}

json tool(std::string_view name, std::string_view title, std::string_view description, json schema, json annotations) {
  return {{"annotations", std::move(annotations)},
          {"description", description},
          {"inputSchema", std::move(schema)},
          {"name", name},
          {"title", title}};
}

// The annotations are hints for MCP clients; nothing here enforces them. A tool that alters a
// window takes changes() instead.
json read_only() { return {{"openWorldHint", false}, {"readOnlyHint", true}}; }
json changes() {
  return {{"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", false}};
}

// llround has no defined result for NaN or infinity, so those come back empty and the caller picks
// a substitute. Halves round away from zero: 1439.5 becomes 1440.
std::optional<long long> rounded(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return std::llround(v);
}

using StateTest = std::function<bool(const WindowStates&)>;

// Tests the window's state again after each resize signal until the test passes or the deadline is
// reached. A window with no state to read counts as not there yet, so a window that closes
// meanwhile ends in the same timeout error.
std::expected<void, std::string> wait_for_window_state(McpShared& shared, const std::string& label,
                                                       const StateTest& test) {
  const auto deadline = Clock::now() + effective(shared, kStateWait);
  for (;;) {
    // The generation is read before the state. A change that lands between the two reads then
    // counts as newer than `seen`; read the other way round, it could be missed and the wait would
    // run to the deadline.
    const auto seen = shared.window_resized.generation();
    auto states = shared.host->states(label);
    if (states && test(*states)) return {};
    // Giving up takes both a wait without a signal and a passed deadline, so a signal that arrives
    // at the last moment still gets its state tested.
    if (!shared.window_resized.wait_since(seen, deadline) && Clock::now() >= deadline)
      return std::unexpected(std::string(kNotReached));
  }
}

// Undoes what screenshot did to bring the window up, in reverse order: it shows and then
// unminimizes, so this minimizes and then hides. Results are dropped because the caller already
// has its own answer to give, and with both flags false nothing happens.
void put_window_back(McpShared& shared, const std::string& label, bool was_minimized, bool was_hidden) {
  if (!shared.host->exists(label)) return;
  if (was_minimized) (void)shared.host->apply(label, WindowOp::Minimize);
  if (was_hidden) (void)shared.host->apply(label, WindowOp::Hide);
}

// Returns a copy of the label, so the lock ends with this call. The label is not checked against
// the open windows here; a window may have closed since it was chosen.
std::optional<std::string> chosen_window(McpShared& shared, const std::optional<std::string>& session) {
  if (!session) return std::nullopt;
  std::lock_guard lock(shared.windows_mutex);
  if (auto it = shared.session_windows.find(*session); it != shared.session_windows.end()) return it->second;
  return std::nullopt;
}

json list_windows(McpShared& shared, const std::optional<std::string>& session) {
  auto [in_use, windows] = shared.host->windows_in_use(chosen_window(shared, session));
  json entries = json::array();
  for (const auto& [label, title] : windows)
    entries.push_back({{"inUse", label == in_use}, {"title", title}, {"window", label}});
  return text_tool_result(compact(entries), false);
}

json use_window(McpShared& shared, const json& args, const std::optional<std::string>& session) {
  std::string label;
  if (args.is_object())
    if (auto w = args.find("window"); w != args.end() && w->is_string()) label = w->get<std::string>();
  // A missing or non-string `window` leaves the label empty and goes through this same check. It
  // comes before the store, so an unknown id leaves the session's earlier choice as it was.
  if (!shared.host->exists(label)) return text_tool_result(quoted("No window ", label, ". Use list_windows."), true);
  if (session) {
    std::lock_guard lock(shared.windows_mutex);
    shared.session_windows[*session] = label;
  }
  // Bringing the window to the front is an extra: if the system refuses, the choice above still
  // stands and the call still succeeds.
  if (args.is_object())
    if (auto f = args.find("focus"); f != args.end() && f->is_boolean() && f->get<bool>()) {
      (void)shared.host->apply(label, WindowOp::Unminimize);
      (void)shared.host->apply(label, WindowOp::Focus);
    }
  return text_tool_result(quoted("Now driving window ", label, "."), false);
}

// One value of window_state's `action`: the operations to apply, in order, and the test that tells
// when the window has got there. The host accepting an operation is not taken as proof that it
// happened.
struct Action {
  std::string_view name;
  std::vector<WindowOp> ops;
  StateTest reached;
};

// Built once and returned by reference; window_state takes begin() and end() from two separate
// calls, which match only because both see the same vector. The names must agree with the `enum`
// list in server_tools. Minimize also accepts a hidden window, and focus is judged by the window
// being visible and not minimized, not by the `focused` flag.
const std::vector<Action>& actions() {
  static const std::vector<Action> kActions = {
      {"maximize", {WindowOp::Unminimize, WindowOp::Maximize}, [](const WindowStates& s) { return s.maximized && !s.minimized; }},
      {"minimize", {WindowOp::Minimize}, [](const WindowStates& s) { return s.minimized || !s.visible; }},
      {"restore",
       {WindowOp::Unminimize, WindowOp::FullscreenOff, WindowOp::Unmaximize},
       [](const WindowStates& s) { return !s.maximized && !s.minimized && !s.fullscreen; }},
      {"fullscreen", {WindowOp::Unminimize, WindowOp::FullscreenOn}, [](const WindowStates& s) { return s.fullscreen; }},
      {"exit_fullscreen", {WindowOp::FullscreenOff}, [](const WindowStates& s) { return !s.fullscreen; }},
      {"focus",
       {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus},
       [](const WindowStates& s) { return s.visible && !s.minimized; }},
  };
  return kActions;
}

json state_report(McpShared& shared, const std::string& label) {
  // A window that closed just before this reports default values instead of an error.
  auto s = shared.host->states(label).value_or(WindowStates{});
  json report = {{"focused", s.focused},       {"fullscreen", s.fullscreen}, {"maximized", s.maximized},
                 {"minimized", s.minimized},   {"window", label}};
  // The host's sizes are divided by the display scale to give the page's units: 2880 wide at scale
  // 2 is reported as 1440. A scale that is zero, negative or not finite would spoil the division,
  // so 1 is used.
  const double scale = s.scale > 0 && std::isfinite(s.scale) ? s.scale : 1.0;
  auto w = rounded(s.width / scale), h = rounded(s.height / scale);
  // A size that could not be rounded is reported as null, which keeps the key present.
  report["width"] = w ? json(static_cast<double>(*w)) : json();
  report["height"] = h ? json(static_cast<double>(*h)) : json();
  return text_tool_result(compact(report), false);
}

// Without an action this only reads the state. With one it applies the operations, waits for the
// state, waits for the page to paint and saves the geometry, so a call that fails at any step
// saves nothing.
json window_state(McpShared& shared, const json& args, const std::string& label) {
  if (!shared.host->exists(label)) return text_tool_result(quoted("No window ", label, "."), true);
  std::string action;
  if (args.is_object())
    if (auto a = args.find("action"); a != args.end() && a->is_string()) action = a->get<std::string>();
  if (action.empty()) return state_report(shared, label);
  auto found = std::find_if(actions().begin(), actions().end(), [&](const Action& a) { return a.name == action; });
  if (found == actions().end()) return text_tool_result(quoted("Unknown action ", action, "."), true);
  // Stops at the first refusal; operations already applied are not undone.
  for (WindowOp op : found->ops)
    if (auto done = shared.host->apply(label, op); !done) return text_tool_result("The window refused: " + done.error(), true);
  if (auto reached = wait_for_window_state(shared, label, found->reached); !reached)
    return text_tool_result(reached.error(), true);
  // Minimize leaves the window off screen, so there is no new painting to wait for.
  if (action != "minimize")
    if (auto painted = confirm_window_painted(shared, label); !painted) return text_tool_result(painted.error(), true);
  shared.host->save_geometry();
  return state_report(shared, label);
}

// Brings a hidden or minimized window up for the picture and puts it back on every way out after
// that. Failing to bring it up is a tool result with isError set; an area that is not found or a
// failed capture is returned as an unexpected value for the caller to turn into an error.
std::expected<json, std::string> screenshot(McpShared& shared, const json& args, const std::string& label) {
  std::string area = "window";
  bool png = false;
  if (args.is_object()) {
    if (auto a = args.find("area"); a != args.end() && a->is_string()) area = a->get<std::string>();
    // Any format string other than "png" gives JPEG.
    if (auto f = args.find("format"); f != args.end() && f->is_string()) png = f->get<std::string>() == "png";
  }
  bool was_minimized = false, was_hidden = false;
  // With no state to read both flags stay false, so nothing is changed or put back; for the whole
  // window, capture_window then reports that it is missing.
  if (auto s = shared.host->states(label)) {
    was_minimized = s->minimized;
    was_hidden = !s->visible;
    if (was_hidden) (void)shared.host->apply(label, WindowOp::Show);
    if (was_minimized) (void)shared.host->apply(label, WindowOp::Unminimize);
    if (was_minimized || was_hidden) {
      if (auto shown = wait_for_window_state(shared, label, [](const WindowStates& st) { return st.visible && !st.minimized; });
          !shown) {
        put_window_back(shared, label, was_minimized, was_hidden);
        return text_tool_result(shown.error(), true);
      }
      // Being visible does not mean the page has drawn yet, so the page is asked as well before
      // the picture is taken.
      if (auto painted = confirm_window_painted(shared, label); !painted) {
        put_window_back(shared, label, was_minimized, was_hidden);
        return text_tool_result(painted.error(), true);
      }
    }
  }
  // Stays empty for the whole window, which capture_window reads as the window's full size.
  std::optional<Rect> rect;
  if (area != "window") {
    auto answer = ask_window(shared, label, "__rect", json{{"area", area}}, kRectWait);
    if (answer) rect = read_rect(*answer);
    // A failed request and an answer that is not a rectangle end the same way, as an area that is
    // not on screen.
    if (!rect) {
      put_window_back(shared, label, was_minimized, was_hidden);
      return std::unexpected(quoted("Area ", area, " is not on screen."));
    }
  }
  auto picture = capture_window(shared, label, rect, png);
  // Runs before the picture is checked, so a failed capture also leaves the window as it was
  // found.
  put_window_back(shared, label, was_minimized, was_hidden);
  if (!picture) return std::unexpected(picture.error());
  return json{{"content", json::array({{{"data", std::move(*picture)}, {"mimeType", png ? "image/png" : "image/jpeg"},
                                        {"type", "image"}}})},
              {"isError", false}};
}

// Asks the user through the window and returns the decision as JSON text. A timeout, a closed
// window, a departed client or an answer without `behavior` all become a deny, so silence never
// grants permission. The result is not marked as an error even then, since the denial is itself
// the answer.
json approve(McpShared& shared, const json& args, const std::string& label, const Abandoned& abandoned) {
  auto answer = ask_window(shared, label, "__approve", args, kApproveWait, abandoned);
  json decision;
  if (answer && answer->is_object() && answer->contains("behavior")) decision = std::move(*answer);
  else decision = {{"behavior", "deny"}, {"message", "The user did not answer in Kiv Zova."}};
  return text_tool_result(compact(decision), false);
}

json forward(McpShared& shared, const std::string& name, json args, const std::optional<std::string>& session, bool ask,
             const std::string& label, const Abandoned& abandoned) {
  // Must come before `args` is moved into ask_window below.
  const std::chrono::seconds wait = forwarded_wait(args);
  if (args.is_object()) {
    if (session) {
      std::string client = "MCP";
      {
        // The name is copied in a block of its own so that the lock is released before ask_window,
        // which may wait for many minutes.
        std::lock_guard lock(shared.clients_mutex);
        if (auto it = shared.session_clients.find(*session); it != shared.session_clients.end()) client = it->second;
      }
      // Assignment replaces a key of the same name sent by the client. Arguments that are not an
      // object cannot carry these keys and go on unchanged.
      args["_session"] = *session;
      args["_client"] = client;
    }
    if (ask) args["_ask"] = true;
  }
  auto answer = ask_window(shared, label, name, std::move(args), wait, abandoned);
  if (!answer) return text_tool_result(answer.error(), true);
  // An answer that already has `content` is taken as a finished tool result, including its own
  // isError.
  if (answer->is_object() && answer->contains("content")) return std::move(*answer);
  if (answer->is_string()) return text_tool_result(answer->get<std::string>(), false);
  // With the replace handler, invalid UTF-8 in the answer becomes replacement characters; the
  // default handler would throw.
  return text_tool_result(answer->dump(2, ' ', false, json::error_handler_t::replace), false);
}

}  // namespace

// Gives the window 15 s more than the tool's own `timeout_seconds`, and 1800 s at most: 60 gives
// 75, 0 gives 15, 5000 gives 1785 + 15 = 1800. The limit is applied before the addition, so a huge
// value cannot overflow. A missing, negative, fractional or non-numeric value falls back to
// kToolWait.
std::chrono::seconds forwarded_wait(const json& args) {
  if (!args.is_object()) return kToolWait;
  auto t = args.find("timeout_seconds");
  if (t == args.end()) return kToolWait;
  if (t->is_number_unsigned()) {
    auto v = t->get<std::uint64_t>();
    return std::chrono::seconds(std::min<std::uint64_t>(v, 1785) + 15);
  }
  // The JSON library keeps signed and unsigned integers apart; this takes a non-negative value
  // that is stored as signed.
  if (t->is_number_integer() && t->get<std::int64_t>() >= 0)
    return std::chrono::seconds(std::min<std::int64_t>(t->get<std::int64_t>(), 1785) + 15);
  return kToolWait;
}

// Accepts [x, y, width, height] or an object with those four keys. One missing or non-numeric part
// refuses the whole rectangle. Sizes are not judged here; capture_window turns away those under 1.
std::optional<Rect> read_rect(const json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    for (const auto& v : value)
      if (!v.is_number()) return std::nullopt;
    return Rect{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()};
  }
  if (!value.is_object()) return std::nullopt;
  Rect r;
  for (auto [key, field] : {std::pair{"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    *field = it->get<double>();
  }
  return r;
}

json text_tool_result(std::string text, bool is_error) {
  return {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", is_error}};
}

// Sends one request to a window and waits for its reply through a promise kept in pending_replies.
// Of the reply object, a string `error` becomes the unexpected value, otherwise `ok` is the
// result; a reply with neither, or one that is not an object, gives null.
std::expected<json, std::string> ask_window(McpShared& shared, const std::string& label, std::string_view tool,
                                            json args, std::chrono::seconds wait, const Abandoned& abandoned) {
  std::future<json> answer;
  // Taken outside pending_mutex, so concurrent calls get distinct ids only as long as the counter
  // itself is atomic.
  const std::uint64_t id = ++shared.next_request_id;
  // The call's wait sleeps until something ends it: the answer, the client, the deadline.
  const auto wake = abandoned.wake ? abandoned.wake : std::make_shared<CallWake>();
  {
    auto pending = std::make_shared<PendingReply>();
    pending->wake = wake;
    pending->label = label;
    answer = pending->promise.get_future();
    // The entry is stored before the request is emitted, because the answer may arrive before
    // emit_request returns.
    std::lock_guard lock(shared.pending_mutex);
    // Only the map holds the sender: when it goes unanswered the wait hears of it.
    shared.pending_replies[id] = std::move(pending);
  }
  json payload = json::object();
  payload["args"] = std::move(args);
  payload["id"] = id;
  payload["tool"] = tool;
  if (!shared.host || !shared.host->emit_request(label, payload)) {
    std::lock_guard lock(shared.pending_mutex);
    // Nobody will answer a request that was not sent, so its entry must not stay in the map.
    shared.pending_replies.erase(id);
    return std::unexpected(quoted("The window ", label, " is not answering."));
  }
  const auto deadline = Clock::now() + effective(shared, wait);
  bool gone = false;
  // A zero wait just asks whether the future is ready. It is also ready when its promise was
  // destroyed unanswered, so a closed window ends the loop too. Any other wake goes round again
  // with the same deadline.
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const auto woke = wake->wait(abandoned.client_fd, deadline);
    if (woke == CallWake::Woke::Deadline) break;
    if (woke == CallWake::Woke::ClientEnded || (abandoned.gone && abandoned.gone())) {
      gone = true;
      break;
    }
  }
  // Held until the answer is looked at: a sender dropped here would read as a closed window.
  std::shared_ptr<PendingReply> unanswered;
  {
    std::lock_guard lock(shared.pending_mutex);
    if (auto it = shared.pending_replies.find(id); it != shared.pending_replies.end()) {
      unanswered = std::move(it->second);
      shared.pending_replies.erase(it);
    }
  }
  // Looked at after the entry is gone, so an answer that came with the deadline still counts.
  if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Nobody takes this answer any more: the window stops the call's work.
    shared.host->emit_cancel(label, id);
    // The timeout text below gives the nominal wait, even when wait_cap made the real one shorter.
    if (gone) return std::unexpected(std::string(kAbandonedText));
    return std::unexpected("No answer from Kiv Zova in " + std::to_string(wait.count()) +
                           " s (the call may still be running).");
  }
  json reply;
  try {
    reply = answer.get();
  } catch (const std::future_error&) {
    // Reached when the pending entry was dropped elsewhere without a value, which breaks the
    // promise.
    return std::unexpected(std::string("The window closed before answering."));
  }
  if (!reply.is_object()) return json();
  // Looked at before `ok`, so a reply carrying both counts as a failure.
  if (auto e = reply.find("error"); e != reply.end() && e->is_string()) return std::unexpected(e->get<std::string>());
  if (auto ok = reply.find("ok"); ok != reply.end()) return *ok;
  return json();
}

// Describes the tools that call_tool handles itself. The names must match its comparisons: a tool
// listed here but not compared there would be forwarded to the window.
json server_tools() {
  json tools = json::array();
  tools.push_back(tool("approve", "Ask the user for permission",
                       "Used by Kiv Zova's own chat panel to show a permission request to the user (the CLI's "
                       "permission prompt tool). Not for other uses.",
                       {{"properties",
                         {{"input", {{"type", "object"}}},
                          {"tool_name", {{"type", "string"}}},
                          {"tool_use_id", {{"type", "string"}}}}},
                        {"required", {"tool_name"}},
                        {"type", "object"}},
                       read_only()));
  tools.push_back(tool("list_windows", "List Kiv Zova windows",
                       "Lists the open Kiv Zova windows (each holds one project): its id, title and whether it is the "
                       "one in use. Calls go to the window used last unless use_window chose another.",
                       {{"additionalProperties", false}, {"properties", json::object()}, {"type", "object"}},
                       read_only()));
  tools.push_back(tool("use_window", "Drive another window",
                       "Makes the following calls of this session act on the window `window` (an id from "
                       "list_windows). Optionally brings it to the front.",
                       {{"additionalProperties", false},
                        {"properties",
                         {{"focus", {{"description", "Bring the window to the front (default false)."}, {"type", "boolean"}}},
                          {"window", {{"description", "Window id from list_windows."}, {"type", "string"}}}}},
                        {"required", {"window"}},
                        {"type", "object"}},
                       changes()));
  tools.push_back(tool(
      "window_state", "Maximize, minimize or restore the window",
      "Changes the Kiv Zova window in use: maximize (more of the screen, e.g. before a screenshot of a large area), "
      "minimize, restore (back to its normal size, also from minimized), fullscreen, exit_fullscreen, or focus (bring "
      "it to the front). Without action, only tells the current state and size.",
      {{"additionalProperties", false},
       {"properties",
        {{"action",
          {{"description", "What to do (omit to just read the state)."},
           {"enum", {"maximize", "minimize", "restore", "fullscreen", "exit_fullscreen", "focus"}},
           {"type", "string"}}}}},
       {"type", "object"}},
      changes()));
  tools.push_back(tool(
      "screenshot", "Screenshot of Kiv Zova",
      "Captures what Kiv Zova shows now, as an image. ONLY when the user asks to see the screen (or a part of it); "
      "never as a routine step. `area`: window (default), editor, terminal, bottom_panel, left_panel, problems, "
      "analysis, or a CSS selector of the page.",
      {{"additionalProperties", false},
       {"properties",
        {{"area",
          {{"description",
            "window | editor | terminal | bottom_panel | left_panel | problems | analysis | a CSS selector. Default: "
            "window."},
           {"type", "string"}}},
         {"format",
          {{"description", "jpeg (default, smaller) or png (exact pixels)."}, {"enum", {"jpeg", "png"}}, {"type", "string"}}}}},
       {"type", "object"}},
      read_only()));
  return tools;
}

// Lists the tools above followed by the window's own catalog, which is fetched once and then kept
// in catalog_cache. A failed fetch stores nothing, so the next call asks again.
std::expected<json, std::string> list_tools(McpShared& shared) {
  std::optional<json> catalog;
  {
    std::lock_guard lock(shared.catalog_mutex);
    catalog = shared.catalog_cache;
  }
  if (!catalog) {
    // Without a host, ask_window fails and names "main" in its error.
    const std::string label = shared.host ? shared.host->focused_label() : std::string("main");
    auto answer = ask_window(shared, label, "__catalog", json(), kCatalogWait);
    if (!answer) return std::unexpected(answer.error());
    // The lock was not held during the request, so two first calls may both fetch; the later one
    // overwrites the cache.
    std::lock_guard lock(shared.catalog_mutex);
    shared.catalog_cache = *answer;
    catalog = std::move(*answer);
  }
  json tools = server_tools();
  if (catalog->is_array())
    for (auto& entry : *catalog) tools.push_back(entry);
  return tools;
}

std::expected<json, std::string> call_tool(McpShared& shared, json params, const std::optional<std::string>& session,
                                           bool ask, const Abandoned& abandoned) {
  std::string name;
  json args = json::object();
  if (params.is_object()) {
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    // Taken in whatever type the client sent, which is why the handlers check is_object() before
    // looking up a key.
    if (auto a = params.find("arguments"); a != params.end()) args = std::move(*a);
  }
  // Comes first because the handlers below use shared.host without checking it.
  if (!shared.host) return text_tool_result(quoted("The window ", "main", " is not answering."), true);
  if (name == "list_windows") return list_windows(shared, session);
  const std::string label = shared.host->window_in_use(chosen_window(shared, session));
  if (name == "use_window") return use_window(shared, args, session);
  if (name == "window_state") return window_state(shared, args, label);
  if (name == "screenshot") return screenshot(shared, args, label);
  // Only approve and forwarded calls receive `abandoned` and so can end early when the client
  // leaves; the requests made by window_state and screenshot run to their own deadlines.
  if (name == "approve") return approve(shared, args, label, abandoned);
  return forward(shared, name, std::move(args), session, ask, label, abandoned);
}

// Takes `rect` in the page's units, as the page reports it, and the whole window when it is empty.
std::expected<std::string, std::string> capture_window(McpShared& shared, const std::string& label,
                                                       const std::optional<Rect>& rect, bool png) {
  auto states = shared.host ? shared.host->states(label) : std::nullopt;
  if (!states) return std::unexpected(quoted("No window ", label, "."));
  const double scale = states->scale > 0 && std::isfinite(states->scale) ? states->scale : 1.0;
  Rect area = rect.value_or(Rect{0, 0, states->width / scale, states->height / scale});
  // Written as a negated comparison so that NaN is refused along with sizes under 1.
  if (!(area.width >= 1) || !(area.height >= 1)) return std::unexpected(std::string("That area has no size on screen now."));
  CaptureRequest request;
  request.x = area.x;
  request.y = area.y;
  request.width = area.width;
  request.height = area.height;
  // Shrinks the picture so that its longer side is at most 1568 real pixels, and never enlarges
  // it. An area 1440 wide at display scale 2 has 2880 pixels and gets 1568 / 2880, about 0.54; one
  // 400 wide at scale 1 would get 3.92 and is held at 1.
  request.scale = std::min(1568.0 / (std::max(area.width, area.height) * scale), 1.0);
  request.png = png;
  request.quality = 82;
  auto picture = shared.host->capture(label, request);
  if (!picture) return std::unexpected(std::string("Screenshots of Kiv Zova are not available on this system yet."));
  return picture;
}

// Sends the page the size it should have, such as 1440 by 900 for a 2880 by 1800 window at scale
// 2, and waits for its reply. The reply's value is not read: any answer without an error counts as
// painted.
std::expected<void, std::string> confirm_window_painted(McpShared& shared, const std::string& label) {
  auto states = shared.host ? shared.host->states(label) : std::nullopt;
  if (!states) return std::unexpected(quoted("No window ", label, "."));
  const double scale = states->scale > 0 && std::isfinite(states->scale) ? states->scale : 1.0;
  json expect = {{"height", rounded(states->height / scale).value_or(0)}, {"width", rounded(states->width / scale).value_or(0)}};
  auto answer = ask_window(shared, label, "__painted", json{{"expect", expect}}, kPaintedWait);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace app::mcp
