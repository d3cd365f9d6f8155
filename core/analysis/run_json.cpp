// The run's JSON lookups: strict and lenient reading, pointers with wildcards, matches located
// in their text. Knows nothing of rules beyond where a value sits.

#include "core/analysis/run_parts.h"

namespace core::analysis {

using namespace run_parts;

namespace run_parts {

// Reads JSON text, strictly at first and then with comments and trailing commas taken out, and
// follows pointers into it. A pointer without a "*" segment goes to pointer_lookup and gives at
// most one match. One with a wildcard goes to walk_matches, which notes the keys it passes; locate
// then searches the source for those keys, so that matches can be put in text order. A match holds
// a plain pointer into the parsed document, so the document must outlive it.
std::optional<std::string> json_value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// Nulls, objects and nested arrays are left out, so positions may shift: [1, null, "a"] gives "1"
// and "a".
std::vector<std::string> json_array_texts(const json& a) {
  std::vector<std::string> out;
  for (const auto& e : a)
    if (auto t = json_value_text(e)) out.push_back(std::move(*t));
  return out;
}

namespace {

std::optional<json> parse_strict(std::string_view text) {
  // The last argument turns exceptions off; a failed parse comes back as a discarded value
  // instead.
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// "~1" must be decoded before "~0". "~01" stands for the text "~1"; decoding "~0" first would make
// a new "~1" of it and then a "/".
std::string unescape_segment(std::string_view s) {
  std::string a;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' && i + 1 < s.size() && s[i + 1] == '1') {
      a += '/';
      ++i;
    } else {
      a += s[i];
    }
  }
  std::string b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == '~' && i + 1 < a.size() && a[i + 1] == '0') {
      b += '~';
      ++i;
    } else {
      b += a[i];
    }
  }
  return b;
}

// Gives at least one piece, and keeps empty ones: "a//b" gives "a", "" and "b". The pieces are
// views into `p`.
std::vector<std::string_view> split_pointer(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    out.push_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

// RFC 6901, strict about array indices.
const json* pointer_lookup(const json& root, std::string_view pointer) {
  // The empty pointer is the whole document, while "/" asks for the member whose name is empty.
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const json* cur = &root;
  auto parts = split_pointer(pointer.substr(1));
  for (auto raw : parts) {
    std::string seg = unescape_segment(raw);
    if (cur->is_object()) {
      auto it = cur->find(seg);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Just plain decimal indices pass: "0" and "12" do, while "01", "-" and the empty segment
      // find nothing.
      if (seg.empty() || seg.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      if (seg.size() > 1 && seg[0] == '0') return nullptr;
      size_t idx = 0;
      auto [p, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), idx);
      // Digits too many for size_t set `ec`, so a huge index is a miss and does not wrap round to
      // a small one.
      if (ec != std::errc() || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

namespace {

// The values a wildcard pointer's segments reach, depth first, with an explicit stack (a
// pointer of many segments over deep JSON must not exhaust the thread's stack); false when
// more than `limit` matches would be made.
bool walk_matches(const json& root, const std::vector<std::string>& segs, size_t limit, std::vector<JsonMatch>& out) {
  struct Frame {
    const json* value;
    size_t segment;
    size_t next = 0;  // the next member or element a wildcard visits
    json::const_iterator member{};
    bool entered = false;  // this frame's capture or key is on `cur`
    bool captured = false;
  };
  JsonMatch cur;
  std::vector<Frame> stack{{&root, 0}};
  // Leaves the top frame, taking back what its parent added for it.
  const auto leave = [&] {
    stack.pop_back();
    if (stack.empty()) return;
    Frame& up = stack.back();
    // Each child pushed exactly one key, but only a wildcard pushed a capture as well, hence the
    // flag.
    if (up.captured) cur.captures.pop_back();
    cur.keys.pop_back();
    up.captured = false;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.segment == segs.size()) {
      // Checked before adding, so a limit of 2 allows two matches and fails on reaching the third.
      if (out.size() >= limit) return false;
      JsonMatch m = cur;
      m.value = f.value;
      out.push_back(std::move(m));
      leave();
      continue;
    }
    const json& v = *f.value;
    const std::string& s = segs[f.segment];
    const json* child = nullptr;
    if (s == "*") {
      if (v.is_object()) {
        if (!f.entered) f.member = v.begin();
        f.entered = true;
        if (f.member != v.end()) {
          cur.captures.push_back(f.member.key());
          cur.keys.emplace_back(f.member.key());
          f.captured = true;
          child = &f.member.value();
          ++f.member;
        }
      } else if (v.is_array()) {
        f.entered = true;
        if (f.next < v.size()) {
          cur.captures.push_back(std::to_string(f.next));
          // An element has no key in the text, so an empty key is noted for locate to skip; the
          // index is still captured.
          cur.keys.emplace_back(std::nullopt);
          f.captured = true;
          child = &v[f.next];
          ++f.next;
        }
      }
    } else if (!f.entered) {
      // A plain segment has one child at most. When the walk comes back to this frame `child`
      // stays null and the frame is left.
      f.entered = true;
      if (v.is_object()) {
        auto it = v.find(s);
        if (it != v.end()) {
          cur.keys.emplace_back(s);
          child = &*it;
        }
      } else if (v.is_array()) {
        std::string_view d = s;
        // Indices are read more loosely than in pointer_lookup: "+1" and "01" both reach element 1
        // here.
        if (!d.empty() && d[0] == '+') d.remove_prefix(1);
        size_t idx = 0;
        if (!d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos) {
          auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), idx);
          if (ec == std::errc() && idx < v.size()) {
            cur.keys.emplace_back(std::nullopt);
            child = &v[idx];
          }
        }
      }
    }
    if (child) {
      const size_t next = f.segment + 1;
      // push_back may move the frames, so `f` must not be used after this; the loop takes the top
      // frame afresh.
      stack.push_back({child, next});
      continue;
    }
    leave();  // nothing (more) below this frame
  }
  return true;
}

// Tells a key from a string value with the same text: only a key has a colon after it, with white
// space at most in between.
bool followed_by_colon(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t j = at;
    char32_t c = base::next_code_point(text, j);
    if (c == ':') return true;
    if (!base::is_unicode_white_space(c)) return false;
    at = j;
  }
  return false;
}

// Keys are searched from the outermost in, each after the end of the one before. In
// {"x":"b","b":{"c":1}} with keys b, c, the "b" at 5 is a value and is passed over, the key is
// found at 9, and "c" at 14 becomes the offset.
void locate(JsonMatch& m, std::string_view text) {
  size_t from = 0;
  for (const auto& k : m.keys) {
    if (!k) continue;
    std::string lit = base::json_string(*k);
    bool found = false;
    size_t at = from;
    while ((at = text.find(lit, at)) != std::string_view::npos) {
      if (followed_by_colon(text, at + lit.size())) {
        found = true;
        break;
      }
      at += lit.size();
    }
    // The place of the last key found is kept, so a match can be located at one of its ancestors
    // rather than at itself.
    if (!found) return;
    m.located = true;
    m.offset = at;
    from = at + lit.size();
  }
}

}  // namespace

std::vector<JsonMatch> object_member_matches(const json& obj, std::string_view pointer, std::string_view text, const Budget* budget) {
  // A member is looked for as a key inside the keys that lead to its object, not as the first
  // string of its name anywhere (a script that runs a dependency of the same name).
  std::vector<std::optional<std::string>> path;
  if (!pointer.empty())
    for (auto raw : split_pointer(pointer.substr(1))) path.emplace_back(unescape_segment(raw));
  std::vector<JsonMatch> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (budget) budget->tick();
    JsonMatch m;
    m.captures.push_back(it.key());
    m.value = &it.value();
    m.keys = path;
    m.keys.emplace_back(it.key());
    locate(m, text);
    // Only the member's own key places it.
    if (m.located && !text.substr(m.offset).starts_with(base::json_string(it.key()))) m.located = false;
    // The keys served the search only; callers get the member's name as the one capture.
    m.keys.clear();
    out.push_back(std::move(m));
  }
  return out;
}

// Over the run's texts and within its budget when `run` is given, else over the snapshot.
JsonValues collect_json_values(const ProjectSnapshot& snap, const JsonAt& at, RunContext* run) {
  // The first file that gives at least one value wins and later ones are not read. A file that is
  // missing, unreadable as JSON or without a match is passed over.
  for (auto path : match_snapshot_paths(snap, at.file)) {
    const std::string* t = nullptr;
    if (run) {
      run->budget->tick();
      t = run_text(*run, path);
    } else if (const auto* held = snapshot_text(snap, path); held && *held) {
      t = &**held;
    }
    if (!t) continue;
    auto v = read_json_lenient(*t);
    if (!v) continue;
    JsonValues out;
    // The document sits on the heap so that the pointers in `values` stay good when the JsonValues
    // is moved.
    out.doc = std::make_unique<json>(std::move(*v));
    std::string_view src = *t;
    auto ms = find_json_matches_within(*out.doc, &src, at.pointer, run ? run->budget->left() / kEntryCost : SIZE_MAX,
                                       [run] { if (run) run->budget->tick(); });
    if (!ms) {
      if (run) run->budget->too_large();
      continue;
    }
    if (ms->empty()) continue;
    if (run) run->budget->charge(ms->size() * kEntryCost);
    for (const auto& m : *ms) out.values.push_back(m.value);
    return out;
  }
  return {};
}

}  // namespace run_parts

std::optional<nlohmann::json> read_json_lenient(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Text that is already valid JSON never goes through the cleaning below.
  if (auto v = parse_strict(text)) return v;
  std::string clean;
  clean.reserve(text.size());
  auto next_significant = [&](size_t i) {
    // The next byte that is neither blank nor inside a comment.
    while (i < text.size()) {
      char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t e = text.find("*/", i + 2);
        i = e == std::string_view::npos ? text.size() : e + 2;
      } else {
        return c;
      }
    }
    return '\0';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // An unclosed string, or a backslash as the last byte, takes `j` past the end. It is pulled
      // back so that `i` and the copy stay inside the text, and the strict parse then refuses the
      // result.
      j = std::min(j, text.size() - 1);
      clean.append(text.substr(i, j - i + 1));
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t e = text.find("*/", i + 2);
      clean += ' ';
      // Stops on the closing "/", which the loop's own step then passes.
      i = e == std::string_view::npos ? text.size() : e + 1;
    } else if (c == ',') {
      char n = next_significant(i + 1);
      clean += (n == ']' || n == '}') ? ' ' : ',';
    } else {
      clean += c;
    }
  }
  return parse_strict(clean);
}

bool pointer_has_wildcard(std::string_view pointer) {
  auto parts = split_pointer(pointer);
  // Starts at 1 because the first piece is what stands before the leading "/". A wildcard is a
  // whole segment: "/a*" names a member called "a*".
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i] == "*") return true;
  return false;
}

std::vector<JsonMatch> find_json_matches(const nlohmann::json& value, const std::string_view* source, std::string_view pointer) {
  // The result can be read unchecked, since a count of SIZE_MAX matches is out of reach.
  return *find_json_matches_within(value, source, pointer, SIZE_MAX);
}

std::optional<std::vector<JsonMatch>> find_json_matches_within(const nlohmann::json& value, const std::string_view* source,
                                                               std::string_view pointer, size_t limit,
                                                               const std::function<void()>& step) {
  std::vector<JsonMatch> out;
  if (!pointer_has_wildcard(pointer)) {
    // An exact pointer that finds nothing gives an empty list, not none, which is kept for passing
    // the limit. Its match is not located, even with a source, and has no captures.
    if (const json* v = pointer_lookup(value, pointer)) {
      JsonMatch m;
      m.value = v;
      out.push_back(std::move(m));
    }
    return out;
  }
  auto parts = split_pointer(pointer);
  std::vector<std::string> segs;
  for (size_t i = 1; i < parts.size(); ++i) segs.push_back(unescape_segment(parts[i]));
  if (!walk_matches(value, segs, limit, out)) return std::nullopt;
  if (source) {
    for (auto& m : out) {
      if (step) step();
      locate(m, *source);
    }
    std::stable_sort(out.begin(), out.end(), [](const JsonMatch& a, const JsonMatch& b) {
      if (a.located != b.located) return a.located;
      return a.located && a.offset < b.offset;
    });
  }
  return out;
}

}  // namespace core::analysis
