/*
 * Answers the page's diff and compare commands and reads their special argument types. The three
 * diff commands compute their result within the call and return it as finished JSON text. The
 * large and folder compares check their arguments, register a job with Compare, start it on a
 * thread and return its id; results then travel over the channel the page supplied, which is ended
 * when the work returns. compare_cancel takes such an id to stop a job early.
 */
#include "app/compare/commands.h"

#include "app/ssh/git_commands.h"
#include "core/compare/folder_compare.h"
#include "core/ssh/remote/folder_compare.h"
#include "core/ssh/sftp/session.h"
#include "core/compare/large_compare.h"
#include "core/diff/token_diff.h"
#include "core/diff/unified.h"
#include "core/diff/words.h"
#include "framework/channel.h"

namespace app {

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<core::diff::DiffOptions, std::string> ArgReader<core::diff::DiffOptions>::read(const nlohmann::json& v) {
  core::diff::DiffOptions o;
  // null counts as "no options given" and leaves the defaults.
  if (v.is_null()) return o;
  // This order is the order of the array form and must match kNames below, as both forms use the
  // index into it.
  bool* fields[] = {&o.ignore_trim, &o.ignore_all_space, &o.ignore_case};
  if (v.is_array()) {
    // A shorter array is fine: [true] sets only the first option, and the other two keep their
    // defaults.
    if (v.size() > 3) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected at most 3 elements");
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto b = read_bool(v[i]);
      if (!b) return std::unexpected(b.error());
      *fields[i] = *b;
    }
    return o;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct DiffOptions"));
  static constexpr std::string_view kNames[] = {"ignoreTrim", "ignoreAllSpace", "ignoreCase"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto it = v.find(std::string(kNames[i]));
    // A missing key keeps its default; a key that is present must hold a value read_bool accepts.
    if (it == v.end()) continue;
    auto b = read_bool(*it);
    if (!b) return std::unexpected(b.error());
    *fields[i] = *b;
  }
  return o;
}

std::expected<TextPair, std::string> ArgReader<TextPair>::read(const nlohmann::json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  // Both strings are required, so unlike the options above a shorter array is refused.
  if (v.size() != 2) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  auto left = read_string(v[0]);
  if (!left) return std::unexpected(left.error());
  auto right = read_string(v[1]);
  if (!right) return std::unexpected(right.error());
  return TextPair{std::move(*left), std::move(*right)};
}

namespace compare {

namespace {

// Arguments are checked one by one and the first bad one is the answer. The hunks are then written
// straight into JSON text, with no JSON value built in between.
Result diff_hunks(CommandContext& c) {
  auto old_text = c.args.required<std::string>("old");
  if (!old_text) return std::unexpected(old_text.error());
  auto new_text = c.args.required<std::string>("new");
  if (!new_text) return std::unexpected(new_text.error());
  auto options = c.args.optional<core::diff::DiffOptions>("options");
  if (!options) return std::unexpected(options.error());
  const auto hunks = core::diff::line_hunks(*old_text, *new_text, options->value_or(core::diff::DiffOptions{}));
  std::string out = "[";
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    if (i) out += ',';
    core::diff::write_hunk_array(hunks[i], out);
  }
  out += ']';
  return JsonText{std::move(out)};
}

Result diff_unified(CommandContext& c) {
  auto old_text = c.args.required<std::string>("old");
  if (!old_text) return std::unexpected(old_text.error());
  auto new_text = c.args.required<std::string>("new");
  if (!new_text) return std::unexpected(new_text.error());
  auto old_name = c.args.required<std::string>("oldName");
  if (!old_name) return std::unexpected(old_name.error());
  auto new_name = c.args.required<std::string>("newName");
  if (!new_name) return std::unexpected(new_name.error());
  std::string out;
  // The diff is a single string, so it has to be written with JSON quoting and escapes to be a
  // valid answer.
  core::diff::append_json_string(out, core::diff::unified_diff_text(*old_text, *new_text, *old_name, *new_name));
  return JsonText{std::move(out)};
}

// Answers one entry per pair, in the order given, each holding the left ranges and then the right
// ones. One pair with the range 0,3 on the left and none on the right gives [[[[0,3]],[]]].
Result diff_words(CommandContext& c) {
  auto pairs = c.args.required<std::vector<TextPair>>("pairs");
  if (!pairs) return std::unexpected(pairs.error());
  std::string out = "[";
  // Appends one side's list to `out`; an empty list still writes [], so each entry keeps its two
  // parts.
  const auto ranges = [&](const std::vector<core::diff::WordRange>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      out += '[' + std::to_string(list[i].first) + ',' + std::to_string(list[i].second) + ']';
    }
    out += ']';
  };
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto r = core::diff::word_ranges((*pairs)[i].left, (*pairs)[i].right);
    if (i) out += ',';
    out += '[';
    ranges(r.left);
    out += ',';
    ranges(r.right);
    out += ']';
  }
  out += ']';
  return JsonText{std::move(out)};
}

// What a job sends its messages with: the page's channel, ended after the final message.
core::compare::MessageSink channel_sink(std::shared_ptr<framework::Channel> channel) {
  return [channel](std::string message) { (void)channel->send_json_text(std::move(message)); };
}

Result compare_large(CommandContext& c, Compare& compare) {
  auto left = c.args.required<Path>("left");
  if (!left) return std::unexpected(left.error());
  auto right = c.args.required<Path>("right");
  if (!right) return std::unexpected(right.error());
  auto options = c.args.optional<core::diff::DiffOptions>("options");
  if (!options) return std::unexpected(options.error());
  auto channel = c.args.channel("channel");
  if (!channel) return std::unexpected(channel.error());
  // Registered only after the arguments have passed, so a bad call leaves no entry in the table of
  // jobs.
  const Compare::Job job = compare.register_job();
  // Shared between the job, which ends the channel, and the sink, which sends on it.
  auto ch = std::make_shared<framework::Channel>(std::move(*channel));
  // The job goes on after this command has answered, so it takes its own copies of the paths and
  // options and its share of the cancel flag.
  compare.start(job.id, [left = std::string(*left), right = std::string(*right),
                         options = options->value_or(core::diff::DiffOptions{}), cancel = job.cancel, ch] {
    core::compare::run_large_compare(left, right, options, *cancel, channel_sink(ch));
    // Only after the compare has returned, since no message may follow the end.
    ch->end();
  });
  // The job is already running here, so its first messages may be sent before the page knows the
  // id.
  return nlohmann::ordered_json(job.id);
}

Result compare_cancel(CommandContext& c, Compare& compare) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  // An id that is unknown or whose job has ended is ignored, so the page gets the same null answer
  // and need not care about the race with a job just finishing.
  compare.cancel(*id);
  return null_result();
}

// Each side is parsed on its own and may be a local folder or one on a server, so the two can be
// mixed.
Result compare_folders(CommandContext& c, Compare& compare, ssh::Ssh& ssh) {
  auto left = c.args.required<Path>("left");
  if (!left) return std::unexpected(left.error());
  auto right = c.args.required<Path>("right");
  if (!right) return std::unexpected(right.error());
  auto skip = c.args.required<std::vector<std::string>>("skip");
  if (!skip) return std::unexpected(skip.error());
  auto channel = c.args.channel("channel");
  if (!channel) return std::unexpected(channel.error());
  const auto left_side = core::compare::parse_compare_side(*left);
  const auto right_side = core::compare::parse_compare_side(*right);
  // Both sessions before the job: a side that is not connected fails the call, no job starts.
  core::ssh::remote::CompareAccess access[2];
  // Index 0 is the left side and 1 the right, here and in `access`.
  const core::compare::CompareSide* sides[2] = {&left_side, &right_side};
  for (int i = 0; i < 2; ++i) {
    access[i].side = *sides[i];
    // A local side gets no `exec` and no `open_sftp`; only its `side` is filled in.
    if (!sides[i]->remote) continue;
    auto session = ssh::lookup_ssh_session(ssh, sides[i]->connection);
    if (!session) return std::unexpected(session.error());
    access[i].exec = ssh::session_exec(*session);
    // Nothing is opened yet: this is a function the job can call when it needs SFTP.
    access[i].open_sftp = [connection = (*session)->connection] { return core::ssh::sftp::open_sftp(connection); };
  }
  const Compare::Job job = compare.register_job();
  auto ch = std::make_shared<framework::Channel>(std::move(*channel));
  // One remote side is enough to need the remote runner; the local compare below takes plain paths
  // and is used only when both sides are on this machine.
  if (left_side.remote || right_side.remote) {
    compare.start(job.id, [l = std::move(access[0]), r = std::move(access[1]), skip = std::move(*skip),
                           cancel = job.cancel, ch] {
      core::ssh::remote::run_remote_folder_compare(l, r, skip, *cancel, channel_sink(ch));
      ch->end();
    });
    return nlohmann::ordered_json(job.id);
  }
  compare.start(job.id, [left = left_side.path, right = right_side.path, skip = std::move(*skip), cancel = job.cancel, ch] {
    core::compare::run_local_folder_compare(left, right, skip, *cancel, channel_sink(ch));
    ch->end();
  });
  return nlohmann::ordered_json(job.id);
}

}  // namespace

std::vector<Command> commands(Compare& compare, ssh::Ssh& ssh) {
  // Turns a handler that also needs the compare state into one taking only the context. The state
  // is held by reference, as is `ssh` below, so both must outlive the commands.
  const auto with = [&compare](Result (*run)(CommandContext&, Compare&)) {
    return [&compare, run](CommandContext& c) { return run(c, compare); };
  };
  // The two synchronous commands only touch the job table and start a thread, so they return
  // without waiting for a compare.
  return {
      {"diff_hunks", CommandKind::Async, diff_hunks},
      {"diff_words", CommandKind::Async, diff_words},
      {"diff_unified", CommandKind::Async, diff_unified},
      {"compare_large", CommandKind::Sync, with(compare_large)},
      {"compare_cancel", CommandKind::Sync, with(compare_cancel)},
      {"compare_folders", CommandKind::Async, [&compare, &ssh](CommandContext& c) { return compare_folders(c, compare, ssh); }},
  };
}

}  // namespace compare
}  // namespace app
