// The run's section sources: the items of files, matches, environment and JSON sources, and
// one section evaluated. Knows nothing of facts' rules or the report's shape.

#include "core/analysis/run_parts.h"

namespace core::analysis {

namespace run_parts {

// Both glob lists are compiled before a path is tested, so a bad exclude pattern fails the call
// even if no file would match. The candidates from the include list are a first choice; the
// compiled globs decide. The result is views, which begin_section stores in the job, so the text
// behind them must stay valid until the job is finished.
std::expected<std::vector<std::string_view>, std::string> select_snapshot_paths(const ProjectSnapshot& snap,
                                                                                 const std::vector<std::string>& include,
                                                                                 const std::vector<std::string>& exclude) {
  auto inc = compile_glob_patterns(include);
  if (!inc) return std::unexpected(inc.error());
  auto exc = compile_glob_patterns(exclude);
  if (!exc) return std::unexpected(exc.error());
  std::vector<std::string_view> out;
  for (auto path : snapshot_candidates(snap, include))
    if (inc->matches(path) && !exc->matches(path)) out.push_back(path);
  return out;
}

namespace {

// The name is cut at the first dot, not the last: "src/user.test.ts" gives "user", and a name
// without a dot stays whole. A file whose name begins with a dot, such as ".env", gives an empty
// name.
std::string default_item_name(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(last.substr(0, last.find('.')));
}

using Items = std::expected<std::vector<SectionItem>, std::string>;

Items files_items(RunContext& run, const FilesSource& src) {
  const Regex* match = nullptr;
  const Regex* skip = nullptr;
  const Regex* line = nullptr;
  // The optional patterns are compiled once, ahead of the file loop. A pattern the rule leaves out
  // keeps a null pointer, which the checks below read as no condition.
  for (auto [p, slot] : {std::pair{&src.match, &match}, std::pair{&src.skip, &skip}, std::pair{&src.line, &line}}) {
    if (!*p) continue;
    const auto& re = run.patterns.get(**p, "");
    if (!re) return std::unexpected(re.error());
    *slot = &*re;
  }
  auto paths = select_snapshot_paths(*run.snapshot, src.include, src.exclude);
  if (!paths) return std::unexpected(paths.error());
  std::vector<SectionItem> items;
  for (auto path : *paths) {
    run.budget->tick();
    const std::string* t = run_text(run, path);
    std::optional<std::string_view> text;
    if (t) text = *t;
    // A file without readable text fails a match condition, but passes the skip condition on the
    // next line, which needs text to reject it.
    if (match && (!text || !match->search(*text))) continue;
    if (skip && text && skip->search(*text)) continue;
    ItemContext item;
    item.path = path;
    item.text = text;
    item.whole = text;
    // The name rule and the field rules see an empty field set, since the file's own fields are
    // still being computed. The name is worked out first and put in the item, so that the field
    // rules are given it.
    Fields empty;
    item.fields = &empty;
    std::string name;
    if (src.name) {
      auto v = eval_field_rule(run, *src.name, item);
      if (!v) return std::unexpected(v.error());
      name = std::holds_alternative<std::monostate>(*v) ? default_item_name(path) : first_text(*v);
    } else {
      name = default_item_name(path);
    }
    item.name = name;
    SectionItem out;
    if (auto f = eval_item_fields(run, src.fields, item, out.fields); !f) return std::unexpected(f.error());
    if (src.keep && !out.fields.contains(*src.keep)) continue;
    out.line = 1;
    if (line && text)
      if (auto m = line->first(*text)) {
        // A pattern that begins with blanks may start on the empty line above its text.
        size_t at = m->start();
        while (at < text->size() && at < m->end() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
        out.line = line_of(*text, at);
      }
    out.name = std::move(name);
    out.path = std::string(path);
    charge(run, out.name.size() + path.size());
    items.push_back(std::move(out));
  }
  // Rows are sorted by lower-cased name, and the stable sort keeps files of equal name in the
  // order they were selected. The keys carry indices, so a row is moved exactly once, after the
  // order is settled.
  if (items.size() >= 2) {
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower_text(items[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SectionItem> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
  }
  return items;
}

// From `start` to the statement's ';' (or the text's end), at most kSnippetLimit bytes: a ';'
// inside brackets (a closure's body, an array) or inside a string or comment is not its end, and
// a bracket that closes one opened before `start` is.
std::string_view statement_snippet(std::string_view text, size_t start) {
  // The scan stops at the limit even inside a string or comment, so an unclosed quote costs at
  // most kSnippetLimit bytes and the snippet then runs to the limit.
  const size_t limit = std::min(text.size(), start + kSnippetLimit);
  int depth = 0;
  size_t end = limit;
  for (size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < limit && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '#' || (c == '/' && i + 1 < limit && text[i + 1] == '/')) {
      while (i < limit && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < limit && text[i + 1] == '*') {
      // The index is left on the closing '/', because the loop's own increment then steps past it.
      // Landing one byte further would skip the first byte after the comment, which may be the ';'
      // looked for.
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos || close + 1 >= limit ? limit : close + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A bracket closing one opened before the start is left out of the snippet, while a ';' is
      // kept. From the "a" in "f(a, g(1));" the result is "a, g(1)": the inner pair returns depth
      // to 0 and the last ')' takes it to -1.
      if (--depth < 0) {
        end = i;
        break;
      }
    } else if (c == ';' && depth == 0) {
      end = i + 1;
      break;
    }
  }
  // A cut at the limit may fall inside a UTF-8 character. The end moves back while the byte at it
  // is a continuation byte (10xxxxxx), so a split character is dropped whole instead of leaving
  // half of it in the snippet.
  end = std::min(end, limit);
  while (end > start && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(start, end - start);
}

// Gives a field as a list whatever its shape: one text becomes a list of one. A missing field and
// a value of another kind both give an empty list, so a caller that must tell them apart has to
// test for the field first, as each_items does.
std::vector<std::string> field_texts(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end()) return {};
  if (auto* one = std::get_if<std::string>(&it->second)) return {*one};
  if (auto* many = std::get_if<std::vector<std::string>>(&it->second)) return *many;
  return {};
}

// The items a table makes of one match whose fields are `match`; none when the match has no
// `keys` field, and it stays one item.
std::optional<Items> each_items(RunContext& run, const EachRule& each, const ItemContext& item, const SectionItem& match) {
  // The outcomes differ for the caller: no value means the match is kept as its own item, while an
  // empty list means the table applied but no row was chosen, and the match then gives no item at
  // all.
  if (!match.fields.contains(each.keys)) return std::nullopt;
  const auto keys = field_texts(match.fields, each.keys);
  const auto except = each.except ? field_texts(match.fields, *each.except) : std::vector<std::string>();
  const auto among = [](const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  std::vector<SectionItem> out;
  for (const auto& row : each.rows) {
    run.budget->tick();
    std::string_view key;
    for (const auto& [k, v] : row.values)
      if (k == "key") key = v;
    // The loop walks the table and not the match's keys, so rows come out in table order and a key
    // listed twice in the match still gives its row once. A key in both lists is left out.
    if (!among(keys, key) || among(except, key)) continue;
    ItemContext r = item;
    r.fields = &match.fields;
    // The row's values are rendered in order with no base set, and a value is appended to the
    // named ones before the next is rendered. The match's fields become the base only afterwards,
    // for the row's field and name rules.
    r.base = nullptr;
    for (const auto& [k, tmpl] : row.values) r.named.emplace_back(k, render_name_template(run, tmpl, r));
    r.base = &match.fields;
    SectionItem made;
    if (auto f = eval_item_fields(run, each.fields, r, made.fields); !f) return Items(std::unexpected(f.error()));
    made.line = match.line;
    made.name = each.name ? std::string(trim_ws(render_name_template(run, *each.name, r))) : match.name;
    made.path = match.path;
    charge(run, made.path ? made.path->size() : 0);
    out.push_back(std::move(made));
  }
  return Items(std::move(out));
}

// A matches source's items from its scanned files, in their order: every match gives one item
// until the limit is passed or a field rule fails.
Items matches_items(RunContext& run, const MatchesSource& src, const SectionJob& job) {
  // The matches were found by scan_section, perhaps with another compiled copy of this pattern.
  // Both copies come from the same regex and flags, so the group numbers and names used in
  // templates agree.
  const Regex& re = *job.regex;
  std::vector<SectionItem> items;
  for (size_t f = 0; f < job.paths.size(); ++f) {
    const std::string_view path = job.paths[f];
    for (const auto& [m, line] : job.found[f]) {
      run.budget->tick();
      ItemContext item;
      item.path = path;
      item.name = expand(run, re, src.name, m);
      // The item's text is just the statement that begins at the match, while whole is the full
      // text the match was found in. The position is an offset into whole, and scope_values
      // compares it with the scope bounds of the same path.
      item.text = statement_snippet(m.text, m.start());
      item.whole = m.text;
      item.captures = &m;
      item.capture_regex = &re;
      item.position = m.start();
      SectionItem out;
      if (auto fields = eval_item_fields(run, src.fields, item, out.fields); !fields) return std::unexpected(fields.error());
      if (src.keep && !out.fields.contains(*src.keep)) continue;
      out.line = line;
      out.name = std::string(trim_ws(item.name));
      // A field named "name" gives the row its name once the others are known (a path under its
      // scopes); a match it gives no name is no row (a `path:` outside any router).
      if (src.fields.contains("name")) {
        // The field is taken out once it has named the row, so the name does not show up a second
        // time among the fields.
        auto it = out.fields.find("name");
        if (it == out.fields.end() || trim_ws(first_text(it->second)).empty()) continue;
        out.name = std::string(trim_ws(first_text(it->second)));
        out.fields.erase(it);
      }
      out.path = std::string(path);
      if (src.each) {
        if (auto rows = each_items(run, *src.each, item, out)) {
          if (!*rows) return std::unexpected(rows->error());
          for (auto& row : **rows) {
            items.push_back(std::move(row));
            // One item more than the limit is let through on purpose: finish_section sees the
            // surplus, cuts it and marks the result truncated. Stopping at the limit exactly would
            // make a cut list look complete.
            if (items.size() > kItemLimit) return items;
          }
          continue;
        }
      }
      charge(run, path.size());
      items.push_back(std::move(out));
      if (items.size() > kItemLimit) return items;
    }
  }
  return items;
}

Items env_items(RunContext& run, const EnvSource& src) {
  const ProjectSnapshot& snap = *run.snapshot;
  // The first listed example file present in the snapshot is used and the later ones are ignored.
  // With none present, no "missing" rows are made.
  std::optional<std::string> example;
  for (const auto& e : src.example)
    if (snap.files.find(e) != snap.files.end()) {
      example = e;
      break;
    }
  const Regex* secret = nullptr;
  if (src.secret) {
    const auto& re = run.patterns.get(*src.secret, "");
    if (!re) return std::unexpected(re.error());
    secret = &*re;
  }
  const Regex* only = nullptr;
  if (src.only) {
    const auto& re = run.patterns.get(*src.only, "");
    if (!re) return std::unexpected(re.error());
    only = &*re;
  }
  // Read as every rule reads them: a multi-line secret value gives no entries of its lines.
  auto entries_of = [&](std::string_view path) {
    std::vector<EnvEntry> out;
    if (const std::string* t = run_text(run, path)) {
      run.budget->charge(t->size());
      out = parse_env_file(*t);
    }
    // The name filter applies to the env file and the example alike, so a name it leaves out
    // cannot come back as missing.
    if (only) std::erase_if(out, [&](const EnvEntry& e) { return !only->search(e.name); });
    return out;
  };
  auto env = entries_of(src.file);
  std::vector<SectionItem> items;
  for (const auto& e : env) {
    run.budget->tick();
    SectionItem item;
    item.line = e.line;
    item.name = e.name;
    item.path = src.file;
    charge(run, e.name.size() + src.file.size() + e.value.size() + 3 * kEntryCost);
    // A package may mask more names than the default rule, never fewer.
    const bool masked = !e.value.empty() && (is_secret_name(e.name) || (secret && secret->search(e.name)));
    std::string shown = masked ? std::string(kMask) : mask_address_user_info(e.value);
    // The text read may be masked already (what rules see of .env): the mask inside tells.
    if (masked || shown.find(kMask) != std::string::npos) item.fields["secret"] = std::string("yes");
    item.fields["value"] = std::move(shown);
    item.fields["state"] = std::string(e.value.empty() ? "empty" : "set");
    items.push_back(std::move(item));
  }
  if (example) {
    // The set holds views into the names in env, so env must not change while the set is in use.
    // If the env file has A and the example has A and B, one row is added, for B, with the state
    // "missing" and no value.
    std::unordered_set<std::string_view> defined;
    for (const auto& x : env) defined.insert(x.name);
    for (const auto& e : entries_of(*example)) {
      run.budget->tick();
      if (defined.contains(e.name)) continue;
      charge(run, e.name.size() + example->size() + kEntryCost);
      SectionItem item;
      item.line = e.line;
      item.name = e.name;
      item.path = *example;
      item.fields["state"] = std::string("missing");
      items.push_back(std::move(item));
    }
  }
  return items;
}

Items json_items(RunContext& run, const JsonSource& src) {
  std::optional<std::map<std::string, std::string>> installed;
  if (src.installed) installed = run_lock_versions(run, *src.installed);
  std::vector<SectionItem> items;
  for (const auto& file : src.file) {
    run.budget->tick();
    const std::string* t = run_text(run, file);
    // A listed file that has no text or does not parse is passed over without an error, and the
    // remaining files are still read.
    if (!t) continue;
    std::string_view text = *t;
    auto doc = read_json_lenient(text);
    if (!doc) continue;
    // Line numbers by bisection over the file's line feeds, found once.
    std::vector<size_t> feeds;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) feeds.push_back(at);
    const auto line_at = [&](size_t offset) {
      return 1 + static_cast<size_t>(std::lower_bound(feeds.begin(), feeds.end(), offset) - feeds.begin());
    };
    for (const auto& entry : src.entries) {
      const bool wildcard = pointer_has_wildcard(entry.pointer);
      std::vector<JsonMatch> selections;
      if (wildcard) {
        // The search is capped by the entries the budget can still pay for, so a broad wildcard
        // stops before it fills memory. An empty result object means the cap was passed, and the
        // code relies on too_large not returning, because found is dereferenced right after.
        auto found = find_json_matches_within(*doc, &text, entry.pointer, run.budget->left() / kEntryCost,
                                              [&run] { run.budget->tick(); });
        if (!found) run.budget->too_large();
        selections = std::move(*found);
      } else {
        // Without a wildcard the pointer names an object and its members become the items; a
        // pointer that finds nothing, or a value that is no object, gives none. The size is
        // checked before the member list is built.
        const json* obj = pointer_lookup(*doc, entry.pointer);
        if (obj && obj->is_object()) {
          if (obj->size() > run.budget->left() / kEntryCost) run.budget->too_large();
          selections = object_member_matches(*obj, entry.pointer, text, run.budget);
        }
      }
      run.budget->charge(selections.size() * kEntryCost);
      for (const auto& sel : selections) {
        run.budget->tick();
        const json& v = *sel.value;
        std::string key = sel.captures.empty() ? std::string() : sel.captures.back();
        std::optional<std::string> vtext;
        if (v.is_array()) {
          auto a = json_array_texts(v);
          std::string joined;
          for (size_t i = 0; i < a.size(); ++i) {
            if (i) joined += ", ";
            joined += a[i];
          }
          vtext = std::move(joined);
        } else {
          vtext = json_value_text(v);
        }
        std::string default_name;
        // For captures "a" and "b" a wildcard entry is named "a/b" by default, while the key is
        // just the last one, "b". Joining them keeps equal keys under different parents apart.
        if (wildcard) {
          for (size_t i = 0; i < sel.captures.size(); ++i) {
            if (i) default_name += '/';
            default_name += sel.captures[i];
          }
        } else {
          default_name = key;
        }
        Fields fields;
        // A wildcard selection with empty text gets no value field, but a member of a plain object
        // gets one even when it is empty. An array is stored as a list; its texts joined by ", "
        // serve templates and the lookup below.
        if (!wildcard || (vtext && !vtext->empty())) {
          if (v.is_array())
            fields["value"] = json_array_texts(v);
          else
            fields["value"] = vtext.value_or("");
        }
        if (entry.tag) fields["tag"] = *entry.tag;
        if (installed) {
          // A lock that resolves one name to several versions says which the asked range got.
          auto it = vtext ? installed->find(key + "@" + *vtext) : installed->end();
          // For key "a" and value "^1" the entry "a@^1" is tried first and plain "a" second. A
          // value without text goes straight to the plain key.
          if (it == installed->end()) it = installed->find(key);
          if (it != installed->end()) fields["installed"] = it->second;
        }
        ItemContext item;
        item.path = file;
        item.name = default_name;
        item.named.emplace_back("key", key);
        for (size_t i = 0; i < sel.captures.size(); ++i) item.named.emplace_back(std::to_string(i + 1), sel.captures[i]);
        item.named.emplace_back("value", vtext.value_or(""));
        // The item's text is a view of this local, so it has to live until the fields and the name
        // have been evaluated.
        std::optional<std::string> item_text = vtext;
        if (item_text) item.text = *item_text;
        item.whole = text;
        item.position = sel.located ? sel.offset : 0;
        item.value = &v;
        // Computed fields are gathered apart and merged afterwards, so a rule's field replaces a
        // built-in value, tag or installed of the same name. The merged set is handed to the item
        // only then, which lets the name rule use both kinds.
        Fields computed;
        if (auto f = eval_item_fields(run, entry.fields, item, computed); !f) return std::unexpected(f.error());
        for (auto& [k, fv] : computed) fields.insert_or_assign(k, std::move(fv));
        item.fields = &fields;
        std::string name;
        if (!entry.name) {
          name = default_name;
        } else if (auto* tmpl = std::get_if<std::string>(&*entry.name)) {
          name = std::string(trim_ws(render_name_template(run, *tmpl, item)));
        } else {
          auto got = eval_field_rule(run, std::get<FieldRule>(*entry.name), item);
          if (!got) return std::unexpected(got.error());
          name = std::holds_alternative<std::monostate>(*got) ? default_name : std::string(trim_ws(first_text(*got)));
        }
        // A template or rule may give blank text; the default name then steps in.
        if (name.empty()) name = default_name;
        SectionItem out;
        if (sel.located) out.line = line_at(sel.offset);
        out.name = std::move(name);
        out.path = file;
        for (const auto& [k, fv] : fields) {
          size_t bytes = k.size();
          if (auto* one = std::get_if<std::string>(&fv)) bytes += one->size();
          else if (auto* many = std::get_if<std::vector<std::string>>(&fv))
            for (const auto& e : *many) bytes += e.size() + kEntryCost;
          charge(run, bytes);
        }
        charge(run, out.name.size() + file.size() + key.size() + sel.captures.size() * kEntryCost);
        out.fields = std::move(fields);
        items.push_back(std::move(out));
      }
    }
  }
  return items;
}

// A live setting whose condition fails becomes null. One that holds is returned without its "when"
// member, and a setting with no condition passes through unchanged.
json resolve_live(const json& live, const ConditionContext& ctx) {
  if (!live.is_object() || !live.contains("when")) return live;
  if (!eval_when_member(live, ctx)) return nullptr;
  json out = live;
  out.erase("when");
  return out;
}

}  // namespace

// Files are scanned in parts of about this much text, so that one long section spreads.
constexpr size_t kScanPartBytes = 64 << 10;

// First of three steps: begin_section, then scan_section for each part, then finish_section. Only
// a matches source gets parts here; the other sources do all their reading in finish_section. A
// bad pattern or glob marks the job done, which makes the last step keep the error instead of
// evaluating the source.
void begin_section(RunContext& run, SectionJob& job, const ConditionContext& ctx) {
  const SectionRule& rule = *job.rule;
  run.budget->tick_now();
  SectionResult& r = job.result;
  r.id = rule.id;
  r.icon = rule.icon;
  r.group = rule.group;
  r.name = rule.name;
  r.columns = rule.columns;
  r.live = resolve_live(rule.live, ctx);
  const auto* src = std::get_if<MatchesSource>(&rule.source);
  if (!src) return;
  const auto& re = run.patterns.get(src->regex, src->flags);
  if (!re) {
    r.error = re.error();
    job.done = true;
    return;
  }
  auto paths = select_snapshot_paths(*run.snapshot, src->include, src->exclude);
  if (!paths) {
    r.error = paths.error();
    job.done = true;
    return;
  }
  job.regex = &*re;
  job.paths = std::move(*paths);
  // The result slots exist before scanning starts, and parts cover separate file ranges, so parts
  // scanned side by side write to different slots and the outer list is not resized under them.
  job.found.resize(job.paths.size());
  job.texts.reserve(job.paths.size());
  size_t from = 0, bytes = 0;
  for (size_t f = 0; f < job.paths.size(); ++f) {
    const std::string* t = run_text(run, job.paths[f]);
    // A null text is stored too, to keep texts, paths and found on the same index.
    job.texts.push_back(t);
    if (t) bytes += t->size();
    // Parts are half-open ranges of whole files. Files of 40, 30 and 10 KB give [0, 2) and [2, 3):
    // the first two pass 64 KB together, and the last file closes whatever part is open.
    if (bytes >= kScanPartBytes || f + 1 == job.paths.size()) {
      job.parts.emplace_back(from, f + 1);
      from = f + 1;
      bytes = 0;
    }
  }
}

void scan_section(RunContext& run, SectionJob& job, size_t part) {
  const auto [from, to] = job.parts[part];
  // The pattern compiled by this thread: the engine's cache of states is shared by the threads
  // that use one compiled pattern, behind a lock.
  const auto& src = std::get<MatchesSource>(job.rule->source);
  const auto& own = run.patterns.get(src.regex, src.flags);
  const Regex& re = own ? *own : *job.regex;
  // A part stops past the item limit: one step after the other never reads on from there.
  size_t count = 0;
  for (size_t f = from; f < to && count <= kItemLimit; ++f) {
    run.budget->tick();
    const std::string* t = job.texts[f];
    if (!t) continue;
    const std::string_view text = *t;
    auto& found = job.found[f];
    // Matches come in order: lines are counted on from the last one.
    size_t counted = 0, line = 1;
    re.each(text, [&](const RegexMatch& m) {
      run.budget->tick();
      line += static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(counted),
                                             text.begin() + static_cast<ptrdiff_t>(m.start()), '\n'));
      counted = m.start();
      found.push_back({m, line});
      return ++count <= kItemLimit;
    });
  }
}

void finish_section(RunContext& run, SectionJob& job) {
  SectionResult& r = job.result;
  if (!job.done) {
    const SectionRule& rule = *job.rule;
    Items items = std::visit(
        [&](const auto& src) -> Items {
          using T = std::decay_t<decltype(src)>;
          if constexpr (std::is_same_v<T, FilesSource>) return files_items(run, src);
          else if constexpr (std::is_same_v<T, MatchesSource>) return matches_items(run, src, job);
          else if constexpr (std::is_same_v<T, EnvSource>) return env_items(run, src);
          else return json_items(run, src);
        },
        rule.source);
    if (items) {
      r.items = std::move(*items);
      // Repeated names are removed before the limit is applied, so duplicates do not take up
      // places in the cut list. The first item of a name stays.
      if (rule.distinct) {
        std::unordered_set<std::string> seen;
        std::erase_if(r.items, [&](const SectionItem& i) { return !seen.insert(i.name).second; });
      }
      if (r.items.size() > kItemLimit) {
        r.items.resize(kItemLimit);
        r.truncated = true;
      }
    } else {
      r.error = items.error();
    }
    job.done = true;
  }
  // The scan data is released only now because matches_items reads paths and found. Jobs may be
  // kept for their results, and this leaves them without the matches.
  job.found = {};
  job.parts = {};
  job.paths = {};
  job.texts = {};
}

// Runs the steps in order on the calling thread. The job keeps a pointer to the rule, so the rule
// must outlive the call to finish_section.
SectionResult evaluate_section(RunContext& run, const SectionRule& rule, const ConditionContext& ctx) {
  SectionJob job;
  job.rule = &rule;
  begin_section(run, job, ctx);
  for (size_t part = 0; part < job.parts.size(); ++part) scan_section(run, job, part);
  finish_section(run, job);
  return std::move(job.result);
}

}  // namespace run_parts

}  // namespace core::analysis
