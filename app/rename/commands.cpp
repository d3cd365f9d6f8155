/*
 * Turns the two rename commands' JSON bodies into calls of the engine and of the apply step, and
 * their results into JSON answers. Both handlers read their members strictly and return the first
 * refusal before any work starts. The search additionally registers a job, so that it can be
 * cancelled while it runs, and defers its answer in order to free the models afterwards.
 */
#include "app/rename/commands.h"

#include "app/rename/engine.h"
#include "app/ssh/ssh.h"

namespace app::rename {

namespace {

// The member's refusal texts as the argument reader gives them.
template <typename T>
std::expected<std::optional<T>, ArgError> strict_member(CommandContext& c, std::string_view key, bool required,
                                                        core::JsonResult (*read)(base::JsonReader&, T&)) {
  // Three results are kept apart: an unreadable member is a refusal, an absent one is a refusal
  // only when required, and otherwise an empty optional comes back. Callers that pass true may
  // therefore dereference the value without a further check.
  T value{};
  auto got = read_body_member(c.call.body_text(), key, [&](base::JsonReader& r) { return read(r, value); });
  if (!got) return std::unexpected(c.args.refusal(key, got.error()));
  if (!*got) {
    if (required)
      return std::unexpected(c.args.refusal(key, "command " + c.call.name + " missing required key " + std::string(key)));
    return std::optional<T>();
  }
  return std::optional<T>(std::move(value));
}

Result rename_find(CommandContext& c, ssh::Ssh& ssh, const analysis::Config& config, analysis::Analysis* jobs) {
  auto request = strict_member<RenameRequest>(c, "request", true, read_rename_request);
  if (!request) return std::unexpected(request.error());
  auto job = c.args.optional<std::string>("job");
  if (!job) return std::unexpected(job.error());
  // Without the job table (tests of the command alone) the run is simply not reachable.
  analysis::Analysis own;
  // The registration must live until find_rename returns, since the run holds a reference to its
  // job. It is declared after the fallback table and is thus destroyed before it.
  auto registration = analysis::register_analysis_job(jobs ? *jobs : own, *job);
  auto spent = std::make_shared<core::php::SpentModels>();
  auto outcome = find_rename(config, ssh, **request, *registration->job(), spent.get());
  Result result = outcome ? Result(JsonText{outcome_json(*outcome)}) : Result(std::unexpected(outcome.error()));
  // A search over a common name keeps thousands of models: this worker frees them after the
  // answer has gone, never a thread nobody joins.
  return Deferred{[result = std::move(result), spent](framework::Reply reply) mutable {
    answer(reply, std::move(result));
    spent->clear();
  }};
}

Result rename_apply(CommandContext& c, ssh::Ssh& ssh, history::History& history) {
  auto files = strict_member<std::vector<FileEdits>>(c, "files", true, read_file_edits_list);
  if (!files) return std::unexpected(files.error());
  auto days = strict_member<std::optional<uint32_t>>(c, "historyDays", false, read_optional_u32);
  if (!days) return std::unexpected(days.error());
  // Two optionals are nested here: the outer one is empty when the member is absent, the inner one
  // when its reader yields no number. Both collapse to "no history snapshot".
  const auto summary = apply_rename_edits(ssh, history, **files, days->value_or(std::nullopt));
  nlohmann::ordered_json out;
  out["files"] = summary.files;
  out["edits"] = summary.edits;
  auto skipped = nlohmann::ordered_json::array();
  for (const auto& [path, reason] : summary.skipped) skipped.push_back({{"path", path}, {"reason", reason}});
  out["skipped"] = std::move(skipped);
  // Paths and reasons may hold bytes that are not valid UTF-8; replacing them keeps dump from
  // throwing after files have already been written.
  return JsonText{out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

std::vector<Command> commands(ssh::Ssh& ssh, history::History& history, std::shared_ptr<const analysis::Config> config,
                              analysis::Analysis* jobs) {
  // The handlers capture ssh and history by reference and jobs as a plain pointer, so these must
  // outlive the returned commands; config is shared and kept alive by the handler itself.
  return {
      {"rename_find", CommandKind::Async,
       [&ssh, config, jobs](CommandContext& c) { return rename_find(c, ssh, *config, jobs); }, WorkPool::Blocking},
      {"rename_apply", CommandKind::Async,
       [&ssh, &history](CommandContext& c) { return rename_apply(c, ssh, history); }, WorkPool::Blocking},
  };
}

}  // namespace app::rename
