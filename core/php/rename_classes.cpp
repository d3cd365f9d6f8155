// Classes across the workspace for a PHP rename: PSR-4 maps, where a class is declared, the
// file rename that follows it, ancestors and descendants. Knows nothing of hits.

#include "core/php/rename_parts.h"

namespace core::php {

using namespace rename_parts;

// Collects the mappings of autoload and autoload-dev in turn, one entry per folder, so a prefix
// with two folders gives two. A missing or malformed composer.json gives an empty list, which
// callers treat as no mapping.
std::vector<Psr4Mapping> read_psr4_map(RenameContext& ctx, const std::string& folder) {
  auto text = ctx.source.read_text(ctx.source.join_path(folder, "composer.json"));
  if (!text) return {};
  // The false argument turns off exceptions: broken JSON comes back as a discarded value, tested
  // on the next line.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return {};
  std::vector<Psr4Mapping> out;
  for (const char* pointer : {"/autoload/psr-4", "/autoload-dev/psr-4"}) {
    const nlohmann::json::json_pointer ptr(pointer);
    // at() throws for a missing path, so its presence is tested first.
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
        // "./src/" has become "src" by now and is joined to the project folder. An empty entry,
        // "." or "./" stands for the project folder itself.
        const std::string mapped = rest.empty() || rest == "." ? folder : ctx.source.join_path(folder, rest);
        out.push_back({std::string(prefix), mapped});
      }
    }
  }
  return out;
}

namespace rename_parts {

namespace {

std::string psr4_relative(std::string_view name, size_t prefix_len) {
  std::string rest(name.substr(prefix_len));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return rest + ".php";
}

// Returns an index into this file's own class list, so it has a meaning only together with this
// model. Class names are compared without case, as PHP does.
std::optional<size_t> matching_class(const ModeledFile& file, std::string_view name) {
  for (size_t i = 0; i < file.model.classes.size(); ++i) {
    const auto& c = file.model.classes[i];
    if (!c.anonymous && ascii_caseless_eq(c.name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace rename_parts

// Goes from the cheapest source to the dearest: earlier answers, classes of models already built,
// the paths that PSR-4 predicts, and at last a text search for the short name. The pair keeps the
// model alive along with the index into its classes.
std::optional<std::pair<ModeledFilePtr, size_t>> find_class_declaration(RenameContext& ctx, const std::string& name) {
  const std::string key = ascii_lower(name);
  if (auto it = ctx.class_lookup_cache.find(key); it != ctx.class_lookup_cache.end()) return it->second;
  std::optional<std::pair<ModeledFilePtr, size_t>> found;
  if (auto it = ctx.declared_classes.find(key); it != ctx.declared_classes.end()) found = it->second;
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
      // A file at the predicted path is not enough; it must declare the class. Otherwise the next
      // candidate is tried, and then the text search.
      if (auto i = matching_class(*file, name)) {
        found = {{file, *i}};
        break;
      }
    }
  }
  if (!found) {
    // The listed files are modelled in their order until one declares the class, a few side by
    // side at a time.
    const auto paths = files_mentioning(ctx, {std::string(short_name(name))});
    constexpr size_t kStep = 32;
    // With 70 paths the steps are 0 to 31, 32 to 63 and 64 to 69. A class found in the second step
    // spares the third from being modelled.
    for (size_t at = 0; at < paths.size() && !found; at += kStep) {
      const std::vector<std::string> step(paths.begin() + static_cast<long>(at),
                                          paths.begin() + static_cast<long>(std::min(paths.size(), at + kStep)));
      prefetch_models(ctx, step);
      for (const auto& path : step) {
        auto file = model_php_file(ctx, path);
        if (!file) continue;
        if (auto i = matching_class(*file, name)) {
          found = {{file, *i}};
          break;
        }
      }
    }
  }
  // Misses are stored too, as an empty value, so asking again for a library class does not repeat
  // the search.
  ctx.class_lookup_cache[key] = found;
  return found;
}

// Proposes a new file name only if the file is already named after the class. If a PSR-4 prefix
// covers the class, the file must also be where one of the mappings expects it; without such a
// prefix, the file name must match the short name in case as well.
std::optional<FileRename> propose_file_rename(RenameContext& ctx, const std::string& fqn, const std::string& s) {
  const auto decl = find_class_declaration(ctx, fqn);
  if (!decl) return std::nullopt;
  const std::string& p = decl->first->path;
  const auto dir = ctx.source.parent_path(p);
  if (!dir) return std::nullopt;
  // The bound keeps substr from throwing if the folder's text is longer than the path.
  std::string_view name = std::string_view(p).substr(std::min(dir->size(), p.size()));
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  const std::string lname = ascii_lower(name);
  // A Blade template also ends in .php, but its name is a view name, not a class name.
  if (!lname.ends_with(".php") || lname.ends_with(".blade.php")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 4);
  if (!ascii_caseless_eq(stem, s)) return std::nullopt;
  std::vector<std::string> folders(ctx.source.roots().begin(), ctx.source.roots().end());
  // The nearest composer.json may belong to a package inside a root, or to a project outside all
  // of them, so its mappings are read too. A folder listed twice only repeats the same
  // comparisons.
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

// Walks upwards without recursion and leaves out the class itself. A supertype with no declaration
// in the project is still listed, only not followed further; descends_from_relation_base relies on
// this to recognize library base classes.
std::vector<std::string> class_ancestors(RenameContext& ctx, const std::string& c) {
  std::vector<std::string> stack{c}, result;
  while (!stack.empty()) {
    const std::string x = std::move(stack.back());
    stack.pop_back();
    const auto decl = find_class_declaration(ctx, x);
    if (!decl) continue;
    const auto supertypes = decl->first->model.classes[decl->second].supertypes;
    for (const auto& s : supertypes) {
      // Skipping the start class and those already listed ends the walk even if the hierarchy
      // loops. The cap of 64 bounds the result.
      if (ascii_caseless_eq(s, c) || contains_caseless(result, s) || result.size() >= 64) continue;
      result.push_back(s);
      stack.push_back(s);
    }
  }
  return result;
}

namespace rename_parts {

namespace {

// A class that extends x has to mention its short name, so only those files are modelled. The
// returned reference points into the cache map; adding other entries does not invalidate it, as
// unordered_map keeps its elements in place.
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

// Fills the subtype cache for the whole family below `roots` level by level, each level's
// files modelled side by side: the walks that follow then read the same lists from the cache.
// A walk that grows past its own bound is left to those walks.
void prefetch_descendants(RenameContext& ctx, const std::vector<std::string>& roots) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> level;
  // Names are remembered in lower case, so different spellings of one class, or a loop in the
  // hierarchy, do not put it into a level twice.
  for (const auto& r : roots)
    if (seen.insert(ascii_lower(r)).second) level.push_back(r);
  size_t found = 0;
  // The bound equals the cap in class_descendants. It is tested between levels only, so one wide
  // level can carry the count past 500.
  while (!level.empty() && found < 500) {
    std::vector<std::string> paths;
    for (const auto& x : level) {
      if (ctx.descendants_cache.count(ascii_lower(x))) continue;
      const auto p = files_mentioning(ctx, {std::string(short_name(x))});
      paths.insert(paths.end(), p.begin(), p.end());
    }
    prefetch_models(ctx, paths);
    std::vector<std::string> next;
    for (const auto& x : level)
      for (const auto& y : direct_subtypes(ctx, x))
        if (seen.insert(ascii_lower(y)).second) {
          next.push_back(y);
          ++found;
        }
    level = std::move(next);
  }
}

}  // namespace

}  // namespace rename_parts

// Returns the classes below the root at any depth, without the root itself, up to 500. The visited
// list also stops loops.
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

// Finds the classes in which the member must keep one name. A private member concerns its own
// class alone. Otherwise the family is the class, the ancestors that declare the member
// non-privately, and all their descendants: for Circle::area with area also in Shape, a sibling
// Square joins through Shape.
std::vector<std::string> member_family(RenameContext& ctx, const std::string& c, PhpMemberKind k, const std::string& n) {
  if (auto d = find_class_declaration(ctx, c)) {
    const auto* m = find_php_symbol(d->first->model.classes[d->second].members, k, n);
    if (m && m->is_private) return {c};
  }
  std::vector<std::string> family{c};
  for (const auto& a : class_ancestors(ctx, c)) {
    // An ancestor without a declaration in the project cannot be checked for the member, so it
    // adds nothing.
    const auto d = find_class_declaration(ctx, a);
    if (!d) continue;
    const auto& cls = d->first->model.classes[d->second];
    const auto* m = find_php_symbol(cls.members, k, n);
    if (m && !m->is_private) family.push_back(cls.name);
  }
  // The answer is a separate copy because the loop below walks the family while the answer grows.
  // Descendants are added whether or not they declare the member, since they inherit it.
  std::vector<std::string> answer = family;
  prefetch_descendants(ctx, family);
  for (const auto& e : family)
    for (const auto& name : class_descendants(ctx, e))
      if (!contains_caseless(answer, name)) answer.push_back(name);
  return answer;
}

bool descends_from_relation_base(RenameContext& ctx, const std::string& cls) {
  // The conventions are those of the file under the cursor, not of the file that declares cls. If
  // they list no relation bases, no class counts as descending from one.
  const auto& conv = ctx.file_conventions ? ctx.file_conventions : empty_conventions();
  if (!conv->relations || conv->relations->ancestors.empty()) return false;
  for (const auto& a : class_ancestors(ctx, cls)) {
    const std::string la = ascii_lower(a);
    // Only the ancestor's name is lowered, so the listed endings match only if they are lower case
    // themselves. The class's own name is not tested, just those of its ancestors.
    for (const auto& suffix : conv->relations->ancestors)
      if (la.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace core::php
