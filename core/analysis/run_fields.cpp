// The run's field rules: an item's fields from its match, file and facts, with the name
// templates, transforms and splits they use. Knows nothing of where items come from.

#include "core/analysis/run_parts.h"

namespace core::analysis {

namespace run_parts {

// Computes the fields of an item. eval_item_fields runs eval_field_rule for each rule in two
// passes and stores the results in the map that find_field reads through the item, so a later rule
// can build on an earlier field. eval_field_rule takes raw strings from one source, then splits,
// transforms, replaces, trims and filters them in that order, and turns to the `or` rule when
// nothing is left. Text made on the way is charged to the run's budget, which is what stops a rule
// that multiplies its input.
std::string lower_text(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = base::next_code_point(s, i);
    for (char32_t l : core::lower_full(c)) base::append_utf8(out, l);
  }
  return out;
}

namespace {

// The item's field of that name, else its base's.
const FieldValue* find_field(const ItemContext& item, const std::string& name) {
  for (const Fields* f : {item.fields, item.base}) {
    if (!f) continue;
    auto it = f->find(name);
    if (it != f->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

// A placeholder is looked up among the fields, then the item's named values, and last, for
// "{name}" alone, the item's own name. An unknown one becomes nothing: "{name}-{x}" for an item
// named "users" with no "x" gives "users-".
std::string render_name_template(RunContext& run, std::string_view t, const ItemContext& item) {
  std::string out;
  // One reading is enough, because the loop itself charges nothing; the whole text is charged once
  // at the end.
  const uint64_t limit = run.budget->left();
  size_t i = 0;
  while (i < t.size()) {
    // Placeholders repeat what they name: a long template of them is stopped as it grows.
    if (out.size() > limit) run.budget->too_large();
    if (t[i] != '{') {
      out += t[i++];
      continue;
    }
    size_t close = t.find('}', i + 1);
    // A "{" that is never closed is ordinary text, copied with everything after it.
    if (close == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    std::string name(t.substr(i + 1, close - i - 1));
    bool done = false;
    if (const FieldValue* field = find_field(item, name)) {
      if (auto* s = std::get_if<std::string>(field)) {
        out += *s;
      } else if (auto* l = std::get_if<std::vector<std::string>>(field)) {
        for (size_t k = 0; k < l->size(); ++k) {
          if (k) out += ", ";
          out += (*l)[k];
        }
      }
      // A field that was found ends the lookup even if it holds neither text nor a list, so a
      // named value cannot take its place.
      done = true;
    }
    if (!done)
      for (const auto& [k, v] : item.named)
        if (k == name) {
          out += v;
          done = true;
          break;
        }
    if (!done && name == "name") out += item.name;
    i = close + 1;
  }
  charge(run, out.size());
  return out;
}

namespace {

// Only the last word is made plural: from the snake text "order_item", "order_" is kept and "item"
// alone goes to pluralize.
std::string snake_plural(std::string_view s) {
  std::string snake = to_snake_case(s);
  size_t us = snake.rfind('_');
  if (us == std::string::npos) return pluralize(snake);
  return snake.substr(0, us) + "_" + pluralize(std::string_view(snake).substr(us + 1));
}

// The "::class" endings must go before the cut at the last backslash: "App\User::class" gives
// "User".
std::string basename_transform(std::string_view s) {
  while (s.ends_with("::class")) s.remove_suffix(7);
  size_t bs = s.rfind('\\');
  return std::string(bs == std::string_view::npos ? s : s.substr(bs + 1));
}

// The first letter of the text, and of each part after a "/" or "\\", in upper case.
std::string upper_first_letters(std::string_view s) {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    const size_t from = i;
    const char32_t c = base::next_code_point(s, i);
    // Just the first letters are mapped, one code point to one code point; the rest is copied byte
    // for byte. "admin/users" gives "Admin/Users".
    if (first) base::append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
    else out.append(s.substr(from, i - from));
    first = c == '/' || c == '\\';
  }
  return out;
}

// Steps run from left to right, each on the result of the one before: "basename|lower" makes
// "user" of "App\User". A step with an unknown name, or an empty one, leaves the text as it is.
std::string apply_transforms(std::string v, std::string_view chain) {
  size_t start = 0;
  for (;;) {
    size_t bar = chain.find('|', start);
    std::string_view step = trim_ws(chain.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (step == "trim") v = std::string(trim_ws(v));
    else if (step == "lower") v = lower_text(v);
    else if (step == "snake") v = to_snake_case(v);
    else if (step == "plural") v = pluralize(v);
    else if (step == "singular") v = singularize(v);
    else if (step == "snakePlural") v = snake_plural(v);
    else if (step == "basename") v = basename_transform(v);
    else if (step == "upperFirst") v = upper_first_letters(v);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return v;
}

// "lines", "words" and "quoted" are reserved names, an empty `how` gives one piece a character,
// and anything else is a literal separator. Empty pieces between separators are kept here ("a,,b"
// gives three); eval_field_rule drops them later.
std::vector<std::string> split_pieces(std::string_view v, std::string_view how) {
  std::vector<std::string> out;
  if (how == "lines") {
    for (auto line : split_lines(v)) out.emplace_back(line);
  } else if (how == "words") {
    size_t i = 0;
    std::string cur;
    while (i < v.size()) {
      size_t j = i;
      char32_t c = base::next_code_point(v, j);
      if (base::is_unicode_white_space(c)) {
        if (!cur.empty()) out.push_back(std::move(cur));
        // A moved-from string has no promised content, so it is cleared before the next word is
        // gathered.
        cur.clear();
      } else {
        cur.append(v.substr(i, j - i));
      }
      i = j;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
  } else if (how == "quoted") {
    size_t i = 0;
    while (i < v.size()) {
      char q = v[i];
      // The closing quote must be the same character as the opening one, so a single quote inside
      // double quotes belongs to the piece. Text outside quotes is skipped.
      if (q != '"' && q != '\'') {
        ++i;
        continue;
      }
      size_t close = v.find(q, i + 1);
      if (close == std::string_view::npos) break;
      out.emplace_back(v.substr(i + 1, close - i - 1));
      i = close + 1;
    }
  } else if (how.empty()) {
    for (size_t i = 0; i < v.size();) {
      size_t j = base::next_char_boundary(v, i);
      out.emplace_back(v.substr(i, j - i));
      i = j;
    }
  } else {
    // The separator cannot be empty here. An empty one would be found at the same place again and
    // again, and the loop would not end.
    size_t start = 0;
    for (;;) {
      size_t at = v.find(how, start);
      out.emplace_back(v.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (at == std::string_view::npos) break;
      start = at + how.size();
    }
  }
  return out;
}

std::vector<std::string> split_value(RunContext& run, std::string_view v, std::string_view how) {
  auto pieces = split_pieces(v, how);
  // The number of pieces is charged as well as the text, since a long value cut into single
  // characters costs far more as separate strings than its length shows.
  run.budget->charge(pieces.size() * kEntryCost + v.size());
  return pieces;
}

}  // namespace

// The first source set, in the order of the branches below, gives the values; a later one is not
// read as a source. An error comes from a pattern that cannot be had or from scope_values. Finding
// nothing is no error and gives an empty FieldValue.
std::expected<FieldValue, std::string> eval_field_rule(RunContext& run, const FieldRule& rule, const ItemContext& item) {
  run.budget->tick();
  std::vector<std::string> values;
  bool list = rule.all;
  if (rule.path) {
    std::string_view p = item.path;
    std::string v;
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // For "app/Models/User.blade.php", "name" is "User.blade.php", "stem" is "User" (cut at the
    // first dot, not the last), "dir" is "app/Models", and any other word gives the whole path.
    if (*rule.path == "name") v = last;
    else if (*rule.path == "stem") v = last.substr(0, last.find('.'));
    else if (*rule.path == "dir") v = slash == std::string_view::npos ? "" : std::string(p.substr(0, slash));
    else v = p;
    // At most one prefix is removed, the first listed that fits, so order matters: with "app/"
    // listed before "app/Models/", the path "app/Models/User" becomes "Models/User". The suffixes
    // below work the same way.
    for (const auto& s : rule.strip)
      if (std::string_view(v).starts_with(s)) {
        v.erase(0, s.size());
        break;
      }
    for (const auto& s : rule.suffix)
      if (std::string_view(v).ends_with(s)) {
        v.erase(v.size() - s.size());
        break;
      }
    if (rule.sep) {
      const size_t slashes = static_cast<size_t>(std::count(v.begin(), v.end(), '/'));
      // The growth is worked out before the text is built: 4 slashes and a separator of 3 bytes
      // add 4 * 2 = 8 bytes. A separator of one byte or none cannot lengthen the path.
      if (rule.sep->size() > 1 && slashes * (rule.sep->size() - 1) > run.budget->left()) run.budget->too_large();
      std::string r;
      for (char c : v) {
        if (c == '/') r += *rule.sep;
        else r += c;
      }
      v = std::move(r);
    }
    charge(run, v.size());
    values.push_back(std::move(v));
  } else if (rule.from) {
    // Here "name" means the item's own name even if a field is called that, while in a name
    // template the field comes first.
    if (*rule.from == "name") {
      charge(run, item.name.size());
      values.push_back(item.name);
    } else {
      bool done = false;
      if (const FieldValue* field = find_field(item, *rule.from)) {
        if (auto* s = std::get_if<std::string>(field)) {
          charge(run, s->size());
          values.push_back(*s);
        } else if (auto* l = std::get_if<std::vector<std::string>>(field)) {
          for (const auto& e : *l) charge(run, e.size());
          values = *l;
          // A list field stays a list in the field that copies it, whether or not the rule asks
          // for `all`.
          list = true;
        }
        done = true;
      }
      if (!done)
        for (const auto& [k, v] : item.named)
          if (k == *rule.from) {
            charge(run, v.size());
            values.push_back(v);
            break;
          }
    }
  } else if (rule.pointer) {
    if (item.value) {
      // The limit is the number of matches the remaining budget can pay for, so the walk ends
      // before it makes more. No source text is passed, so matches keep the order of the walk.
      auto matches = find_json_matches_within(*item.value, nullptr, *rule.pointer, run.budget->left() / kEntryCost);
      // The next line reads `matches` unchecked, so this relies on too_large() not returning.
      if (!matches) run.budget->too_large();
      run.budget->charge(matches->size() * kEntryCost);
      for (const auto& m : *matches) {
        run.budget->tick();
        const json& v = *m.value;
        std::vector<std::string> got;
        // With `keys` an object gives its member names and other values give nothing. Without it
        // an array gives the texts of its simple elements, a simple value gives its own text, and
        // an object or null gives nothing.
        if (rule.keys) {
          if (v.is_object())
            for (auto it = v.begin(); it != v.end(); ++it) got.push_back(it.key());
        } else if (v.is_array()) {
          got = json_array_texts(v);
          list = true;
        } else if (auto t = json_value_text(v)) {
          got.push_back(std::move(*t));
        }
        for (auto& g : got) {
          if (rule.template_text) {
            std::string t = *rule.template_text;
            // There is no regex match behind a JSON value, so the template knows just one group,
            // the value itself, in both spellings: "v$1" over 8 gives "v8".
            for (std::string_view ref : {std::string_view("${1}"), std::string_view("$1")}) {
              std::string r;
              size_t at = 0;
              for (;;) {
                size_t f = t.find(ref, at);
                if (f == std::string::npos) {
                  r.append(t, at);
                  break;
                }
                r.append(t, at, f - at);
                if (r.size() + g.size() > run.budget->left()) run.budget->too_large();
                r += g;
                at = f + ref.size();
              }
              t = std::move(r);
            }
            g = std::move(t);
          }
          charge(run, g.size());
          values.push_back(std::move(g));
        }
      }
    }
    // The shape follows the rule and not the data: a wildcard that happens to reach one value
    // still gives a list of one.
    if (rule.keys || rule.all || pointer_has_wildcard(*rule.pointer)) list = true;
  } else if (rule.fact) {
    auto it = run.fact_table.find(*rule.fact);
    if (it != run.fact_table.end()) {
      charge(run, it->second.size());
      values.push_back(it->second);
    }
  } else if (rule.compose) {
    values.push_back(render_name_template(run, *rule.compose, item));
  } else if (rule.enclosing) {
    const auto& re = run.patterns.get(*rule.enclosing, rule.flags);
    if (!re) return std::unexpected(re.error());
    if (item.whole) {
      values.push_back(find_enclosing_names(*re, *item.whole, item.position, run.budget));
      charge(run, values.back().size());
    }
  } else if (rule.scope) {
    auto got = scope_values(run, *rule.scope, item);
    if (!got) return std::unexpected(got.error());
    values = std::move(*got);
    // Values joined into one, or cut down to the last, are a single text; otherwise a scope gives
    // a list.
    list = list || (!rule.scope->join && !rule.scope->last);
  } else if (rule.regex) {
    std::optional<std::string_view> src = rule.whole ? item.whole : item.text;
    // Over another field's value: none, nothing to match.
    std::string over_text;
    if (rule.over) {
      const FieldValue* field = find_field(item, *rule.over);
      over_text = field ? first_text(*field) : std::string();
      charge(run, over_text.size());
      src = field ? std::optional<std::string_view>(over_text) : std::nullopt;
    }
    // A copy, because the placeholders are filled in for this item. Each different path or value
    // therefore asks for a pattern of its own from run.patterns.
    std::string pattern = *rule.regex;
    // A text between \Q and \E, which nothing in it can end early: an "\E" in it is written apart.
    const auto literal_of = [](std::string_view text) {
      // The text a\Eb becomes \Qa\E\\\QEb\E: the quoting is closed, the backslash is written
      // escaped, and the quoting opens again before the E.
      std::string literal = "\\Q";
      for (size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\\E") == 0) {
          literal += "\\E\\\\\\QE";
          ++at;
        } else {
          literal += text[at];
        }
      }
      return literal + "\\E";
    };
    const auto fill = [&](std::string_view placeholder, const std::string& literal) {
      // The search goes on after the inserted literal. A value that contains the placeholder
      // itself would otherwise be filled in again without end.
      for (size_t at = pattern.find(placeholder); at != std::string::npos; at = pattern.find(placeholder, at + literal.size()))
        pattern.replace(at, placeholder.size(), literal);
    };
    if (rule.in) {
      // `in` is applied after `over` and so wins when both are set. If the other file has no text
      // there is nothing to search.
      const std::string* other = run_text(run, *rule.in);
      src = other ? std::optional<std::string_view>(*other) : std::nullopt;
      fill("{path}", literal_of(item.path));
    }
    if (rule.quote) {
      // No value to look for: nothing can match it.
      const FieldValue* field = find_field(item, *rule.quote);
      const std::string value = field ? first_text(*field) : std::string();
      if (value.empty()) src = std::nullopt;
      charge(run, value.size());
      fill("{" + *rule.quote + "}", literal_of(value));
    }
    // The pattern is fetched even when there is no text to search, so one that does not compile is
    // reported whatever the item holds.
    const auto& re = run.patterns.get(pattern, rule.flags);
    if (!re) return std::unexpected(re.error());
    std::string outer;
    if (src && rule.outer) {
      outer = outer_level(*src, run.budget);
      charge(run, outer.size());
      // `src` is only a view, which is why `outer` and `over_text` are declared outside the blocks
      // that fill them: they must outlive the search below.
      src = outer;
    }
    if (src) {
      std::string_view tmpl = rule.template_text ? std::string_view(*rule.template_text) : std::string_view("$1");
      if (rule.all) {
        re->each(*src, [&](const RegexMatch& m) {
          run.budget->tick();
          values.push_back(expand(run, *re, tmpl, m));
          return true;
        });
      } else if (auto m = re->first(*src)) {
        values.push_back(expand(run, *re, tmpl, *m));
      }
    }
  } else if (rule.template_text) {
    // A template on its own expands the captures of the match that made the item; an item without
    // such a match gives no value.
    if (item.captures && item.capture_regex) values.push_back(expand(run, *item.capture_regex, *rule.template_text, *item.captures));
  }
  if (rule.split) {
    std::vector<std::string> pieces;
    for (const auto& v : values) {
      auto p = split_value(run, v, *rule.split);
      pieces.insert(pieces.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    }
    values = std::move(pieces);
    // A split value is a list even when it came out as one piece.
    list = true;
  }
  if (rule.transform)
    for (auto& v : values) {
      v = apply_transforms(std::move(v), *rule.transform);
      charge(run, v.size());
    }
  // Each pair works on what the pair before it left: "a" to "b" followed by "b" to "c" turns "a"
  // into "c".
  for (const auto& [pattern, replacement] : rule.replace) {
    const auto& re = run.patterns.get(pattern, "");
    if (!re) return std::unexpected(re.error());
    for (auto& v : values) {
      run.budget->tick();
      // A replacement longer than what it replaces, or one at every empty match, multiplies
      // the text: the budget stops it as it grows.
      auto replaced = re->replace_all(v, replacement, run.budget->left());
      if (!replaced) run.budget->too_large();
      charge(run, replaced->size());
      v = std::move(*replaced);
    }
  }
  // Trimming comes before `drop` and `unique`, so both compare trimmed text: " a" and "a" count as
  // duplicates, and a blank value disappears.
  std::vector<std::string> clean;
  for (auto& v : values) {
    std::string t(trim_ws(v));
    if (t.empty()) continue;
    if (std::find(rule.drop.begin(), rule.drop.end(), t) != rule.drop.end()) continue;
    clean.push_back(std::move(t));
  }
  if (rule.unique) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    // insert copies the value into `seen` before it is moved on. The first of equal values keeps
    // its place: b, a, b gives b, a.
    for (auto& v : clean)
      if (seen.insert(v).second) kept.push_back(std::move(v));
    clean = std::move(kept);
  }
  if (clean.empty()) {
    // The fallback is a full rule with its own source and steps, run on the same item. It is
    // reached when no value is left after cleaning, not when a pattern fails.
    if (rule.or_rule) return eval_field_rule(run, *rule.or_rule, item);
    return FieldValue{};
  }
  if (list) return FieldValue{std::move(clean)};
  // Without a list shape the first value stands for the field and any others are discarded.
  return FieldValue{std::move(clean.front())};
}

// Plain rules first, then those reading other fields, each pass in name order.
std::expected<void, std::string> eval_item_fields(RunContext& run, const FieldMap& rules, ItemContext& item, Fields& fields) {
  // Set before the first rule runs, so that find_field sees each field as soon as it is stored.
  // The item keeps this pointer afterwards, so `fields` must outlive its use.
  item.fields = &fields;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [name, rule] : rules) {
      const bool reads_fields = rule.from || rule.compose || rule.quote || rule.over || (rule.scope && rule.scope->mount && rule.scope->mount->key);
      // Fields made in the first pass are there for all rules of the second. Between two rules of
      // the second pass name order decides: "b" can read "a", but "a" is evaluated before "b"
      // exists.
      if (reads_fields != (pass == 1)) continue;
      auto v = eval_field_rule(run, rule, item);
      if (!v) return std::unexpected(v.error());
      // An empty result is not stored, so a lookup of that name can still reach the item's base.
      if (!std::holds_alternative<std::monostate>(*v)) fields.insert_or_assign(name, std::move(*v));
    }
  }
  return {};
}

// No value and an empty list both give an empty text, so a caller that must tell a missing field
// apart has to check before calling.
std::string first_text(const FieldValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* l = std::get_if<std::vector<std::string>>(&v)) return l->empty() ? std::string() : l->front();
  return {};
}

}  // namespace run_parts

}  // namespace core::analysis
