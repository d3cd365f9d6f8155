// A PHP rename from the cursor: the words of its report, the target under the cursor and the
// search that follows. The files, classes and scan are parts of their own (rename_*.cpp).

#include "core/php/rename_parts.h"

namespace core::php {

using namespace rename_parts;

// The default arm serves Maybe and would also catch a value outside the enum, so the function
// returns a word on every path.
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

// Several roles share the last word: a role without a case of its own is reported as "component".
// A new PhpRole that needs its own word must get a case here, or it silently takes that one.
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

namespace rename_parts {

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

// Turns a use such as $x->save() into the class that declares the member. A known receiver class
// is tried first, then its ancestors; after that, every named class that mentions and declares the
// member is collected. One declarer, or several in one family, gives a target; unrelated ones give
// a Choose outcome for the user to decide.
Resolution resolve_member_use(RenameContext& ctx, const PhpOccurrence& occ, PhpMemberKind k, const std::string& n) {
  // The class lookups and the family walk ask for every class name of the hierarchy.
  ctx.source.expect_many_searches();
  const auto& r = occ.target.receiver;
  // True only when the receiver's class is known by name; the dereferences of r.text below depend
  // on it.
  const bool instance = r.kind == PhpReceiver::Kind::Instance && r.text;
  if (instance) {
    const std::string& c = *r.text;
    if (auto d = find_class_declaration(ctx, c)) {
      const auto& cls = d->first->model.classes[d->second];
      if (class_declares(cls, k, n)) return member_target(cls.name, n, k);
    }
    // class_ancestors leaves out the class itself, which is why it was checked above. If User
    // extends Base and only Base declares the member, the target's class becomes Base, the
    // declaring class.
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
  // With a known receiver class, a member of the same name in some other class proves nothing.
  // Unless the collected list holds that very class, the member counts as external instead of
  // being guessed at.
  if (instance && !contains_caseless(list, *r.text)) return RenameOutcome::nothing("external", n);
  // The user's choice counts only if it is among the collected declarers. One that matches none is
  // passed over, and the steps below decide as if no choice had been made.
  if (const auto& choice = ctx.query.choice)
    for (const auto& c : list)
      if (ascii_caseless_eq(c, *choice)) return member_target(c, n, k);
  if (list.empty()) return RenameOutcome::nothing("external", n);
  if (list.size() == 1) return member_target(list[0], n, k);
  // Several declarers need no question when one family covers them. With Shape and its subclass
  // Circle both declaring area, the family of Shape contains Circle, so Shape is the target. If
  // one declarer lies outside the family of the first, the user has to choose.
  const auto family = member_family(ctx, list[0], k, n);
  if (std::all_of(list.begin(), list.end(), [&](const std::string& c) { return contains_caseless(family, c); }))
    return member_target(list[0], n, k);
  RenameOutcome choose;
  choose.kind = RenameOutcome::Kind::Choose;
  choose.name = n;
  choose.member = member_kind_word(k);
  // Sorted so that the choices appear in an order that does not depend on which file was searched
  // first.
  std::stable_sort(list.begin(), list.end());
  choose.classes = std::move(list);
  return choose;
}

// Names are compared without the leading "$" and with exact case, since PHP variable names are
// case-sensitive.
bool is_superglobal(std::string_view n) {
  static constexpr std::string_view names[] = {"GLOBALS", "_SERVER", "_GET",     "_POST",   "_FILES",
                                               "_COOKIE", "_SESSION", "_REQUEST", "_ENV"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Maps one occurrence to a rename target, or to the outcome that explains why there is none.
// "external" means that no declaration was found in the project, while "nothing" means that the
// place has no name to rename.
Resolution classify(RenameContext& ctx, const ModeledFilePtr& file, const PhpOccurrence& occ) {
  const auto& tg = occ.target;
  const std::string text(occurrence_text(*file, occ));
  switch (tg.kind) {
    case PhpTarget::Kind::ClassDecl: {
      RenameTarget t;
      t.kind = RenameTarget::Kind::Class;
      t.name = tg.name;
      // The kind comes from the first class of this file with the same name. Without a match it
      // stays at the default, Class.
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
      // A component name can stand for several class names. They are tried in the order given, and
      // the first one declared in the project wins.
      for (const auto& c : component_class_candidates(conv->components, tg.name))
        if (auto t = find_class_target(ctx, c)) return *t;
      return RenameOutcome::nothing("external", text);
    }
    case PhpTarget::Kind::Function: {
      if (tg.candidates.empty()) return RenameOutcome::nothing("external", text);
      RenameTarget t;
      t.kind = RenameTarget::Kind::Function;
      // The flag marks a function's declaration, whose first candidate is the declared name, so no
      // search is needed.
      if (tg.flag) {
        t.name = tg.candidates[0];
        return t;
      }
      // A call can mean more than one function, as an unqualified PHP call in a namespace falls
      // back to the global one. Candidates are tried in order, and the first with a declaration in
      // the project wins, even if a later one is declared too.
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
      // A member target is identified by its class name, and an anonymous class has none to give.
      if (cls.anonymous) return RenameOutcome::nothing("nothing", tg.name);
      return member_target(cls.name, tg.name, tg.member_kind);
    }
    case PhpTarget::Kind::Member: {
      auto first = resolve_member_use(ctx, occ, occ.member_kind, tg.name);
      // Eloquent reads a relation method as a property: $user->posts calls posts(). When no
      // property is found, the name is therefore tried as a method. That answer counts only if it
      // is a single target whose class descends from a relation base; otherwise the first answer
      // stands, even if the second was a Choose.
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
        // A promoted constructor parameter is a property too. For __construct(private string
        // $name), the cursor on $name gives the property as target, so its uses outside the
        // constructor belong to the rename. An ordinary parameter falls through to the variable
        // target below.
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

}  // namespace rename_parts

// Sets up the context and search roots, models the file under the cursor, ranks the occurrences
// there and scans the workspace for the first that resolves to a target.
RenameOutcome find_php_rename(const PhpRenameQuery& query, rename::RenameSource& source, SpentModels* spent) {
  RenameContext ctx(query, source);
  // The destructor hands over the models on every way out, early returns and exceptions such as
  // RenameTooLarge included. It is declared after ctx and so runs while ctx still exists.
  struct Release {
    RenameContext& ctx;
    SpentModels* spent;
    ~Release() { release_models(ctx, spent); }
  } release{ctx, spent};
  ctx.query_key = source.normalize_path(query.path);
  // A file inside any of the given roots is searched together with all of them. A file outside
  // them gets the nearest folder above it that holds composer.json, or no roots at all if there is
  // none. The roots must be set before the first class lookup, which reads them.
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
  // Open texts are keyed by normalized path; if two entries name the same file, the later one
  // replaces the earlier.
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
  // The offset may equal the size of the text when the cursor is at its end, so the bound is
  // checked before the byte is read.
  const bool on_dollar = *offset < file->source.size() && file->source[*offset] == '$';
  for (const auto& o : file->model.occurrences) {
    // Both ends count, so a cursor just behind the last letter still hits the name. A variable's
    // occurrence starts after its "$": for $user at byte 10 the name starts at 11, and a cursor at
    // 10 is accepted only through the dollar test.
    const bool at = o.start <= *offset && *offset <= o.end;
    const bool dollar = on_dollar && o.target.kind == PhpTarget::Kind::Variable && o.start == *offset + 1;
    if (!at && !dollar) continue;
    const auto k = o.target.kind;
    const bool decl = k == PhpTarget::Kind::ClassDecl || k == PhpTarget::Kind::MemberDecl ||
                      (k == PhpTarget::Kind::Function && o.target.flag);
    candidates.push_back({&o, decl ? 0 : 1, o.end - o.start});
  }
  // Declarations come before uses, and within each group the shorter span wins, so the innermost
  // name is tried first. Ties keep the order of the model.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.span < b.span;
  });
  // A candidate without a target does not end the search, since another at the same place may
  // resolve. Only the first such answer is kept: it belongs to the best-ranked candidate and is
  // the one reported if none resolves.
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
