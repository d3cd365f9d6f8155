// The workspace scan of a PHP rename: every hit of a class, member or function across the
// files that mention it, with its certainty. Knows nothing of the cursor.

#include "core/php/rename_parts.h"

#include <iterator>

namespace core::php {

using namespace rename_parts;

namespace rename_parts {

namespace {

// Points into a model the search's cache holds, or, in the class scan, the one its worker has.
struct ScanHit {
  const ModeledFile* file = nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
  HitCertainty certainty = HitCertainty::Certain;
  HitForm form = HitForm::Name;
  // A view, not a copy: the text behind it has to live until answer_hits has put it into the
  // finished hit.
  std::string_view place;
};

// Returns the query's model first, then one model for each other file that mentions a name and
// could be modelled. Callers that keep raw pointers into these models rely on the cache to hold
// them after the returned list is gone.
std::vector<ModeledFilePtr> models_mentioning(RenameContext& ctx, const ModeledFilePtr& query,
                                              const std::vector<std::string>& names) {
  std::vector<ModeledFilePtr> out{query};
  const auto paths = files_mentioning(ctx, names);
  // Builds the models not yet cached side by side, so the loop below mostly looks them up. Files
  // that failed sit in the cache as null and are dropped there.
  prefetch_models(ctx, paths);
  for (const auto& path : paths) {
    // The query's model is already in the list; taking it again would count its declarations and
    // hits twice.
    if (ctx.source.normalize_path(path) == ctx.query_key) continue;
    if (auto m = model_php_file(ctx, path)) out.push_back(std::move(m));
  }
  return out;
}

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The model's own hits win over a comment's: the starts of its occurrences are gathered only
// once a comment mentions the name, as few comments do.
void comment_hits(const ModeledFile& file, std::string_view s, std::vector<ScanHit>& hits) {
  // An empty name would be found at offset 0 with its end at 0 too, so `from` would not move and
  // the loop below would not end.
  if (s.empty()) return;
  const std::string_view src = file.source;
  std::optional<std::vector<uint64_t>> starts;
  const auto taken = [&](uint64_t at) {
    if (!starts) {
      starts.emplace();
      starts->reserve(file.model.occurrences.size());
      for (const auto& o : file.model.occurrences) starts->push_back(o.start);
      // Sorted here because the binary search needs it and the order of the occurrences is not
      // relied upon.
      std::sort(starts->begin(), starts->end());
    }
    return std::binary_search(starts->begin(), starts->end(), at);
  };
  for (const auto& t : file.model.tokens) {
    if (t.kind != PhpTokenKind::Comment && t.kind != PhpTokenKind::DocComment) continue;
    const std::string_view text = src.substr(t.start, t.end - t.start);
    size_t from = 0;
    while (from <= text.size()) {
      const size_t at = text.find(s, from);
      if (at == std::string_view::npos) break;
      const size_t end = at + s.size();
      // Moves past the whole match even when it is then refused, so overlapping matches are not
      // looked at.
      from = end;
      bool before = at == 0;
      if (!before) {
        const auto b = static_cast<unsigned char>(text[at - 1]);
        // A byte of 0x80 or more belongs to a non-ASCII character and counts as part of a word.
        // For `User`, the comment texts `App\User` and `(User` pass, while `$User`, `app/User` and
        // `my-User` are refused.
        before = b < 0x80 && !is_word_byte(b) && b != '$' && b != '-' && b != '.' && b != '/';
      }
      bool after = end == text.size();
      if (!after) {
        const auto a = static_cast<unsigned char>(text[end]);
        // A dash or dot after the name is accepted only when no word goes on behind it: `User.` at
        // the end of a sentence and `User->find` pass, `User.php` and `User-list` do not.
        if (a < 0x80 && !is_word_byte(a) && a != '-' && a != '.') after = true;
        else if (a == '-' || a == '.')
          after = end + 1 == text.size() ||
                  (static_cast<unsigned char>(text[end + 1]) < 0x80 && !is_word_byte(static_cast<unsigned char>(text[end + 1])));
      }
      if (!before || !after) continue;
      // `at` counts from the start of the comment, while hits and occurrences count from the start
      // of the file.
      const uint64_t abs = t.start + at;
      if (taken(abs)) continue;
      hits.push_back({&file, abs, abs + s.size(), HitCertainty::Maybe, HitForm::Name, "comment"});
    }
  }
}

// Guesses from a receiver's own name whether it holds one of the classes; `short_lower` must
// already be lower case. With `user`, the hints `user`, `users` and `currentUser` match, but
// `currentUsers` does not, as a plural is accepted only for the whole hint. With `category`,
// `categories` matches through `categor` + `ies`.
bool hint_matches(std::string_view hint, const std::vector<std::string>& short_lower) {
  const std::string h = ascii_lower(hint);
  for (const auto& s : short_lower) {
    if (s.empty()) continue;
    if (h == s || h == s + "s" || (h.size() > s.size() && h.ends_with(s))) return true;
    if (s.back() == 'y' && h == s.substr(0, s.size() - 1) + "ies") return true;
  }
  return false;
}

}  // namespace

// The view points into the model's source and must not outlive it.
std::string_view occurrence_text(const ModeledFile& f, const PhpOccurrence& o) {
  return std::string_view(f.source).substr(o.start, o.end - o.start);
}

// Turns byte offsets into what an editor shows: the line counts from 1, the columns from 0 in
// UTF-16 units. `ml` is scratch space the caller passes in again for the next hit.
RenameHit hit_at(const ModeledFile& file, uint64_t start, uint64_t end, search::MatchLine& ml) {
  const std::string_view src = file.source;
  const auto& ls = file.line_starts;
  const size_t li = static_cast<size_t>(std::upper_bound(ls.begin(), ls.end(), start) - ls.begin()) - 1;
  const uint64_t line_start = ls[li];
  // The last line has no following start and runs to the end of the source.
  const uint64_t line_end = li + 1 < ls.size() ? ls[li + 1] : src.size();
  std::string_view line = src.substr(line_start, line_end - line_start);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  RenameHit hit;
  hit.line = static_cast<uint32_t>(li + 1);
  // Bytes and columns differ outside ASCII: an `é` before the hit takes two bytes in UTF-8 but
  // moves the column by one.
  hit.from = static_cast<uint32_t>(rename::utf16_units(src.substr(line_start, start - line_start)));
  hit.to = hit.from + static_cast<uint32_t>(rename::utf16_units(src.substr(start, end - start)));
  // The span is relative to the line, not to the file.
  search::make_match_line(line, {search::Span{start - line_start, end - line_start}}, ml);
  hit.text = ml.text;
  hit.ranges = ml.ranges;
  hit.offset = ml.offset;
  hit.old_text = std::string(src.substr(start, end - start));
  return hit;
}

namespace {

// One file's hits as the answer gives them: one per start offset, the surer one winning, in
// the order of their starts.
struct FileAnswer {
  // Copied from the model, since in a class scan the model is freed before the answers are joined.
  std::string path;
  bool query = false;
  std::vector<RenameHit> hits;
};

// Works on one file's hits, which may come unordered and with repeated starts. It reads the
// model's text, so it has to run while that model is alive.
FileAnswer answer_hits(const ModeledFile& file, bool query, const std::vector<ScanHit>& hits) {
  std::vector<ScanHit> list;
  std::unordered_map<uint64_t, size_t> at_start;
  for (const auto& h : hits) {
    // Maps a start to an index, not a pointer, because `list` may move as it grows. The indexes
    // hold only until the sort below, and are not used after it.
    auto [slot, first] = at_start.try_emplace(h.start, list.size());
    if (first) {
      list.push_back(h);
      continue;
    }
    ScanHit* same = &list[slot->second];
    // Relies on surer certainties having lower enum values. If a Maybe and then a Certain start at
    // 40, the entry takes over the Certain's end, place and form; on a tie the earlier hit stays.
    if (h.certainty < same->certainty) {
      same->end = h.end;
      same->place = h.place;
      same->certainty = h.certainty;
      same->form = h.form;
    }
  }
  std::sort(list.begin(), list.end(), [](const ScanHit& a, const ScanHit& b) { return a.start < b.start; });
  FileAnswer out{file.path, query, {}};
  out.hits.reserve(list.size());
  search::MatchLine ml;
  for (const auto& h : list) {
    RenameHit hit = hit_at(file, h.start, h.end, ml);
    hit.place = h.place;
    hit.certainty = h.certainty;
    hit.form = h.form;
    out.hits.push_back(std::move(hit));
  }
  return out;
}

void scan_class(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target,
                std::vector<FileAnswer>& answers, RenameOutcome& out) {
  // `f` is the full name that resolved targets are compared with; `s` is its last part, which is
  // what the source text has to spell.
  const std::string& f = target.name;
  const std::string s(short_name(f));
  const std::string s_lower = unicode_lower(s);
  const std::string kebab = to_kebab_case(s);
  std::vector<std::string> words{s};
  const auto& qconv = query->conventions ? query->conventions : empty_conventions();
  const std::string lf = ascii_lower(f);
  // The kebab form is searched for only when the class lies in one of the query's component
  // namespaces. The added backslash stops a partial match: `App\View` covers `App\View\Alert` but
  // not `App\Views\Alert`.
  for (const auto& comp : qconv->components) {
    bool added = false;
    for (const auto& ns : comp.namespaces)
      if (!ns.empty() && lf.starts_with(ascii_lower(ns) + "\\")) added = true;
    if (added) {
      words.push_back(kebab);
      break;
    }
  }
  // Each file's hits are its own: each file is modelled, scanned and its model freed on one
  // worker, and the answers are joined in the files' order, as one scan after the other gives
  // them. A common name's thousand models are never all held at once.
  const auto scan = [&](const ModeledFile& file) {
    // Runs on several workers at once, so it may read what it captures but must not change `ctx`
    // or anything else they share.
    std::vector<ScanHit> hits;
    const auto& conv = file.conventions ? file.conventions : empty_conventions();
    // The conventions are the scanned file's own, which can differ from those of the query's file.
    const bool property_calls =
        std::any_of(conv->class_calls.begin(), conv->class_calls.end(), [](const ClassCall& c) { return c.property; });
    for (const auto& o : file.model.occurrences) {
      const std::string_view t = occurrence_text(file, o);
      // Spelling decides the form: the exact short name is Name, its lower-case spelling is Lower,
      // and other casings fall back to Name. A class name that is lower case already gives Name,
      // as that test comes first.
      HitForm form = t == s ? HitForm::Name : (t == s_lower ? HitForm::Lower : HitForm::Name);
      std::optional<HitCertainty> c;
      const auto& tg = o.target;
      switch (tg.kind) {
        case PhpTarget::Kind::ClassDecl:
          if (ascii_caseless_eq(tg.name, f)) c = HitCertainty::Certain;
          break;
        case PhpTarget::Kind::ClassRef:
          // The written text must be the short name itself. A reference through an alias may
          // resolve to the class, but its text does not change with the rename.
          if (ascii_caseless_eq(t, s)) {
            if (ascii_caseless_eq(tg.name, f)) c = HitCertainty::Certain;
            else if (tg.flag) c = HitCertainty::Maybe;
          }
          break;
        case PhpTarget::Kind::ClassString:
          // A string that spells the short name but resolves to another class is still reported,
          // as Maybe.
          if (ascii_caseless_eq(t, s)) {
            if (ascii_caseless_eq(tg.name, f)) c = tg.flag ? HitCertainty::Certain : HitCertainty::Probable;
            else c = HitCertainty::Maybe;
          }
          break;
        case PhpTarget::Kind::Member:
          // `$this->` is seven bytes, so the text just before the name is compared with it.
          // Testing `o.start >= 7` first keeps the unsigned subtraction from wrapping near the
          // start of the file.
          if (property_calls && o.member_kind == PhpMemberKind::Property && ascii_caseless_eq(tg.name, s) &&
              (tg.receiver.kind == PhpReceiver::Kind::Instance ||
               (tg.receiver.kind == PhpReceiver::Kind::Unknown && tg.receiver.text)) &&
              o.start >= 7 && std::string_view(file.source).substr(o.start - 7, 7) == "$this->")
            c = HitCertainty::Probable;
          break;
        case PhpTarget::Kind::Component:
          // The tag's text must equal the kebab name, and the file's conventions must also lead
          // from the component's name to this very class.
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
      // The pointer is good only while the worker has this model, so the hits must go through
      // answer_hits before the scan callback returns.
      if (c) hits.push_back({&file, o.start, o.end, *c, form, role_place_word(o.role)});
    }
    comment_hits(file, s, hits);
    return hits;
  };
  std::vector<std::string> others;
  for (const auto& path : files_mentioning(ctx, words))
    if (ctx.source.normalize_path(path) != ctx.query_key) others.push_back(path);
  // The query's model is already at hand and is scanned here on the calling thread, so its path is
  // left out of `others`.
  answers.push_back(answer_hits(*query, true, scan(*query)));
  // Sized beforehand so that each worker writes only to the slot of its own file and needs no
  // lock. A file that could not be read or modelled leaves its slot empty and is dropped below.
  std::vector<FileAnswer> per_file(others.size());
  scan_models(ctx, others, [&](size_t i, const ModeledFile& file) { per_file[i] = answer_hits(file, false, scan(file)); });
  for (auto& a : per_file)
    if (!a.hits.empty()) answers.push_back(std::move(a));
  out.file_rename = propose_file_rename(ctx, f, s);
}

void scan_member(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target, std::vector<ScanHit>& hits,
                 RenameOutcome& out) {
  const auto k = target.member_kind;
  const std::string& n = target.name;
  // The family walk asks for every class name of the hierarchy.
  ctx.source.expect_many_searches();
  const auto family = member_family(ctx, target.class_name, k, n);
  // Asked for every class and receiver of every candidate file: looked up, not searched.
  std::unordered_set<std::string> family_keys;
  // Lower-cased because PHP class names ignore ASCII case; `in_family` lowers what it looks up in
  // the same way.
  for (const auto& f : family) family_keys.insert(ascii_lower(f));
  const auto in_family = [&](std::string_view c) { return family_keys.count(ascii_lower(c)) > 0; };
  std::vector<std::string> shorts;
  for (const auto& f : family) shorts.push_back(ascii_lower(short_name(f)));
  // As in PHP, method names ignore case, while property and constant names must match exactly.
  const auto name_eq = [&](std::string_view x) { return k == PhpMemberKind::Method ? ascii_caseless_eq(x, n) : x == n; };
  const auto files = models_mentioning(ctx, query, {n});
  // These flags need a pass over all candidate files before the hits are judged: a class in the
  // last file can lower the certainty of a call in the first.
  bool declared = false, other = false, has_property = false;
  for (const auto& file : files)
    for (const auto& cls : file->model.classes) {
      const bool member = in_family(cls.name);
      const bool declares = class_declares(cls, k, n);
      if (declares && member) declared = true;
      // A named class outside the family has a member of the same name, so a call on an unknown
      // receiver may well mean that one.
      if (declares && !member && !cls.anonymous) other = true;
      if (member && std::any_of(cls.members.begin(), cls.members.end(), [&](const PhpMember& m) {
            return m.kind == PhpMemberKind::Property && m.name == n;
          }))
        has_property = true;
    }
  if (!declared) out.warnings.push_back("noDeclaration");
  // Eloquent lets a relation method `posts()` be read as the property `$user->posts`, so such
  // property reads follow the method. A real property of that name in the family rules this out,
  // as the read may then mean the property.
  bool relation_method = false;
  if (k == PhpMemberKind::Method && !has_property)
    for (const auto& c : family)
      if (descends_from_relation_base(ctx, c)) {
        relation_method = true;
        break;
      }
  // "$this" inside a trait that a family class uses is that class: the model names the trait.
  std::vector<std::string> used_traits;
  // Looks at the direct supertypes of the family's classes; a trait used only by another trait is
  // not followed from here.
  for (const auto& c : family)
    if (auto d = find_class_declaration(ctx, c))
      for (const auto& s : std::vector<std::string>(d->first->model.classes[d->second].supertypes))
        if (auto t = find_class_declaration(ctx, s);
            t && t->first->model.classes[t->second].kind == PhpClassKind::Trait && !contains_caseless(used_traits, s))
          used_traits.push_back(s);
  for (const auto& file : files) {
    // A promoted constructor parameter is property and local variable in one. For
    // `__construct(private int $total)`, renaming the property must also rename `$total` within
    // that constructor, so the scopes of such constructors are gathered here.
    std::vector<uint64_t> promoted;
    if (k == PhpMemberKind::Property)
      for (const auto& cls : file->model.classes)
        if (in_family(cls.name))
          for (const auto& m : cls.members)
            if (m.kind == PhpMemberKind::Property && m.name == n && m.promoted_scope) promoted.push_back(*m.promoted_scope);
    for (const auto& o : file->model.occurrences) {
      const auto& tg = o.target;
      std::optional<HitCertainty> c;
      if (tg.kind == PhpTarget::Kind::MemberDecl) {
        // For a declaration, `tg.index` is the declaring class's position in this file; it is
        // checked against the size before it is used.
        if (tg.member_kind == k && name_eq(tg.name) && tg.index < file->model.classes.size() &&
            in_family(file->model.classes[tg.index].name))
          c = HitCertainty::Certain;
      } else if (tg.kind == PhpTarget::Kind::Member) {
        const bool relation_hit = o.member_kind != k && relation_method && o.member_kind == PhpMemberKind::Property;
        if (name_eq(tg.name) && (o.member_kind == k || relation_hit)) {
          const auto& r = tg.receiver;
          switch (r.kind) {
            // The receiver's class is known here, so a class that is neither in the family nor a
            // used trait gives no hit at all.
            case PhpReceiver::Kind::Instance:
              if (r.text && in_family(*r.text)) c = HitCertainty::Certain;
              else if (r.text && contains_caseless(used_traits, *r.text)) c = HitCertainty::Probable;
              break;
            case PhpReceiver::Kind::Unknown:
              // With no hint, the answer depends on `other`: Probable if no outside class declares
              // the name, else Maybe. A fitting hint stays Probable either way:
              // `$currentUser->save()` for a class `User`, even if `Order` has a `save()` too.
              if (!r.text) c = other ? HitCertainty::Maybe : HitCertainty::Probable;
              else if (*r.text == "relation" && o.role == PhpRole::StringCallable) {
                if (relation_method) c = HitCertainty::Maybe;
              } else if (hint_matches(*r.text, shorts)) c = HitCertainty::Probable;
              else c = other ? HitCertainty::Maybe : HitCertainty::Probable;
              break;
            default: c = HitCertainty::Maybe;
          }
          // A property read reaches the method only through the relation, so it is never reported
          // as Certain.
          if (c && relation_hit && *c == HitCertainty::Certain) c = HitCertainty::Probable;
        }
      } else if (tg.kind == PhpTarget::Kind::Variable) {
        // For a variable, `tg.index` is its scope, so a variable of the same name in another
        // function is left alone.
        if (tg.name == n && std::find(promoted.begin(), promoted.end(), tg.index) != promoted.end())
          c = HitCertainty::Certain;
      }
      if (c) hits.push_back({file.get(), o.start, o.end, *c, HitForm::Name, role_place_word(o.role)});
    }
  }
}

void scan_function(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target,
                   std::vector<ScanHit>& hits) {
  const std::string& f = target.name;
  const std::string s(short_name(f));
  const auto files = models_mentioning(ctx, query, {s});
  // Gathered from all files first, because a call can be scanned before the file that declares its
  // function. Files that mention the short name are enough, as a declaration has to spell it.
  std::set<std::string> declared;
  for (const auto& file : files)
    for (const auto& o : file->model.occurrences)
      if (o.target.kind == PhpTarget::Kind::Function && o.target.flag && !o.target.candidates.empty())
        declared.insert(ascii_lower(o.target.candidates[0]));
  for (const auto& file : files)
    for (const auto& o : file->model.occurrences) {
      const auto& tg = o.target;
      // A call through an alias spells another name and is passed over, since its text stays as it
      // is.
      if (tg.kind != PhpTarget::Kind::Function || tg.candidates.empty() || !ascii_caseless_eq(occurrence_text(*file, o), s))
        continue;
      std::optional<HitCertainty> c;
      if (tg.flag) {
        if (ascii_caseless_eq(tg.candidates[0], f)) c = HitCertainty::Certain;
      } else if (ascii_caseless_eq(tg.candidates[0], f)) {
        // A name inside a string might be plain text that happens to match, so it is less sure
        // than a call.
        c = o.role == PhpRole::StringCallable ? HitCertainty::Probable : HitCertainty::Certain;
      } else if (tg.candidates.size() == 2 && ascii_caseless_eq(tg.candidates[1], f) &&
                 !declared.count(ascii_lower(tg.candidates[0]))) {
        // An unqualified call in a namespace falls back to the global function. `slug()` inside
        // `App` has the candidates `App\slug` and `slug`; it counts for a global `slug` unless a
        // scanned file declares `App\slug`.
        c = HitCertainty::Certain;
      }
      if (c) hits.push_back({file.get(), o.start, o.end, *c, HitForm::Name, role_place_word(o.role)});
    }
}

}  // namespace

}  // namespace rename_parts

// Class scans fill `answers` directly, because their models are freed along the way. The other
// kinds collect raw hits first, whose models must stay cached until the grouping below has read
// them.
RenameOutcome scan_rename_workspace(RenameContext& ctx, const ModeledFilePtr& query, const RenameTarget& target) {
  RenameOutcome out;
  out.kind = RenameOutcome::Kind::Found;
  std::vector<ScanHit> hits;
  std::vector<FileAnswer> answers;
  switch (target.kind) {
    case RenameTarget::Kind::Class: {
      static constexpr std::string_view kinds[] = {"class", "interface", "trait", "enum"};
      // The words must stand in the order of the class kind's enum values; the mask keeps the
      // index within the four entries.
      out.symbol = kinds[static_cast<size_t>(target.class_kind) & 3];
      out.name = std::string(short_name(target.name));
      out.display = target.name;
      scan_class(ctx, query, target, answers, out);
      note_eloquent_names(ctx, target, out);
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
      // A variable lives in one scope of the query's file, so no other file is searched.
      for (const auto& o : query->model.occurrences)
        if (o.target.kind == PhpTarget::Kind::Variable && o.target.index == target.scope && o.target.name == target.name)
          hits.push_back({query.get(), o.start, o.end, HitCertainty::Certain, HitForm::Name, role_place_word(o.role)});
      break;
  }

  // Grouping: the hits of each file, the files in the order of their first hit; the models
  // they point into are the cache's.
  {
    // Stays empty for a class, whose hits were turned into answers by its own scan.
    std::vector<std::pair<const ModeledFile*, std::vector<ScanHit>>> groups;
    std::unordered_map<const ModeledFile*, size_t> group_of;
    for (const auto& h : hits) {
      auto [it, fresh] = group_of.try_emplace(h.file, groups.size());
      if (fresh) groups.push_back({h.file, {}});
      groups[it->second].second.push_back(h);
    }
    for (const auto& [file, list] : groups) answers.push_back(answer_hits(*file, file == query.get(), list));
  }
  // With the query's file first and the rest by path, the result does not depend on search order,
  // and the hit limit cuts the query's file last.
  std::stable_sort(answers.begin(), answers.end(), [](const FileAnswer& a, const FileAnswer& b) {
    if (a.query != b.query) return a.query;
    return a.path < b.path;
  });
  uint64_t emitted = 0;
  for (auto& a : answers) {
    RenameFileHits group;
    group.path = std::move(a.path);
    for (auto& hit : a.hits) {
      // Checked before a hit is added, so exactly reaching the limit is not a truncation: with a
      // limit of 3, three hits leave the flag unset and a fourth sets it. The hits already taken
      // from that file are kept.
      if (emitted >= ctx.query.hit_limit) {
        out.truncated = true;
        break;
      }
      group.hits.push_back(std::move(hit));
      ++emitted;
    }
    // Drops a query file without hits, and a file whose first hit already met the limit.
    if (!group.hits.empty()) out.files.push_back(std::move(group));
    if (out.truncated) break;
  }
  return out;
}

}  // namespace core::php
