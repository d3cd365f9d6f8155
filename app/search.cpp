/*
 * Runs the file index, the find and the replace commands behind quick open and search. Index
 * commands share one path list per window under a reader-writer lock. A find registers a cancel
 * flag, splits its roots into one local job and one job per connected remote, and lets the jobs
 * report through a shared channel and tally. Replacing either rewrites files on disk or computes
 * edits for texts open in the editor, with offsets converted to the editor's UTF-16 units.
 */
#include "app/search.h"

#include <algorithm>

#include "app/project.h"
#include "app/ssh/git_commands.h"
#include "core/ssh/remote/find.h"
#include "core/project/file_index.h"
#include "core/project/fuzzy.h"
#include "core/search/replace.h"
#include "framework/channel.h"

namespace app {

// Fields are read one after another and the reader's error is looked at once at the end, so a
// half-filled request is never returned.
std::expected<FindRequest, std::string> ArgReader<FindRequest>::read(const nlohmann::json& v) {
  RecordReader r(v, "FindRequest");
  FindRequest q;
  q.pattern = r.field<std::string>("pattern");
  q.regex = r.field<bool>("regex");
  q.case_sensitive = r.field<bool>("caseSensitive");
  q.whole_word = r.field<bool>("wholeWord");
  q.masks = r.field<std::vector<std::string>>("masks");
  q.roots = r.field<std::vector<std::string>>("roots");
  q.filters = r.field<core::project::ProjectFilters>("filters");
  q.max_results = r.field<std::uint64_t>("maxResults");
  q.max_file_size = r.field<std::optional<std::uint64_t>>("maxFileSize");
  if (r.error()) return std::unexpected(*r.error());
  return q;
}

// Reports the first root that is refused; only the roots are checked here.
std::optional<CommandError> ArgReader<FindRequest>::check(const FindRequest& q) {
  for (const auto& root : q.roots)
    if (auto bad = nul_path_error(root)) return bad;
  return std::nullopt;
}

// An open tab's text as the editor holds it (lines joined by "\n"), and how its file ends
// lines: it is matched as the file would be, so "$", "\s" and the lines themselves are what
// the search and the rewrite on disk see.
struct OpenText {
  enum class Ending { Lf, Crlf, Cr };
  std::string text;
  Ending ending = Ending::Lf;
};

// Lets RecordReader read the ending as a field of its own type. The names are matched exactly in
// lower case, and anything else is an error that lists the accepted ones.
template <>
struct ArgReader<OpenText::Ending> {
  static std::expected<OpenText::Ending, std::string> read(const nlohmann::json& v) {
    auto name = ArgReader<std::string>::read(v);
    if (!name) return std::unexpected(name.error());
    if (*name == "lf") return OpenText::Ending::Lf;
    if (*name == "crlf") return OpenText::Ending::Crlf;
    if (*name == "cr") return OpenText::Ending::Cr;
    return std::unexpected("unknown variant `" + *name + "`, expected one of `lf`, `crlf`, `cr`");
  }
};

// Both members are read before the error check, so a failed read returns the message and no text.
template <>
struct ArgReader<OpenText> {
  static std::expected<OpenText, std::string> read(const nlohmann::json& v) {
    RecordReader r(v, "OpenText");
    OpenText t;
    t.text = r.field<std::string>("text");
    t.ending = r.field<OpenText::Ending>("lineEnding");
    if (r.error()) return std::unexpected(*r.error());
    return t;
  }
};

namespace search {

Search::~Search() {
  {
    // The lock must be released before the join: a job that finishes takes jobs_mutex to remove
    // its entry, and joining while holding it would wait forever. The join itself keeps this
    // object alive for as long as jobs refer to it.
    std::lock_guard lock(jobs_mutex);
    for (auto& [id, flag] : jobs) flag->store(true);
  }
  threads_.join_all();
}

void Search::start_job(std::function<void()> job) { threads_.start(std::move(job)); }

// The erase and the count change under one exclusive lock, so a build that compares counts sees
// either both or neither. The count also rises when the window had no index, since a first walk
// may be under way.
void Search::drop_index(const std::string& window) {
  std::unique_lock lock(index_lock);
  indexes.erase(window);
  ++index_drops[window];
}

// Uses the drop count as a version. If it was 4 before the walk and 5 after, the list is thrown
// away and the walk repeats. The walk itself runs without the lock, so queries go on meanwhile.
// The size answered is that of the last walk, even when its list was not kept.
std::size_t Search::build_index(const std::string& window, const std::function<core::project::PathList()>& build) {
  constexpr int kWalks = 3;
  // Under index_lock.
  auto drops_so_far = [&] {
    // Looks up with find and not operator[], which would insert into the map while only the shared
    // lock is held.
    auto it = index_drops.find(window);
    return it == index_drops.end() ? std::uint64_t{0} : it->second;
  };
  std::size_t size = 0;
  for (int walk = 0; walk < kWalks; ++walk) {
    std::uint64_t drops;
    {
      std::shared_lock lock(index_lock);
      drops = drops_so_far();
    }
    auto index = std::make_shared<const core::project::PathList>(build());
    size = index->size();
    std::unique_lock lock(index_lock);
    // The check and the store below happen under the same exclusive lock, so no drop can slip in
    // between them.
    if (drops_so_far() != drops) continue;
    indexes[window] = std::move(index);
    break;
  }
  return size;
}

SplitRoot split_root(const std::string& root) {
  constexpr std::string_view kPrefix = "ssh://";
  if (!root.starts_with(kPrefix)) return {false, {}, root};
  const std::string rest = root.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return {true, rest, "/"};
  return {true, rest.substr(0, slash), rest.substr(slash)};
}

namespace {

core::search::FindSettings find_settings(const FindRequest& q) {
  core::search::FindSettings s;
  s.pattern = q.pattern;
  s.regex = q.regex;
  s.case_sensitive = q.case_sensitive;
  s.whole_word = q.whole_word;
  s.max_results = q.max_results;
  s.max_file_size = q.max_file_size;
  s.masks = q.masks;
  // The filters go in twice: as built path filters, and as the raw exclude lists below.
  s.filters = core::project::build_path_filters(q.filters);
  s.folder_excludes = q.filters.folder_excludes;
  s.file_excludes = q.filters.file_excludes;
  return s;
}

Result files_index(CommandContext& c, Search& search) {
  auto roots = c.args.required<PathList>("roots");
  if (!roots) return std::unexpected(roots.error());
  auto filters = c.args.required<core::project::ProjectFilters>("filters");
  if (!filters) return std::unexpected(filters.error());
  const auto path_filters = core::project::build_path_filters(*filters);
  return nlohmann::ordered_json(
      search.build_index(c.call.window, [&] {
        return core::project::PathList(core::project::build_file_index(*roots, path_filters));
      }));
}

// Answers null when the window has no index and an empty array when nothing matches, so the caller
// can tell the two apart.
Result files_query(CommandContext& c, Search& search) {
  auto query = c.args.required<std::string>("query");
  if (!query) return std::unexpected(query.error());
  auto limit = c.args.required<std::uint64_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  std::shared_lock lock(search.index_lock);
  auto it = search.indexes.find(c.call.window);
  if (it == search.indexes.end()) return null_result();
  // The shared lock is held through the ranking because the iterator points into the map, where a
  // drop could erase the entry. The JSON is built after unlocking, so a waiting build or drop is
  // not held up by it.
  const auto hits = core::project::fuzzy_rank_files(*it->second, *query, static_cast<size_t>(*limit));
  lock.unlock();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& h : hits) {
    nlohmann::ordered_json item;
    item["path"] = h.path;
    item["score"] = h.score;
    item["indices"] = h.indices;
    out.push_back(std::move(item));
  }
  return out;
}

Result files_invalidate(CommandContext& c, Search& search) {
  search.drop_index(c.call.window);
  return null_result();
}

Result find_in_files(CommandContext& c, Search& search, ssh::Ssh& ssh) {
  auto request = c.args.required<FindRequest>("request");
  if (!request) return std::unexpected(request.error());
  auto channel = c.args.channel("channel");
  if (!channel) return std::unexpected(channel.error());

  // fetch_add returns the value before the addition, so the first search gets id 1.
  const std::uint64_t id = search.last_id.fetch_add(1) + 1;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The flag is registered before any job starts; otherwise a quick search could finish and
    // erase its id first, leaving a stale entry behind.
    std::lock_guard lock(search.jobs_mutex);
    search.jobs[id] = cancel;
  }

  std::vector<std::string> local;
  // Roots are grouped by connection in order of first appearance, so two roots on one connection
  // make one job with two paths.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& root : request->roots) {
    SplitRoot r = split_root(root);
    if (!r.remote) {
      local.push_back(std::move(r.path));
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == r.connection; });
    if (g == groups.end()) groups.push_back({r.connection, {std::move(r.path)}});
    else g->second.push_back(std::move(r.path));
  }
  // A connection that is not connected is skipped, not an error.
  std::vector<core::ssh::remote::RemoteFindJob> remote;
  for (auto& [connection, paths] : groups) {
    auto session = ssh::lookup_ssh_session(ssh, connection);
    if (!session) continue;
    remote.push_back({connection, std::move(paths), ssh::session_stream(*session), (*session)->sftp});
  }

  auto tally = std::make_shared<core::search::FindTally>();
  // With no usable root at all, a local job still runs over an empty list, so there is always a
  // job to carry the search to its end. Two live connections and no local root give a pending
  // count of 2; no roots give 1.
  const bool local_job = !local.empty() || remote.empty();
  // The count must be complete before the first job starts, since a job could end before the next
  // one is launched.
  tally->pending = remote.size() + (local_job ? 1 : 0);
  auto ch = std::make_shared<framework::Channel>(std::move(*channel));
  // A search that ended by itself leaves the job table; the channel ends after the final message.
  tally->on_finished = [&search, id, ch] {
    {
      std::lock_guard lock(search.jobs_mutex);
      // After a cancel the entry is already gone, and erasing a missing id does nothing.
      search.jobs.erase(id);
    }
    ch->end();
  };
  core::search::FindSend send = [ch](std::string message) { return ch->send_json_text(std::move(message)); };
  auto settings = std::make_shared<const core::search::FindSettings>(find_settings(*request));
  if (local_job)
    search.start_job([settings, local = std::move(local), send, cancel, tally] {
      core::search::run_local_find(*settings, local, send, cancel, tally);
    });
  for (auto& job : remote)
    search.start_job([settings, job = std::move(job), send, cancel, tally] {
      core::ssh::remote::run_remote_find(*settings, job, send, cancel, tally);
    });
  return nlohmann::ordered_json(id);
}

// Setting the flag only asks the jobs to stop; they share ownership of it, so erasing the entry
// here does not free it under them. An unknown or finished id is no error and also answers null.
Result find_cancel(CommandContext& c, Search& search) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(search.jobs_mutex);
  auto it = search.jobs.find(*id);
  if (it != search.jobs.end()) {
    it->second->store(true);
    search.jobs.erase(it);
  }
  return null_result();
}

Result replace_in_files(CommandContext& c) {
  auto paths = c.args.required<PathList>("paths");
  if (!paths) return std::unexpected(paths.error());
  auto request = c.args.required<FindRequest>("request");
  if (!request) return std::unexpected(request.error());
  auto replacement = c.args.required<std::string>("replacement");
  if (!replacement) return std::unexpected(replacement.error());
  // Only the pattern and its three switches are taken from the request. The files are exactly
  // `paths`; the request's roots, masks and filters play no part.
  auto summary = core::search::replace_in_files(
      *paths, {request->pattern, request->regex, request->case_sensitive, request->whole_word}, *replacement);
  if (!summary) return std::unexpected(summary.error());
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  for (const auto& s : summary->skipped) skipped.push_back({{"path", s.path}, {"reason", s.reason}});
  nlohmann::ordered_json out;
  out["files"] = summary->files;
  out["replacements"] = summary->replacements;
  out["skipped"] = std::move(skipped);
  return out;
}

// UTF-16 offsets of the editor's text for ascending byte offsets of the matched text; the
// "\r" put before each "\n" of a CRLF text has no place in the editor's text (a CR text's
// "\r" stands where the editor has its "\n").
class Utf16Offsets {
 public:
  Utf16Offsets(std::string_view text, bool crlf) : text_(text), crlf_(crlf) {}
  // Moves forward only, so a whole list of edits costs one pass over the text. Continuation bytes
  // add nothing, and a four-byte character counts as two units: in "é😀x", byte 2 is unit 1 and
  // byte 6 is unit 3. With CRLF, byte 3 of "a\r\nb" is unit 2.
  std::uint64_t at(std::size_t byte) {
    for (; pos_ < byte && pos_ < text_.size(); ++pos_) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (crlf_ && c == '\r') continue;
      if ((c & 0xC0) == 0x80) continue;
      units_ += c >= 0xF0 ? 2 : 1;
    }
    return units_;
  }

 private:
  std::string_view text_;
  bool crlf_ = false;
  std::size_t pos_ = 0;
  std::uint64_t units_ = 0;
};

// An inserted text in the editor's terms: its line breaks as "\n".
std::string editor_text(std::string s, OpenText::Ending ending) {
  // For CRLF a "\r" is dropped only before "\n", so "a\r\nb" becomes "a\nb" and a lone "\r" stays.
  // For CR each "\r" becomes "\n".
  if (ending == OpenText::Ending::Lf) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') out += s[i];
    else if (ending == OpenText::Ending::Cr) out += '\n';
    else if (i + 1 >= s.size() || s[i + 1] != '\n') out += s[i];
  }
  return out;
}

Result replace_in_texts(CommandContext& c) {
  auto texts = c.args.required<std::vector<OpenText>>("texts");
  if (!texts) return std::unexpected(texts.error());
  auto request = c.args.required<FindRequest>("request");
  if (!request) return std::unexpected(request.error());
  auto replacement = c.args.required<std::string>("replacement");
  if (!replacement) return std::unexpected(replacement.error());
  // The listing's own matcher: a tab changes exactly where the list showed its file's matches.
  auto matcher = core::search::LineMatcher::build(
      {request->pattern, request->regex, request->case_sensitive, request->whole_word});
  if (!matcher) return std::unexpected(CommandError("search.pattern", matcher.error(), matcher.error()));
  // References are expanded only for a regex search with a "$" in the replacement; a plain search
  // inserts "$1" literally.
  const bool expand_refs = request->regex && replacement->find('$') != std::string::npos;
  core::search::LineMatcher::Scratch scratch;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& t : *texts) {
    // The text is rewritten in place to its file's form, so the byte offsets of the edits below
    // refer to this form and not to what the editor sent.
    if (t.ending == OpenText::Ending::Crlf) {
      std::string crlf;
      crlf.reserve(t.text.size() + t.text.size() / 32);
      for (char ch : t.text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
      }
      t.text = std::move(crlf);
    } else if (t.ending == OpenText::Ending::Cr) {
      // The file is one line to the search: its breaks are no "\n".
      std::replace(t.text.begin(), t.text.end(), '\n', '\r');
    }
    // The scratch is shared by all texts, so the mark left by an earlier one is cleared first. If
    // a text does hit the limit, the whole command fails and the edits of the texts before it are
    // not returned either.
    scratch.clear_limit();
    const auto edits = core::search::replace_edits(*matcher, t.text, *replacement, expand_refs, scratch);
    // A text with lines the engine gave up on is not replaced in part: nothing is.
    if (scratch.limited())
      return std::unexpected(CommandError("search.limit", std::string(core::search::kNotSearchedReason),
                                          std::string(core::search::kNotSearchedReason)));
    Utf16Offsets units(t.text, t.ending == OpenText::Ending::Crlf);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : edits) {
      // The start is asked for before the end, as the offsets must be requested in ascending
      // order.
      const auto from = units.at(e.start);
      const auto to = units.at(e.end);
      list.push_back(nlohmann::ordered_json::array({from, to, editor_text(e.insert, t.ending)}));
    }
    out.push_back({{"edits", std::move(list)}, {"replacements", edits.size()}});
  }
  return out;
}

}  // namespace

// The commands keep references to `search` and `ssh`, so both must outlive them. `with` adapts the
// handlers that need only the search state; find_in_files also needs the sessions and has its own
// lambda, and the two replace commands use neither.
std::vector<Command> commands(Search& search, ssh::Ssh& ssh) {
  const auto with = [&search](Result (*run)(CommandContext&, Search&)) {
    return [&search, run](CommandContext& c) { return run(c, search); };
  };
  return {
      {"files_index", CommandKind::Async, with(files_index), WorkPool::Blocking},
      {"files_query", CommandKind::Async, with(files_query)},
      {"files_invalidate", CommandKind::Sync, with(files_invalidate)},
      {"find_in_files", CommandKind::Async, [&search, &ssh](CommandContext& c) { return find_in_files(c, search, ssh); }},
      {"find_cancel", CommandKind::Sync, with(find_cancel)},
      {"replace_in_files", CommandKind::Async, replace_in_files, WorkPool::Blocking},
      {"replace_in_texts", CommandKind::Async, replace_in_texts},
  };
}

}  // namespace search
}  // namespace app
