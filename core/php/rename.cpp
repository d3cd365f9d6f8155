#include "core/php/rename.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/php/lexer.h"
#include "core/rename/lines.h"
#include "core/search/find.h"
#include "core/search/regex.h"
#include "core/strings.h"

namespace core::php {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool starts_caseless(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_caseless_eq(s.substr(0, prefix.size()), prefix);
}

std::string_view short_name(std::string_view s) {
  const size_t b = s.rfind('\\');
  return b == std::string_view::npos ? s : s.substr(b + 1);
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto step = base::decode_utf8({reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i});
    if (step.length == 0) break;
    if (!step.valid()) {
      out.append(s.substr(i, step.length));
    } else {
      for (char32_t c : lower_full(step.code_point)) base::append_utf8(out, c);
    }
    i += step.length;
  }
  return out;
}

bool contains_caseless(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return ascii_caseless_eq(s, name); });
}

std::string strip_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<search::Regex> word_regex(const std::vector<std::string>& names) {
  std::string alt;
  for (const auto& n : names) {
    if (!alt.empty()) alt += '|';
    alt += search::escape_regex(n);
  }
  auto re = search::Regex::compile("\\b(?:" + alt + ")\\b", {.caseless = true});
  if (!re) return std::nullopt;
  return std::move(*re);
}

bool text_matches(const search::Regex& re, std::string_view text) {
  search::Regex::Scratch scratch;
  return re.find(text, 0, scratch).has_value();
}

const std::shared_ptr<const Conventions>& empty_conventions() {
  static const auto empty = std::make_shared<const Conventions>();
  return empty;
}

bool class_declares(const PhpClass& c, PhpMemberKind kind, std::string_view name) {
  return find_php_symbol(c.members, kind, name) != nullptr;
}

}  // namespace

std::string_view hit_certainty_word(HitCertainty c) {
  switch (c) {
    case HitCertainty::Certain: return "certain";
    case HitCertainty::Probable: return "probable";
    default: return "maybe";
  }
}

std::string_view hit_form_word(HitForm f) {
  switch (f) {
    case HitForm::Name: return "name";
    case HitForm::Kebab: return "kebab";
    default: return "lower";
  }
}

std::string_view member_kind_word(PhpMemberKind k) {
  switch (k) {
    case PhpMemberKind::Method: return "method";
    case PhpMemberKind::Property: return "property";
    default: return "constant";
  }
}

std::string_view role_place_word(PhpRole r) {
  switch (r) {
    case PhpRole::Declaration: return "declaration";
    case PhpRole::Import: return "import";
    case PhpRole::Zova: return "zova";
    case PhpRole::TypeHint: return "type";
    case PhpRole::DocType: return "docblock";
    case PhpRole::StringName: return "string";
    case PhpRole::StringCallable: return "callable";
    case PhpRole::ConventionString: return "route";
    default: return "component";
  }
}

// ---- files of the search ----

bool path_inside_root(const RenameContext& ctx, std::string_view path, std::string_view folder) {
  const std::string stripped = strip_trailing_separators(ctx.source.normalize_path(folder));
  if (path.size() <= stripped.size() || !path.starts_with(stripped)) return false;
  const char after = path[stripped.size()];
  return after == '/' || after == '\\';
}

std::shared_ptr<const Conventions> conventions_for_file(const RenameContext& ctx, std::string_view path) {
  const std::string norm = ctx.source.normalize_path(path);
  const std::pair<std::string, std::shared_ptr<const Conventions>>* best = nullptr;
  for (const auto& entry : ctx.query.conventions_by_folder) {
    if (!path_inside_root(ctx, norm, entry.first)) continue;
    if (!best || entry.first.size() >= best->first.size()) best = &entry;
  }
  if (!best || !best->second) return empty_conventions();
  return best->second;
}

namespace {

// A file's model as the search keeps it; null when the model meets a fault of its own (the
// file then counts as unreadable for this search).
ModeledFilePtr build_modeled_file(const std::string& path, std::string text, std::shared_ptr<const Conventions> conventions) {
  auto file = std::make_shared<ModeledFile>();
  file->path = path;
  file->source = std::move(text);
  file->conventions = conventions;
  try {
    file->model = model_php_source(path, file->source, std::move(conventions));
  } catch (const PhpModelError&) {
    return nullptr;
  }
  // The walk's own tables are not read again: a search keeps every model it builds.
  auto& m = file->model;
  std::vector<uint64_t>().swap(m.zova_tokens);
  std::vector<std::optional<uint64_t>>().swap(m.doc_before);
  std::vector<uint64_t>().swap(m.bracket_match);
  std::vector<PhpBlock>().swap(m.blocks);
  std::vector<PhpArrowBody>().swap(m.arrow_bodies);
  std::vector<PhpCallContext>().swap(m.call_contexts);
  std::vector<PhpRouteGroup>().swap(m.route_groups);
  m.variable_types.clear();
  m.caches.reset();
  // Of the tokens only the comments are looked at again (the comment rule).
  std::erase_if(m.tokens, [](const PhpToken& t) { return t.kind != PhpTokenKind::Comment && t.kind != PhpTokenKind::DocComment; });
  m.tokens.shrink_to_fit();
  file->line_starts = line_start_offsets(file->source);
  return file;
}

std::optional<std::string> text_of(RenameContext& ctx, const std::string& norm, const std::string& path) {
  if (auto it = ctx.open_texts.find(norm); it != ctx.open_texts.end()) return it->second.second;
  return ctx.source.read_text(path);
}

}  // namespace

ModeledFilePtr model_php_file(RenameContext& ctx, const std::string& path) {
  const std::string norm = ctx.source.normalize_path(path);
  if (auto it = ctx.model_cache.find(norm); it != ctx.model_cache.end()) return it->second;
  auto text = text_of(ctx, norm, path);
  auto conventions = conventions_for_file(ctx, path);
  ModeledFilePtr file = text ? build_modeled_file(path, std::move(*text), std::move(conventions)) : nullptr;
  ctx.model_cache[norm] = file;
  return file;
}

void prefetch_models(RenameContext& ctx, const std::vector<std::string>& paths) {
  struct Job {
    std::string norm;
    const std::string* path;
    std::string text;
    std::shared_ptr<const Conventions> conventions;
    ModeledFilePtr out;
  };
  std::vector<Job> jobs;
  std::unordered_set<std::string> queued;
  for (const auto& p : paths) {
    std::string norm = ctx.source.normalize_path(p);
    if (ctx.model_cache.count(norm) || !queued.insert(norm).second) continue;
    auto text = text_of(ctx, norm, p);
    if (!text) {
      ctx.model_cache[norm] = nullptr;
      continue;
    }
    jobs.push_back({std::move(norm), &p, std::move(*text), conventions_for_file(ctx, p), nullptr});
  }
  // The models are pure functions of their texts: they are built side by side and entered in
  // list order, so the search sees exactly what one model after the other would give.
  const unsigned hw = std::thread::hardware_concurrency();
  const size_t workers = std::min<size_t>(jobs.size(), hw == 0 ? 4 : std::min(hw, 16u));
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto work = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
        jobs[i].out = build_modeled_file(*jobs[i].path, std::move(jobs[i].text), jobs[i].conventions);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  }
  if (failure) std::rethrow_exception(failure);
  for (auto& j : jobs) ctx.model_cache[j.norm] = std::move(j.out);
}

std::vector<std::string> files_mentioning(RenameContext& ctx, const std::vector<std::string>& in) {
  std::vector<std::string> names;
  for (const auto& n : in)
    if (!n.empty()) names.push_back(n);
  if (names.empty()) return {};
  std::string key;
  for (const auto& n : names) {
    if (!key.empty()) key += '|';
    key += ascii_lower(n);
  }
  if (auto it = ctx.word_search_cache.find(key); it != ctx.word_search_cache.end()) return it->second;
  auto re = word_regex(names);
  if (!re) return {};
  std::vector<std::string> out;
  for (auto& p : ctx.source.files_containing(names))
    if (!ctx.open_texts.count(ctx.source.normalize_path(p))) out.push_back(std::move(p));
  std::vector<std::pair<std::string, const std::string*>> open;
  for (const auto& [norm, entry] : ctx.open_texts) open.push_back({norm, &entry.first});
  std::sort(open.begin(), open.end());
  for (const auto& [norm, given] : open) {
    bool inside = norm == ctx.query_key;
    for (const auto& root : ctx.source.roots())
      if (!inside && path_inside_root(ctx, norm, root)) inside = true;
    if (inside && text_matches(*re, ctx.open_texts[norm].second)) out.push_back(*given);
  }
  const bool has_query = std::any_of(out.begin(), out.end(), [&](const std::string& p) {
    return ctx.source.normalize_path(p) == ctx.query_key;
  });
  if (!has_query) {
    if (auto m = model_php_file(ctx, ctx.query.path); m && text_matches(*re, m->source)) out.push_back(ctx.query.path);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  ctx.word_search_cache[key] = out;
  return out;
}

// ---- PSR-4 and class lookup ----

std::vector<Psr4Mapping> read_psr4_map(RenameContext& ctx, const std::string& folder) {
  auto text = ctx.source.read_text(ctx.source.join_path(folder, "composer.json"));
  if (!text) return {};
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return {};
  std::vector<Psr4Mapping> out;
  for (const char* pointer : {"/autoload/psr-4", "/autoload-dev/psr-4"}) {
    const nlohmann::json::json_pointer ptr(pointer);
    if (!doc.contains(ptr)) continue;
    const auto& obj = doc.at(ptr);
    if (!obj.is_object()) continue;
    for (const auto& [key, value] : obj.items()) {
      std::vector<std::string> folders;
      if (value.is_string()) folders.push_back(value.get<std::string>());
      else if (value.is_array())
        for (const auto& e : value)
          if (e.is_string()) folders.push_back(e.get<std::string>());
      std::string_view prefix = key;
      while (!prefix.empty() && prefix.front() == '\\') prefix.remove_prefix(1);
      for (auto& d : folders) {
        std::string_view rest = d;
        while (rest.starts_with("./")) rest.remove_prefix(2);
        while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
        const std::string mapped = rest.empty() || rest == "." ? folder : ctx.source.join_path(folder, rest);
        out.push_back({std::string(prefix), mapped});
      }
    }
  }
  return out;
}

namespace {

std::string psr4_relative(std::string_view name, size_t prefix_len) {
  std::string rest(name.substr(prefix_len));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return rest + ".php";
}

std::optional<size_t> matching_class(const ModeledFile& file, std::string_view name) {
  for (size_t i = 0; i < file.model.classes.size(); ++i) {
    const auto& c = file.model.classes[i];
    if (!c.anonymous && ascii_caseless_eq(c.name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<ModeledFilePtr, size_t>> find_class_declaration(RenameContext& ctx, const std::string& name) {
  const std::string key = ascii_lower(name);
  if (auto it = ctx.class_lookup_cache.find(key); it != ctx.class_lookup_cache.end()) return it->second;
  std::optional<std::pair<ModeledFilePtr, size_t>> found;
  for (const auto& [_, file] : ctx.model_cache) {
    if (!file) continue;
    if (auto i = matching_class(*file, name)) {
      found = {{file, *i}};
      break;
    }
  }
  if (!found) {
    std::vector<std::string> candidates;
    const std::vector<std::string> roots(ctx.source.roots().begin(), ctx.source.roots().end());
    for (const auto& root : roots)
      for (const auto& m : read_psr4_map(ctx, root))
        if (m.prefix.size() < name.size() && starts_caseless(name, m.prefix))
          candidates.push_back(ctx.source.join_path(m.folder, psr4_relative(name, m.prefix.size())));
    for (const auto& path : candidates) {
      auto file = model_php_file(ctx, path);
      if (!file) continue;
      if (auto i = matching_class(*file, name)) {
        found = {{file, *i}};
        break;
      }
    }
  }
  if (!found) {
    for (const auto& path : files_mentioning(ctx, {std::string(short_name(name))})) {
      auto file = model_php_file(ctx, path);
      if (!file) continue;
      if (auto i = matching_class(*file, name)) {
        found = {{file, *i}};
        break;
      }
    }
  }
  ctx.class_lookup_cache[key] = found;
  return found;
}

std::optional<FileRename> propose_file_rename(RenameContext& ctx, const std::string& fqn, const std::string& s) {
  const auto decl = find_class_declaration(ctx, fqn);
  if (!decl) return std::nullopt;
  const std::string& p = decl->first->path;
  const auto dir = ctx.source.parent_path(p);
  if (!dir) return std::nullopt;
  std::string_view name = std::string_view(p).substr(std::min(dir->size(), p.size()));
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  const std::string lname = ascii_lower(name);
  if (!lname.ends_with(".php") || lname.ends_with(".blade.php")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 4);
  if (!ascii_caseless_eq(stem, s)) return std::nullopt;
  std::vector<std::string> folders(ctx.source.roots().begin(), ctx.source.roots().end());
  if (auto up = ctx.source.find_upwards(*dir, "composer.json")) folders.push_back(*up);
  const FileRename proposal{p, *dir, std::string(name), ".php"};
  const std::string own = ctx.source.normalize_path(p);
  bool covered = false;
  for (const auto& folder : folders)
    for (const auto& m : read_psr4_map(ctx, folder)) {
      if (m.prefix.size() >= fqn.size() || !starts_caseless(fqn, m.prefix)) continue;
      covered = true;
      const std::string expected = ctx.source.join_path(m.folder, psr4_relative(fqn, m.prefix.size()));
      if (ctx.source.normalize_path(expected) == own) return proposal;
    }
  if (covered || stem != s) return std::nullopt;
  return proposal;
}

// ---- hierarchy ----

std::vector<std::string> class_ancestors(RenameContext& ctx, const std::string& c) {
  std::vector<std::string> stack{c}, result;
  while (!stack.empty()) {
    const std::string x = std::move(stack.back());
    stack.pop_back();
    const auto decl = find_class_declaration(ctx, x);
    if (!decl) continue;
    const auto supertypes = decl->first->model.classes[decl->second].supertypes;
    for (const auto& s : supertypes) {
      if (ascii_caseless_eq(s, c) || contains_caseless(result, s) || result.size() >= 64) continue;
      result.push_back(s);
      stack.push_back(s);
    }
  }
  return result;
}

namespace {

const std::vector<std::string>& direct_subtypes(RenameContext& ctx, const std::string& x) {
  const std::string key = ascii_lower(x);
  if (auto it = ctx.descendants_cache.find(key); it != ctx.descendants_cache.end()) return it->second;
  std::vector<std::string> list;
  const auto paths = files_mentioning(ctx, {std::string(short_name(x))});
  prefetch_models(ctx, paths);
  for (const auto& path : paths) {
    auto file = model_php_file(ctx, path);
    if (!file) continue;
    for (const auto& cls : file->model.classes) {
      if (cls.anonymous || !contains_caseless(cls.supertypes, x) || contains_caseless(list, cls.name)) continue;
      list.push_back(cls.name);
    }
  }
  return ctx.descendants_cache[key] = std::move(list);
}

}  // namespace

std::vector<std::string> class_descendants(RenameContext& ctx, const std::string& root) {
  std::vector<std::string> stack{root}, visited;
  while (!stack.empty()) {
    const std::string x = std::move(stack.back());
    stack.pop_back();
    const auto subs = direct_subtypes(ctx, x);
    for (const auto& y : subs) {
      if (ascii_caseless_eq(y, root) || contains_caseless(visited, y) || visited.size() >= 500) continue;
      visited.push_back(y);
      stack.push_back(y);
    }
  }
  return visited;
}

std::vector<std::string> member_family(RenameContext& ctx, const std::string& c, PhpMemberKind k, const std::string& n) {
  if (auto d = find_class_declaration(ctx, c)) {
    const auto* m = find_php_symbol(d->first->model.classes[d->second].members, k, n);
    if (m && m->is_private) return {c};
  }
  std::vector<std::string> family{c};
  for (const auto& a : class_ancestors(ctx, c)) {
    const auto d = find_class_declaration(ctx, a);
    if (!d) continue;
    const auto& cls = d->first->model.classes[d->second];
    const auto* m = find_php_symbol(cls.members, k, n);
    if (m && !m->is_private) family.push_back(cls.name);
  }
  std::vector<std::string> answer = family;
  for (const auto& e : family)
    for (const auto& name : class_descendants(ctx, e))
      if (!contains_caseless(answer, name)) answer.push_back(name);
  return answer;
}

bool descends_from_relation_base(RenameContext& ctx, const std::string& cls) {
  const auto& conv = ctx.file_conventions ? ctx.file_conventions : empty_conventions();
  if (!conv->relations || conv->relations->ancestors.empty()) return false;
  for (const auto& a : class_ancestors(ctx, cls)) {
    const std::string la = ascii_lower(a);
    for (const auto& suffix : conv->relations->ancestors)
      if (la.ends_with(suffix)) return true;
  }
  return false;
}

// ---- workspace scan ----

namespace {

struct ScanHit {
  ModeledFilePtr file;
  uint64_t start = 0;
  uint64_t end = 0;
  HitCertainty certainty = HitCertainty::Certain;
  HitForm form = HitForm::Name;
  std::string_view place;
};

std::vector<ModeledFilePtr> models_mentioning(RenameContext& ctx, const ModeledFilePtr& query,
                                              const std::vector<std::string>& names) {
  std::vector<ModeledFilePtr> out{query};
  const auto paths = files_mentioning(ctx, names);
  prefetch_models(ctx, paths);
  for (const auto& path : paths) {
    if (ctx.source.normalize_path(path) == ctx.query_key) continue;
    if (auto m = model_php_file(ctx, path)) out.push_back(std::move(m));
  }
  return out;
}

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void comment_hits(const ModeledFilePtr& file, std::string_view s, const std::unordered_set<uint64_t>& starts,
                  std::vector<ScanHit>& hits) {
  if (s.empty()) return;
  const std::string_view src = file->source;
  for (const auto& t : file->model.tokens) {
    if (t.kind != PhpTokenKind::Comment && t.kind != PhpTokenKind::DocComment) continue;
    const std::string_view text = src.substr(t.start, t.end - t.start);
    size_t from = 0;
    while (from <= text.size()) {
      const size_t at = text.find(s, from);
      if (at == std::string_view::npos) break;
      const size_t end = at + s.size();
      from = end;
      bool before = at == 0;
      if (!before) {
        const auto b = static_cast<unsigned char>(text[at - 1]);
        before = b < 0x80 && !is_word_byte(b) && b != '$' && b != '-' && b != '.' && b != '/';
      }
      bool after = end == text.size();
      if (!after) {
        const auto a = static_cast<unsigned char>(text[end]);
        if (a < 0x80 && !is_word_byte(a) && a != '-' && a != '.') after = true;
        else if (a == '-' || a == '.')
          after = end + 1 == text.size() ||
                  (static_cast<unsigned char>(text[end + 1]) < 0x80 && !is_word_byte(static_cast<unsigned char>(text[end + 1])));
      }
      if (!before || !after) continue;
      const uint64_t abs = t.start + at;
      if (starts.count(abs)) continue;
      hits.push_back({file, abs, abs + s.size(), HitCertainty::Maybe, HitForm::Name, "comment"});
    }
  }
}

bool hint_matches(std::string_view hint, const std::vector<std::string>& short_lower) {
  const std::string h = ascii_lower(hint);
  for (const auto& s : short_lower) {
    if (s.empty()) continue;
    if (h == s || h == s + "s" || (h.size() > s.size() && h.ends_with(s))) return true;
    if (s.back() == 'y' && h == s.substr(0, s.size() - 1) + "ies") return true;
  }
  return false;
}

std::string_view occurrence_text(const ModeledFile& f, const PhpOccurrence& o) {
  return std::string_view(f.source).substr(o.start, o.end - o.start);
}

void scan_class(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target, std::vector<ScanHit>& hits,
                RenameOutcome& out) {
  const std::string& f = target.name;
  const std::string s(short_name(f));
  const std::string s_lower = unicode_lower(s);
  const std::string kebab = to_kebab_case(s);
  std::vector<std::string> words{s};
  const auto& qconv = query->conventions ? query->conventions : empty_conventions();
  const std::string lf = ascii_lower(f);
  for (const auto& comp : qconv->components) {
    bool added = false;
    for (const auto& ns : comp.namespaces)
      if (!ns.empty() && lf.starts_with(ascii_lower(ns) + "\\")) added = true;
    if (added) {
      words.push_back(kebab);
      break;
    }
  }
  for (const auto& file : models_mentioning(ctx, query, words)) {
    std::unordered_set<uint64_t> starts;
    for (const auto& o : file->model.occurrences) starts.insert(o.start);
    const auto& conv = file->conventions ? file->conventions : empty_conventions();
    const bool property_calls =
        std::any_of(conv->class_calls.begin(), conv->class_calls.end(), [](const ClassCall& c) { return c.property; });
    for (const auto& o : file->model.occurrences) {
      const std::string_view t = occurrence_text(*file, o);
      HitForm form = t == s ? HitForm::Name : (t == s_lower ? HitForm::Lower : HitForm::Name);
      std::optional<HitCertainty> c;
      const auto& tg = o.target;
      switch (tg.kind) {
        case PhpTarget::Kind::ClassDecl:
          if (ascii_caseless_eq(tg.name, f)) c = HitCertainty::Certain;
          break;
        case PhpTarget::Kind::ClassRef:
          if (ascii_caseless_eq(t, s)) {
            if (ascii_caseless_eq(tg.name, f)) c = HitCertainty::Certain;
            else if (tg.flag) c = HitCertainty::Maybe;
          }
          break;
        case PhpTarget::Kind::ClassString:
          if (ascii_caseless_eq(t, s)) {
            if (ascii_caseless_eq(tg.name, f)) c = tg.flag ? HitCertainty::Certain : HitCertainty::Probable;
            else c = HitCertainty::Maybe;
          }
          break;
        case PhpTarget::Kind::Member:
          if (property_calls && o.member_kind == PhpMemberKind::Property && ascii_caseless_eq(tg.name, s) &&
              (tg.receiver.kind == PhpReceiver::Kind::Instance ||
               (tg.receiver.kind == PhpReceiver::Kind::Unknown && tg.receiver.text)) &&
              o.start >= 7 && std::string_view(file->source).substr(o.start - 7, 7) == "$this->")
            c = HitCertainty::Probable;
          break;
        case PhpTarget::Kind::Component:
          if (ascii_caseless_eq(t, kebab)) {
            const auto candidates = component_class_candidates(conv->components, tg.name);
            if (contains_caseless(candidates, f)) {
              c = HitCertainty::Certain;
              form = HitForm::Kebab;
            }
          }
          break;
        default: break;
      }
      if (c) hits.push_back({file, o.start, o.end, *c, form, role_place_word(o.role)});
    }
    comment_hits(file, s, starts, hits);
  }
  out.file_rename = propose_file_rename(ctx, f, s);
}

void scan_member(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target, std::vector<ScanHit>& hits,
                 RenameOutcome& out) {
  const auto k = target.member_kind;
  const std::string& n = target.name;
  const auto family = member_family(ctx, target.class_name, k, n);
  std::vector<std::string> shorts;
  for (const auto& f : family) shorts.push_back(ascii_lower(short_name(f)));
  const auto name_eq = [&](std::string_view x) { return k == PhpMemberKind::Method ? ascii_caseless_eq(x, n) : x == n; };
  const auto files = models_mentioning(ctx, query, {n});
  bool declared = false, other = false, has_property = false;
  for (const auto& file : files)
    for (const auto& cls : file->model.classes) {
      const bool in_family = contains_caseless(family, cls.name);
      const bool declares = class_declares(cls, k, n);
      if (declares && in_family) declared = true;
      if (declares && !in_family && !cls.anonymous) other = true;
      if (in_family && std::any_of(cls.members.begin(), cls.members.end(), [&](const PhpMember& m) {
            return m.kind == PhpMemberKind::Property && m.name == n;
          }))
        has_property = true;
    }
  if (!declared) out.warnings.push_back("noDeclaration");
  bool relation_method = false;
  if (k == PhpMemberKind::Method && !has_property)
    for (const auto& c : family)
      if (descends_from_relation_base(ctx, c)) {
        relation_method = true;
        break;
      }
  // "$this" inside a trait that a family class uses is that class: the model names the trait.
  std::vector<std::string> used_traits;
  for (const auto& c : family)
    if (auto d = find_class_declaration(ctx, c))
      for (const auto& s : std::vector<std::string>(d->first->model.classes[d->second].supertypes))
        if (auto t = find_class_declaration(ctx, s);
            t && t->first->model.classes[t->second].kind == PhpClassKind::Trait && !contains_caseless(used_traits, s))
          used_traits.push_back(s);
  for (const auto& file : files) {
    std::vector<uint64_t> promoted;
    if (k == PhpMemberKind::Property)
      for (const auto& cls : file->model.classes)
        if (contains_caseless(family, cls.name))
          for (const auto& m : cls.members)
            if (m.kind == PhpMemberKind::Property && m.name == n && m.promoted_scope) promoted.push_back(*m.promoted_scope);
    for (const auto& o : file->model.occurrences) {
      const auto& tg = o.target;
      std::optional<HitCertainty> c;
      if (tg.kind == PhpTarget::Kind::MemberDecl) {
        if (tg.member_kind == k && name_eq(tg.name) && tg.index < file->model.classes.size() &&
            contains_caseless(family, file->model.classes[tg.index].name))
          c = HitCertainty::Certain;
      } else if (tg.kind == PhpTarget::Kind::Member) {
        const bool relation_hit = o.member_kind != k && relation_method && o.member_kind == PhpMemberKind::Property;
        if (name_eq(tg.name) && (o.member_kind == k || relation_hit)) {
          const auto& r = tg.receiver;
          switch (r.kind) {
            case PhpReceiver::Kind::Instance:
              if (r.text && contains_caseless(family, *r.text)) c = HitCertainty::Certain;
              else if (r.text && contains_caseless(used_traits, *r.text)) c = HitCertainty::Probable;
              break;
            case PhpReceiver::Kind::Unknown:
              if (!r.text) c = other ? HitCertainty::Maybe : HitCertainty::Probable;
              else if (*r.text == "relation" && o.role == PhpRole::StringCallable) {
                if (relation_method) c = HitCertainty::Maybe;
              } else if (hint_matches(*r.text, shorts)) c = HitCertainty::Probable;
              else c = other ? HitCertainty::Maybe : HitCertainty::Probable;
              break;
            default: c = HitCertainty::Maybe;
          }
          if (c && relation_hit && *c == HitCertainty::Certain) c = HitCertainty::Probable;
        }
      } else if (tg.kind == PhpTarget::Kind::Variable) {
        if (tg.name == n && std::find(promoted.begin(), promoted.end(), tg.index) != promoted.end())
          c = HitCertainty::Certain;
      }
      if (c) hits.push_back({file, o.start, o.end, *c, HitForm::Name, role_place_word(o.role)});
    }
  }
}

void scan_function(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target,
                   std::vector<ScanHit>& hits) {
  const std::string& f = target.name;
  const std::string s(short_name(f));
  const auto files = models_mentioning(ctx, query, {s});
  std::set<std::string> declared;
  for (const auto& file : files)
    for (const auto& o : file->model.occurrences)
      if (o.target.kind == PhpTarget::Kind::Function && o.target.flag && !o.target.candidates.empty())
        declared.insert(ascii_lower(o.target.candidates[0]));
  for (const auto& file : files)
    for (const auto& o : file->model.occurrences) {
      const auto& tg = o.target;
      if (tg.kind != PhpTarget::Kind::Function || tg.candidates.empty() || !ascii_caseless_eq(occurrence_text(*file, o), s))
        continue;
      std::optional<HitCertainty> c;
      if (tg.flag) {
        if (ascii_caseless_eq(tg.candidates[0], f)) c = HitCertainty::Certain;
      } else if (ascii_caseless_eq(tg.candidates[0], f)) {
        c = o.role == PhpRole::StringCallable ? HitCertainty::Probable : HitCertainty::Certain;
      } else if (tg.candidates.size() == 2 && ascii_caseless_eq(tg.candidates[1], f) &&
                 !declared.count(ascii_lower(tg.candidates[0]))) {
        c = HitCertainty::Certain;
      }
      if (c) hits.push_back({file, o.start, o.end, *c, HitForm::Name, role_place_word(o.role)});
    }
}

}  // namespace

RenameOutcome scan_rename_workspace(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target) {
  RenameOutcome out;
  out.kind = RenameOutcome::Kind::Found;
  std::vector<ScanHit> hits;
  switch (target.kind) {
    case RenameTarget::Kind::Class: {
      static constexpr std::string_view kinds[] = {"class", "interface", "trait", "enum"};
      out.symbol = kinds[static_cast<size_t>(target.class_kind) & 3];
      out.name = std::string(short_name(target.name));
      out.display = target.name;
      scan_class(ctx, query, target, hits, out);
      break;
    }
    case RenameTarget::Kind::Member: {
      out.symbol = member_kind_word(target.member_kind);
      out.name = target.name;
      const std::string cls(short_name(target.class_name));
      if (target.member_kind == PhpMemberKind::Method) out.display = cls + "::" + target.name + "()";
      else if (target.member_kind == PhpMemberKind::Property) out.display = cls + "::$" + target.name;
      else out.display = cls + "::" + target.name;
      scan_member(ctx, query, target, hits, out);
      break;
    }
    case RenameTarget::Kind::Function:
      out.symbol = "function";
      out.name = std::string(short_name(target.name));
      out.display = target.name + "()";
      scan_function(ctx, query, target, hits);
      break;
    case RenameTarget::Kind::Variable:
      out.symbol = "variable";
      out.name = target.name;
      out.display = "$" + target.name;
      for (const auto& o : query->model.occurrences)
        if (o.target.kind == PhpTarget::Kind::Variable && o.target.index == target.scope && o.target.name == target.name)
          hits.push_back({query, o.start, o.end, HitCertainty::Certain, HitForm::Name, role_place_word(o.role)});
      break;
  }

  // Grouping: one hit per start offset, the surer one winning.
  std::vector<std::pair<ModeledFilePtr, std::vector<ScanHit>>> groups;
  std::unordered_map<const ModeledFile*, size_t> group_of;
  std::vector<std::unordered_map<uint64_t, size_t>> at_start;
  for (auto& h : hits) {
    auto [it, fresh] = group_of.try_emplace(h.file.get(), groups.size());
    if (fresh) {
      groups.push_back({h.file, {}});
      at_start.emplace_back();
    }
    auto& list = groups[it->second].second;
    auto [slot, first] = at_start[it->second].try_emplace(h.start, list.size());
    if (first) {
      list.push_back(std::move(h));
      continue;
    }
    ScanHit* same = &list[slot->second];
    if (h.certainty < same->certainty) {
      same->end = h.end;
      same->place = h.place;
      same->certainty = h.certainty;
      same->form = h.form;
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    const bool qa = a.first == query, qb = b.first == query;
    if (qa != qb) return qa;
    return a.first->path < b.first->path;
  });
  uint64_t emitted = 0;
  search::MatchLine ml;
  for (auto& [file, list] : groups) {
    std::sort(list.begin(), list.end(), [](const ScanHit& a, const ScanHit& b) { return a.start < b.start; });
    RenameFileHits group;
    group.path = file->path;
    const std::string_view src = file->source;
    for (const auto& h : list) {
      if (emitted >= ctx.query.hit_limit) {
        out.truncated = true;
        break;
      }
      const auto& ls = file->line_starts;
      const size_t li = static_cast<size_t>(std::upper_bound(ls.begin(), ls.end(), h.start) - ls.begin()) - 1;
      const uint64_t line_start = ls[li];
      const uint64_t line_end = li + 1 < ls.size() ? ls[li + 1] : src.size();
      std::string_view line = src.substr(line_start, line_end - line_start);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      RenameHit hit;
      hit.line = static_cast<uint32_t>(li + 1);
      hit.from = static_cast<uint32_t>(rename::utf16_units(src.substr(line_start, h.start - line_start)));
      hit.to = hit.from + static_cast<uint32_t>(rename::utf16_units(src.substr(h.start, h.end - h.start)));
      search::make_match_line(line, {search::Span{h.start - line_start, h.end - line_start}}, ml);
      hit.text = ml.text;
      hit.ranges = ml.ranges;
      hit.offset = ml.offset;
      hit.old_text = std::string(src.substr(h.start, h.end - h.start));
      hit.place = h.place;
      hit.certainty = h.certainty;
      hit.form = h.form;
      group.hits.push_back(std::move(hit));
      ++emitted;
    }
    if (!group.hits.empty()) out.files.push_back(std::move(group));
    if (out.truncated) break;
  }
  return out;
}

// ---- the target under the cursor ----

namespace {

using Resolution = std::variant<RenameTarget, RenameOutcome>;

std::optional<RenameTarget> find_class_target(RenameContext& ctx, const std::string& name) {
  const auto d = find_class_declaration(ctx, name);
  if (!d) return std::nullopt;
  const auto& cls = d->first->model.classes[d->second];
  RenameTarget t;
  t.kind = RenameTarget::Kind::Class;
  t.name = cls.name;
  t.class_kind = cls.kind;
  return t;
}

RenameTarget member_target(std::string cls, std::string name, PhpMemberKind k) {
  RenameTarget t;
  t.kind = RenameTarget::Kind::Member;
  t.class_name = std::move(cls);
  t.name = std::move(name);
  t.member_kind = k;
  return t;
}

Resolution resolve_member_use(RenameContext& ctx, const PhpOccurrence& occ, PhpMemberKind k, const std::string& n) {
  const auto& r = occ.target.receiver;
  const bool instance = r.kind == PhpReceiver::Kind::Instance && r.text;
  if (instance) {
    const std::string& c = *r.text;
    if (auto d = find_class_declaration(ctx, c)) {
      const auto& cls = d->first->model.classes[d->second];
      if (class_declares(cls, k, n)) return member_target(cls.name, n, k);
    }
    for (const auto& a : class_ancestors(ctx, c))
      if (auto d = find_class_declaration(ctx, a)) {
        const auto& cls = d->first->model.classes[d->second];
        if (class_declares(cls, k, n)) return member_target(cls.name, n, k);
      }
  }
  std::vector<std::string> list;
  const auto paths = files_mentioning(ctx, {n});
  prefetch_models(ctx, paths);
  for (const auto& path : paths) {
    auto file = model_php_file(ctx, path);
    if (!file) continue;
    for (const auto& cls : file->model.classes)
      if (!cls.anonymous && class_declares(cls, k, n) && !contains_caseless(list, cls.name)) list.push_back(cls.name);
  }
  if (instance && !contains_caseless(list, *r.text)) return RenameOutcome::nothing("external", n);
  if (const auto& choice = ctx.query.choice)
    for (const auto& c : list)
      if (ascii_caseless_eq(c, *choice)) return member_target(c, n, k);
  if (list.empty()) return RenameOutcome::nothing("external", n);
  if (list.size() == 1) return member_target(list[0], n, k);
  const auto family = member_family(ctx, list[0], k, n);
  if (std::all_of(list.begin(), list.end(), [&](const std::string& c) { return contains_caseless(family, c); }))
    return member_target(list[0], n, k);
  RenameOutcome choose;
  choose.kind = RenameOutcome::Kind::Choose;
  choose.name = n;
  choose.member = member_kind_word(k);
  std::stable_sort(list.begin(), list.end());
  choose.classes = std::move(list);
  return choose;
}

bool is_superglobal(std::string_view n) {
  static constexpr std::string_view names[] = {"GLOBALS", "_SERVER", "_GET",     "_POST",   "_FILES",
                                               "_COOKIE", "_SESSION", "_REQUEST", "_ENV"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

Resolution classify(RenameContext& ctx, const ModeledFilePtr& file, const PhpOccurrence& occ) {
  const auto& tg = occ.target;
  const std::string text(occurrence_text(*file, occ));
  switch (tg.kind) {
    case PhpTarget::Kind::ClassDecl: {
      RenameTarget t;
      t.kind = RenameTarget::Kind::Class;
      t.name = tg.name;
      for (const auto& c : file->model.classes)
        if (ascii_caseless_eq(c.name, tg.name)) {
          t.class_kind = c.kind;
          break;
        }
      return t;
    }
    case PhpTarget::Kind::ClassRef:
    case PhpTarget::Kind::ClassString:
      if (auto t = find_class_target(ctx, tg.name)) return *t;
      return RenameOutcome::nothing("external", text);
    case PhpTarget::Kind::Component: {
      const auto& conv = file->conventions ? file->conventions : empty_conventions();
      for (const auto& c : component_class_candidates(conv->components, tg.name))
        if (auto t = find_class_target(ctx, c)) return *t;
      return RenameOutcome::nothing("external", text);
    }
    case PhpTarget::Kind::Function: {
      if (tg.candidates.empty()) return RenameOutcome::nothing("external", text);
      RenameTarget t;
      t.kind = RenameTarget::Kind::Function;
      if (tg.flag) {
        t.name = tg.candidates[0];
        return t;
      }
      for (const auto& cand : tg.candidates) {
        for (const auto& path : files_mentioning(ctx, {std::string(short_name(cand))})) {
          auto m = model_php_file(ctx, path);
          if (!m) continue;
          for (const auto& o : m->model.occurrences)
            if (o.target.kind == PhpTarget::Kind::Function && o.target.flag && !o.target.candidates.empty() &&
                ascii_caseless_eq(o.target.candidates[0], cand)) {
              t.name = cand;
              return t;
            }
        }
      }
      return RenameOutcome::nothing("external", text);
    }
    case PhpTarget::Kind::MemberDecl: {
      if (tg.index >= file->model.classes.size()) return RenameOutcome::nothing("nothing", tg.name);
      const auto& cls = file->model.classes[tg.index];
      if (cls.anonymous) return RenameOutcome::nothing("nothing", tg.name);
      return member_target(cls.name, tg.name, tg.member_kind);
    }
    case PhpTarget::Kind::Member: {
      auto first = resolve_member_use(ctx, occ, occ.member_kind, tg.name);
      if (occ.member_kind == PhpMemberKind::Property && std::holds_alternative<RenameOutcome>(first) &&
          std::get<RenameOutcome>(first).kind == RenameOutcome::Kind::Nothing) {
        auto again = resolve_member_use(ctx, occ, PhpMemberKind::Method, tg.name);
        if (auto* t = std::get_if<RenameTarget>(&again); t && descends_from_relation_base(ctx, t->class_name)) return again;
      }
      return first;
    }
    case PhpTarget::Kind::Variable: {
      if (is_superglobal(tg.name)) return RenameOutcome::nothing("superglobal", tg.name);
      if (tg.index < file->model.scopes.size()) {
        const auto& scope = file->model.scopes[tg.index];
        if (scope.class_index && *scope.class_index < file->model.classes.size()) {
          const auto& cls = file->model.classes[*scope.class_index];
          if (!cls.anonymous)
            for (const auto& m : cls.members)
              if (m.promoted_scope && *m.promoted_scope == tg.index && m.name == tg.name)
                return member_target(cls.name, tg.name, PhpMemberKind::Property);
        }
      }
      RenameTarget t;
      t.kind = RenameTarget::Kind::Variable;
      t.name = tg.name;
      t.scope = tg.index;
      return t;
    }
    default: return RenameOutcome::nothing("nothing");
  }
}

}  // namespace

RenameOutcome find_php_rename(const PhpRenameQuery& query, rename::RenameSource& source) {
  RenameContext ctx(query, source);
  ctx.query_key = source.normalize_path(query.path);
  bool inside = false;
  for (const auto& root : query.roots)
    if (path_inside_root(ctx, ctx.query_key, root)) inside = true;
  std::vector<std::string> roots;
  if (inside) {
    roots = query.roots;
  } else if (auto parent = source.parent_path(query.path)) {
    if (auto up = source.find_upwards(*parent, "composer.json")) roots.push_back(*up);
  }
  source.set_roots(std::move(roots));
  for (const auto& [path, text] : query.open) ctx.open_texts[source.normalize_path(path)] = {path, text};
  ctx.file_conventions = conventions_for_file(ctx, query.path);

  const auto file = model_php_file(ctx, query.path);
  if (!file) return RenameOutcome::nothing("unreadable");
  const auto offset = rename::line_col_to_offset(file->line_starts, file->source, query.line, query.col);
  if (!offset) return RenameOutcome::nothing("nothing");
  struct Candidate {
    const PhpOccurrence* occ;
    int priority;
    uint64_t span;
  };
  std::vector<Candidate> candidates;
  const bool on_dollar = *offset < file->source.size() && file->source[*offset] == '$';
  for (const auto& o : file->model.occurrences) {
    const bool at = o.start <= *offset && *offset <= o.end;
    const bool dollar = on_dollar && o.target.kind == PhpTarget::Kind::Variable && o.start == *offset + 1;
    if (!at && !dollar) continue;
    const auto k = o.target.kind;
    const bool decl = k == PhpTarget::Kind::ClassDecl || k == PhpTarget::Kind::MemberDecl ||
                      (k == PhpTarget::Kind::Function && o.target.flag);
    candidates.push_back({&o, decl ? 0 : 1, o.end - o.start});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.span < b.span;
  });
  std::optional<RenameOutcome> first_nothing;
  for (const auto& c : candidates) {
    auto r = classify(ctx, file, *c.occ);
    if (auto* t = std::get_if<RenameTarget>(&r)) return scan_rename_workspace(ctx, file, *t);
    auto& o = std::get<RenameOutcome>(r);
    if (o.kind == RenameOutcome::Kind::Choose) return o;
    if (!first_nothing) first_nothing = std::move(o);
  }
  if (first_nothing) return *first_nothing;
  return RenameOutcome::nothing("nothing");
}

}  // namespace core::php
