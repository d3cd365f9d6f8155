// The run's lock-file versions: npm's and Composer's JSON, yarn.lock (v1 and berry) and
// pnpm-lock.yaml. The two text formats are read line by line, never as a whole YAML
// document: only the few keys that say a version are looked at.

#include "core/analysis/run_parts.h"

namespace core::analysis {

using namespace run_parts;

namespace {

// Every leading "v" goes, so "v1.2.3" gives "1.2.3" and a text of nothing but "v" gives an empty
// string. The yarn and pnpm readers skip an empty result; json_versions stores it as it is.
std::string strip_v(std::string v) {
  size_t n = v.find_first_not_of('v');
  return n == std::string::npos ? std::string() : v.substr(n);
}

// Lines come from each_line with the "\r" of a CRLF file still on them, so it is dropped here, at
// the end only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view unquote(std::string_view s) {
  s = trim(s);
  // The size test keeps a lone quote from counting as both ends of a pair. One matching pair is
  // taken off and escapes inside it are left as they are.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
  return s;
}

// Calls f with each line without its "\n". The views point into `text`, so a caller may keep them
// for as long as that text lives. A final newline gives no extra empty line.
template <typename F>
void each_line(std::string_view text, F&& f) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(at, end - at));
    at = end + 1;
  }
}

// Only spaces count: a line that starts with a tab has indent 0.
size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// "name@range" split at the "@" after a scope's.
std::pair<std::string_view, std::string_view> split_spec(std::string_view spec) {
  // Starting at 1 skips a scope's own "@": "@babel/core@^7" gives "@babel/core" and "^7". Without
  // a second "@" the range is empty.
  const size_t at = spec.find('@', 1);
  if (at == std::string_view::npos) return {spec, {}};
  return {spec.substr(0, at), spec.substr(at + 1)};
}

// Each entry's head lists the ranges it resolves ("a@^1", "a@npm:^1"); its "version" line,
// quoted in v1 and after a colon in berry, the one they got.
std::map<std::string, std::string> yarn_versions(std::string_view text) {
  std::map<std::string, std::string> out;
  // The ranges of the entry being read, as views into `text`. They are filled by a head line and
  // emptied once its version is taken.
  std::vector<std::string_view> specs;
  each_line(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    // A line at column 0 ends the entry before it, even when it is no head itself, so a later
    // "version" line can't be credited to the wrong package.
    if (line.front() != ' ') {
      specs.clear();
      line = trim(line);
      if (line.empty() || line.back() != ':') return;
      line.remove_suffix(1);
      for (size_t at = 0; at <= line.size();) {
        size_t comma = line.find(',', at);
        if (comma == std::string_view::npos) comma = line.size();
        // berry quotes the whole list, v1 each range.
        auto spec = trim(line.substr(at, comma - at));
        while (!spec.empty() && spec.front() == '"') spec.remove_prefix(1);
        while (!spec.empty() && spec.back() == '"') spec.remove_suffix(1);
        // Berry's "__metadata" block has a "version" line too, that of the lock format. With no
        // spec kept for it, that line is ignored below.
        if (!spec.empty() && spec != "__metadata") specs.push_back(spec);
        at = comma + 1;
      }
      return;
    }
    // An entry's own keys sit at exactly two spaces. Deeper lines are its dependencies, where a
    // package may itself be called "version".
    if (specs.empty() || indent_of(line) != 2) return;
    auto rest = trim(line);
    if (!rest.starts_with("version")) return;
    rest.remove_prefix(7);
    // The word must end here, so a key that only begins with "version" is not taken for it.
    if (rest.empty() || (rest.front() != ' ' && rest.front() != ':')) return;
    if (rest.front() == ':') rest.remove_prefix(1);
    const std::string version = strip_v(std::string(unquote(rest)));
    if (version.empty()) return;
    for (auto spec : specs) {
      auto [name, range] = split_spec(spec);
      if (name.empty()) continue;
      // emplace keeps the first value, so the bare name gets the version of its first entry in the
      // file. With "a@^3" at 3.1.0 before "a@^4" at 4.2.0, "a" gives 3.1.0 and each range still
      // gives its own.
      out.emplace(std::string(name), version);
      out.emplace(std::string(spec), version);
      // Berry's "a@npm:^1" is also stored as "a@^1", so a range written without the protocol finds
      // it.
      if (range.starts_with("npm:")) out.emplace(std::string(name) + "@" + std::string(range.substr(4)), version);
    }
    specs.clear();
  });
  return out;
}

// The importer's dependencies: under "importers: <path>:" (lockfile 6 with workspaces, 9) or,
// for the root ("."), at the top (5, 6); a version's peer suffix ("(react@18.2.0)", 5's "_react@18.2.0") dropped.
std::map<std::string, std::string> pnpm_versions(std::string_view text, std::string_view importer) {
  std::map<std::string, std::string> out;
  std::vector<std::pair<size_t, std::string>> path;  // the open keys and their indents
  std::map<std::string, std::string> specifiers;     // name to its range, while its entry is open
  // Stores a version under the bare name and, when the entry's specifier is known, under
  // "name@range". Linked and file dependencies carry a path instead of a version and are left out.
  // The first record of a name stays.
  auto record = [&](const std::string& name, std::string_view value) {
    value = unquote(value);
    if (value.empty() || value.starts_with("link:") || value.starts_with("file:")) return;
    const size_t cut = value.find_first_of("(_");
    const std::string version = strip_v(std::string(trim(value.substr(0, cut))));
    if (version.empty()) return;
    out.emplace(name, version);
    if (auto s = specifiers.find(name); s != specifiers.end()) out.emplace(name + "@" + s->second, version);
  };
  each_line(text, [&](std::string_view line) {
    const size_t indent = indent_of(line);
    auto body = trim(line);
    // Blank lines, comments and list items return before the pop below, so their indent can't
    // close an open key.
    if (body.empty() || body.front() == '#' || body.front() == '-') return;
    while (!path.empty() && path.back().first >= indent) path.pop_back();
    // A key ends at the first ": " (or a final ":") outside quotes.
    size_t colon = std::string_view::npos;
    char quote = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ':' && (i + 1 == body.size() || body[i + 1] == ' ')) {
        // A colon without a space after it belongs to the text, as in "link:../shared".
        colon = i;
        break;
      }
    }
    if (colon == std::string_view::npos) return;
    const std::string key(unquote(body.substr(0, colon)));
    const auto value = trim(body.substr(colon + 1));
    // Where the key sits, from the root importer's dependency lists.
    size_t base = 0;
    if (!path.empty() && path[0].second == "importers") {
      // Keys inside other importers are dropped unopened. The importer's own line has only
      // "importers" above it, so it passes this test and is opened further down.
      if (path.size() >= 2 && path[1].second != importer) return;
      base = 2;
    }
    const size_t depth = path.size();
    // Lists at the top level belong to the root importer only. `depth > base` must be tested
    // before `path[base]` is read.
    const bool in_list = (base > 0 || importer == ".") && depth > base && (path[base].second == "dependencies" || path[base].second == "devDependencies" ||
                                          path[base].second == "optionalDependencies");
    if (in_list && depth == base + 1) {
      if (!value.empty())
        record(key, value);  // 5: "name: version"
      else
        specifiers.erase(key);
    } else if (in_list && depth == base + 2) {
      // The specifier has to be stored before the "version" line, which looks it up: "^18.2.0"
      // then "18.2.0" gives both "react" and "react@^18.2.0". The erase above stops a range from
      // an earlier list being reused for the same name.
      if (key == "specifier") specifiers[path[base + 1].second] = std::string(unquote(value));
      if (key == "version") record(path[base + 1].second, value);
    }
    // Only a key without a value can have children. The deepest path needed has four keys
    // (importers, path, list, name), so the limit of eight loses nothing.
    if (value.empty() && path.size() < 8) path.emplace_back(indent, key);
  });
  return out;
}

// A member's own copies ("apps/web/node_modules/x") before the hoisted ones.
std::map<std::string, std::string> json_versions(std::string_view text, const LockAt& lock, std::string_view member) {
  std::map<std::string, std::string> out;
  // Parsing without exceptions: malformed JSON gives a discarded document, and so an empty map.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return out;
  for (const auto& p : lock.lists) {
    const json* sel = pointer_lookup(doc, p);
    if (!sel) continue;
    if (sel->is_array()) {
      for (const auto& e : *sel) {
        if (!e.is_object() || e.empty()) continue;
        auto n = e.find("name");
        auto v = e.find("version");
        // Composer's form, a list of objects with name and version. A name found again, here or in
        // a later list, takes the later version.
        if (n != e.end() && n->is_string() && v != e.end() && v->is_string())
          out.insert_or_assign(n->get<std::string>(), strip_v(v->get<std::string>()));
      }
    } else if (sel->is_object()) {
      for (auto it = sel->begin(); it != sel->end(); ++it) {
        std::string name = it.key();
        // 14 is the length of "/node_modules/". For member "apps/web", "apps/web/node_modules/x"
        // becomes "node_modules/x" here and "x" on the next step.
        if (!member.empty() && name.size() > member.size() + 14 && name.starts_with(member) &&
            std::string_view(name).substr(member.size()).starts_with("/node_modules/"))
          name.erase(0, member.size() + 1);
        if (name.size() >= 13 && name.starts_with("node_modules/")) name.erase(0, 13);
        // What still holds "/node_modules/" is a copy nested in another package or another
        // member's own, which must not stand for the top one. The empty name is the root project's
        // entry.
        if (name.empty() || name.find("/node_modules/") != std::string::npos) continue;
        const json& v = it.value();
        if (!v.is_object()) continue;
        auto ver = v.find("version");
        if (ver == v.end() || !ver->is_string()) continue;
        std::string version = strip_v(ver->get<std::string>());
        // A hoisted copy never replaces an entry, while a member's own does, so the member's wins
        // in whichever order the keys come.
        if (it.key().starts_with("node_modules/"))
          out.emplace(std::move(name), std::move(version));
        else
          out.insert_or_assign(std::move(name), std::move(version));
      }
    }
  }
  return out;
}

bool named(std::string_view file, std::string_view name) {
  // The name must be the whole last part of the path: "apps/yarn.lock" is "yarn.lock",
  // "my-yarn.lock" is not.
  return file == name || (file.size() > name.size() && file.ends_with(name) && file[file.size() - name.size() - 1] == '/');
}

// The items of a top-level key's list in YAML, block ("key:" then "- item" lines) or flow
// ("key: [a, 'b']"); comments dropped, quotes taken off.
std::vector<std::string> yaml_top_list(std::string_view text, std::string_view key) {
  std::vector<std::string> items;
  bool in = false;
  const auto item = [&](std::string_view v) {
    // A "#" starts a comment only after a space, so "a#b" stays whole.
    if (auto hash = v.find(" #"); hash != std::string_view::npos) v = v.substr(0, hash);
    v = unquote(v);
    if (!v.empty()) items.emplace_back(v);
  };
  each_line(text, [&](std::string_view line) {
    const std::string_view body = trim(line);
    if (body.empty() || body.starts_with('#')) return;
    // YAML allows a block list's dashes at the same column as its key, so a "-" at column 0
    // doesn't end the list; any other key there does.
    if (indent_of(line) == 0 && !body.starts_with('-')) {
      in = false;
      if (!body.starts_with(key) || body.size() <= key.size() || body[key.size()] != ':') return;
      std::string_view rest = trim(body.substr(key.size() + 1));
      if (rest.starts_with('[')) {
        rest.remove_prefix(1);
        if (auto close = rest.rfind(']'); close != std::string_view::npos) rest = rest.substr(0, close);
        for (size_t at = 0; at <= rest.size();) {
          size_t comma = rest.find(',', at);
          if (comma == std::string_view::npos) comma = rest.size();
          item(rest.substr(at, comma - at));
          at = comma + 1;
        }
      } else {
        in = rest.empty();
      }
      return;
    }
    if (in && body.starts_with('-')) item(body.substr(1));
  });
  return items;
}

}  // namespace

// True when `member` matches at least one listed glob and no "!" glob, whatever their order in the
// list. A marker that can't be parsed, or a glob set that doesn't compile, gives false.
bool workspace_holds(const WorkspaceRule& rule, std::string_view file, std::string_view marker, std::string_view member) {
  if (member.empty()) return false;
  std::vector<std::string> listed;
  if (file.ends_with(".yaml") || file.ends_with(".yml")) {
    // The YAML reader knows top-level keys only, so just pointers of one part are used:
    // "/packages" is read as "packages", "/a/b" is passed over.
    for (const auto& p : rule.pointers)
      if (p.size() > 1 && p.find('/', 1) == std::string::npos) {
        auto items = yaml_top_list(marker, std::string_view(p).substr(1));
        listed.insert(listed.end(), items.begin(), items.end());
      }
  } else {
    json doc = json::parse(marker.begin(), marker.end(), nullptr, false);
    if (doc.is_discarded()) return false;
    for (const auto& p : rule.pointers)
      if (const json* list = pointer_lookup(doc, p); list && list->is_array())
        for (const auto& g : *list)
          if (g.is_string()) listed.push_back(g.get<std::string>());
  }
  std::vector<std::string> in, out;
  for (std::string glob : listed) {
    const bool leave = glob.starts_with('!');
    if (leave) glob.erase(0, 1);
    if (pattern_leaves_root(glob)) continue;
    while (glob.starts_with("./")) glob.erase(0, 2);
    while (glob.ends_with('/')) glob.pop_back();
    if (!glob.empty()) (leave ? out : in).push_back(std::move(glob));
  }
  // Exclusions alone hold nobody.
  if (in.empty()) return false;
  auto set = compile_glob_patterns(in);
  if (!set || !glob_set_matches(*set, member)) return false;
  if (out.empty()) return true;
  auto left = compile_glob_patterns(out);
  return left && !glob_set_matches(*left, member);
}

// Reads the snapshot's own texts, where run_lock_versions goes through run_text. The first file
// that has text decides, even if no version is found in it.
std::map<std::string, std::string> read_lock_versions(const ProjectSnapshot& snapshot, const LockAt& lock) {
  for (const auto& file : lock.file)
    if (const auto* t = snapshot_text(snapshot, file); t && *t)
      return lock_versions(&**t, file, lock, snapshot.workspace_member);
  return {};
}

namespace run_parts {

std::map<std::string, std::string> lock_versions(const std::string* text, std::string_view file, const LockAt& lock,
                                                 std::string_view member) {
  if (!text) return {};
  // The workspace root's lock holds every member: this one's part is read.
  if (!file.starts_with(kWorkspacePrefix)) member = {};
  // Yarn's entries aren't split by member, so `member` plays no part here.
  if (named(file, "yarn.lock")) return yarn_versions(*text);
  if (named(file, "pnpm-lock.yaml")) return pnpm_versions(*text, member.empty() ? "." : member);
  return json_versions(*text, lock, member);
}

std::map<std::string, std::string> run_lock_versions(RunContext& run, const LockAt& lock) {
  for (const auto& file : lock.file)
    if (const std::string* t = run_text(run, file)) return lock_versions(t, file, lock, run.snapshot->workspace_member);
  return {};
}

}  // namespace run_parts

}  // namespace core::analysis
