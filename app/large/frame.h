// What every large-file command shares: the engine's errors as command errors, the readers of
// the query, range-pair and edit-operation arguments, the JSON forms of the edit status and the
// index status, the guard around a command's long job and the scans that a newer one stops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"
#include "large/edit/edit_error.h"
#include "large/search/query.h"
#include "large/session/session.h"
#include "large/session/status.h"

namespace app {

// {`pattern`, `regex`, `caseSensitive`, `wholeWord`}, all required, or the four in an array.
template <>
struct ArgReader<::large::QueryDto> {
  static std::expected<::large::QueryDto, std::string> read(const nlohmann::json& v);
};

// [start, end]: exactly two unsigned integers.
struct RangePair {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const RangePair&) const = default;
};
template <>
struct ArgReader<RangePair> {
  static std::expected<RangePair, std::string> read(const nlohmann::json& v);
};

// One operation of `large_apply`, tagged by `kind` ("replace" or "copy").
struct EditOpDto {
  bool copy = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t to = 0;  // copy
  std::string text;      // replace
};
template <>
struct ArgReader<EditOpDto> {
  static std::expected<EditOpDto, std::string> read(const nlohmann::json& v);
};

}  // namespace app

namespace app::large {

// A command table's handler that runs `f` over the session registry.
inline std::function<Result(CommandContext&)> with_sessions(Sessions& sessions, Result (*f)(CommandContext&, Sessions&)) {
  return [&sessions, f](CommandContext& c) { return f(c, sessions); };
}

// The session of the document the call's `id` names, for the commands that take nothing else.
std::expected<std::shared_ptr<::large::LargeSession>, Failure> session_arg(CommandContext& c, Sessions& sessions);

// The session of the document the call's `id` names, then the arguments `wanted` read after
// `id` in the order given; the refusal of the first argument that fails, else the lookup's.
template <typename... A>
std::expected<std::tuple<std::shared_ptr<::large::LargeSession>, typename A::type...>, Failure> session_args(
    CommandContext& c, Sessions& sessions, const A&... wanted) {
  auto args = read_args(c.args, Req<std::uint64_t>{"id"}, wanted...);
  if (!args) return std::unexpected(args.error());
  auto session = lookup_large_document(sessions, std::get<0>(*args));
  if (!session) return std::unexpected(session.error());
  return std::apply(
      [&](std::uint64_t, auto&... rest) {
        return std::tuple<std::shared_ptr<::large::LargeSession>, typename A::type...>(std::move(*session),
                                                                                       std::move(rest)...);
      },
      *args);
}

// The document's session as it is now (a reload may swap it).
std::shared_ptr<::large::LargeSession> session_of(Sessions& sessions, Document& doc);

// The document the call's `id` names and its session as it is now, then the arguments
// `wanted` read after `id` in the order given; refusals as `session_args` gives them.
template <typename... A>
std::expected<std::tuple<std::shared_ptr<Document>, std::shared_ptr<::large::LargeSession>, typename A::type...>, Failure>
document_args(CommandContext& c, Sessions& sessions, const A&... wanted) {
  auto args = read_args(c.args, Req<std::uint64_t>{"id"}, wanted...);
  if (!args) return std::unexpected(args.error());
  auto doc = lookup_document_entry(sessions, std::get<0>(*args));
  if (!doc) return std::unexpected(doc.error());
  auto session = session_of(sessions, **doc);
  return std::apply(
      [&](std::uint64_t, auto&... rest) {
        return std::tuple<std::shared_ptr<Document>, std::shared_ptr<::large::LargeSession>, typename A::type...>(
            std::move(*doc), std::move(session), std::move(rest)...);
      },
      *args);
}

// Starts a whole-document scan of `doc` in `slot`, stopping the one before it.
std::shared_ptr<std::atomic<bool>> start_scan(Document& doc, std::shared_ptr<std::atomic<bool>> Document::*slot);

// After a scan: "doc.notOpen" once the document closed, "search.cancelled" once a newer scan
// stopped this one, else nothing.
std::optional<CommandError> scan_ended(const Document& doc, const std::atomic<bool>* stop);

// "edit.notIndexed", "edit.saving", "edit.unencodable" or "io", the engine's text as message
// and detail.
CommandError edit_error_to_command_error(const ::large::EditError& error);
// By kind; detail the carried text, none for an empty pattern or one that matches empty text.
CommandError query_error_to_command_error(const ::large::QueryError& error);
// "edit.saving", "the document is being saved".
CommandError being_saved();

// The reply of every editing command, keys in the system's order; `change` null when absent.
nlohmann::ordered_json edit_status_json(const ::large::EditStatus& status, bool saving);
nlohmann::ordered_json index_status_json(const ::large::IndexStatus& status);
nlohmann::ordered_json pairs_json(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs);

// Runs a command's long job where the command runs (the blocking pool, for the commands that
// have one), its thread named `name` meanwhile, and answers its result; what the job throws
// is answered as "io" with the failure's description, detail null.
Result run_job(std::string_view name, const std::function<Result()>& job);

// Tab widths of the layout commands: 4 when absent, 0 counts as 1, at most 16.
std::uint32_t clamp_tab_width(std::optional<std::uint32_t> tab);
// Wrap widths: none when absent, else 2 to 2000.
std::optional<std::uint32_t> clamp_wrap(std::optional<std::uint32_t> wrap);

}  // namespace app::large
