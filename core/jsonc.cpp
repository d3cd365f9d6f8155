#include "core/jsonc.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/utf8.h"

namespace core {

namespace {

bool is_json_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the text with trailing Unicode white space removed.
size_t trimmed_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    if (!is_unicode_space(base::next_code_point(s, i))) break;
    end = start;
  }
  return end;
}

std::string_view trim_end(std::string_view s) { return s.substr(0, trimmed_end(s)); }

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_unicode_space(base::next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// End of the string literal that opens at `i` (past its closing quotation mark, or the text's end).
size_t string_end(std::string_view t, size_t i) {
  size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == '"') return j + 1;
    ++j;
  }
  return t.size();
}

enum class Tok { String, Punct, Word };

struct Token {
  size_t start, end;
  Tok kind;
};

std::vector<Token> tokenize(std::string_view t) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (is_json_space(c)) {
      ++i;
      continue;
    }
    if (t.substr(i, 3) == "\xEF\xBB\xBF") {
      i += 3;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) break;
      i = e + 2;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t e = t.find('\n', i + 2);
      if (e == std::string_view::npos) break;
      i = e;
      continue;
    }
    if (c == '"') {
      size_t e = string_end(t, i);
      out.push_back({i, e, Tok::String});
      i = e;
      continue;
    }
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      out.push_back({i, i + 1, Tok::Punct});
      ++i;
      continue;
    }
    if (c == '/') {
      out.push_back({i, i + 1, Tok::Word});
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size()) {
      const char d = t[j];
      if (is_json_space(d) || d == '"' || d == ',' || d == '/' || d == ':' || d == '[' || d == ']' || d == '{' ||
          d == '}')
        break;
      ++j;
    }
    out.push_back({i, j, Tok::Word});
    i = j;
  }
  return out;
}

bool is_punct(std::string_view t, const Token& k, char c) { return k.kind == Tok::Punct && t[k.start] == c; }

std::optional<std::string> decode_string_literal(std::string_view lit) {
  if (lit.size() < 2 || lit.back() != '"') return std::nullopt;
  auto v = nlohmann::json::parse(lit, nullptr, false);
  if (v.is_discarded() || !v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

void write_string(std::string& out, std::string_view s) { base::append_json_string(out, s); }

// Shortest digits that read back to the same double, laid out as decimal between 1e-5 and
// 1e16 and in exponent form outside.
std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  std::string s = fmt::format("{}", v);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  int exp10 = 0;
  if (auto e = s.find_first_of("eE"); e != std::string::npos) {
    exp10 = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  std::string digits;
  int point = -1;
  for (char c : s) {
    if (c == '.') point = static_cast<int>(digits.size());
    else digits += c;
  }
  if (point < 0) point = static_cast<int>(digits.size());
  // Leading zeros move the decimal point.
  size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= static_cast<int>(lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return sign + "0.0";
  const int n = static_cast<int>(digits.size());
  const int kk = point + exp10;  // value = 0.digits x 10^kk
  std::string out = sign;
  if (n <= kk && kk <= 16) {
    out += digits + std::string(static_cast<size_t>(kk - n), '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

void write_scalar(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += format_double(v.get<double>()); break;
    case nlohmann::json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    default: out += "null"; break;
  }
}

void write_pretty(std::string& out, const nlohmann::json& v, size_t indent) {
  if (v.is_object() || v.is_array()) {
    const bool obj = v.is_object();
    if (v.empty()) {
      out += obj ? "{}" : "[]";
      return;
    }
    out += obj ? "{\n" : "[\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out.append(indent + 2, ' ');
      if (obj) {
        write_string(out, it.key());
        out += ": ";
      }
      write_pretty(out, *it, indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += obj ? '}' : ']';
    return;
  }
  write_scalar(out, v);
}

// Offset of the first "//" of the line that is not inside a string literal of that line.
size_t line_comment_at(std::string_view line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string strip_jsonc(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::optional<size_t> pending;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      size_t e = string_end(t, i);
      out.append(t.substr(i, e - i));
      pending.reset();
      i = e;
    } else if (c == ',') {
      pending = out.size();
      out += ',';
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      i = e == std::string_view::npos ? t.size() : e + 2;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t e = t.find('\n', i + 2);
      i = e == std::string_view::npos ? t.size() : e;
    } else if (c == '}' || c == ']') {
      if (pending) out[*pending] = ' ';
      pending.reset();
      out += c;
      ++i;
    } else if (is_json_space(c)) {
      out += c;
      ++i;
    } else {
      // "/" that opens no comment, and every other character (multi-byte ones byte by byte).
      out += c;
      pending.reset();
      ++i;
    }
  }
  return out;
}

std::optional<JsoncObject> jsonc_find_key_span(std::string_view t) {
  const auto toks = tokenize(t);
  if (toks.empty() || !is_punct(t, toks[0], '{')) return std::nullopt;
  JsoncObject obj;
  size_t k = 1;
  for (;;) {
    if (k >= toks.size()) return std::nullopt;
    const Token& tok = toks[k];
    if (is_punct(t, tok, '}')) {
      obj.close = tok.start;
      return obj;
    }
    if (is_punct(t, tok, ',')) {
      if (k + 1 >= toks.size()) return std::nullopt;
      ++k;
      continue;
    }
    if (tok.kind != Tok::String || k + 1 >= toks.size()) return std::nullopt;
    if (!is_punct(t, toks[k + 1], ':') || k + 2 >= toks.size()) return std::nullopt;
    auto key = decode_string_literal(t.substr(tok.start, tok.end - tok.start));
    if (!key) return std::nullopt;
    size_t v = k + 2;
    size_t last = v;
    const Token& first = toks[v];
    if (is_punct(t, first, '{') || is_punct(t, first, '[')) {
      int depth = 0;
      size_t j = v;
      for (; j < toks.size(); ++j) {
        if (is_punct(t, toks[j], '{') || is_punct(t, toks[j], '[')) ++depth;
        else if (is_punct(t, toks[j], '}') || is_punct(t, toks[j], ']')) {
          if (--depth == 0) break;
        }
      }
      if (j >= toks.size()) return std::nullopt;
      last = j;
    } else if (first.kind == Tok::Punct) {
      return std::nullopt;
    }
    JsoncEntry e;
    e.key = std::move(*key);
    e.key_start = tok.start;
    e.value_start = first.start;
    e.value_end = toks[last].end;
    e.end = e.value_end;
    k = last + 1;
    if (k < toks.size() && is_punct(t, toks[k], ',')) {
      e.end = toks[k].end;
      ++k;
    }
    obj.entries.push_back(std::move(e));
    if (k >= toks.size()) return std::nullopt;
  }
}

std::string jsonc_write_value(const nlohmann::json& value) {
  std::string out;
  if (value.is_array()) {
    bool flat = true;
    for (const auto& e : value)
      if (e.is_structured() || e.is_binary()) flat = false;
    if (flat) {
      out += '[';
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ", ";
        first = false;
        write_scalar(out, e);
      }
      out += ']';
      return out;
    }
  }
  std::string pretty;
  write_pretty(pretty, value, 0);
  out.reserve(pretty.size());
  for (char c : pretty) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::optional<std::string> jsonc_set_key(std::string_view t, std::string_view key, const nlohmann::json& value) {
  auto obj = jsonc_find_key_span(t);
  if (!obj) return std::nullopt;
  const std::string vtext = jsonc_write_value(value);
  for (auto it = obj->entries.rbegin(); it != obj->entries.rend(); ++it) {
    if (it->key != key) continue;
    std::string out(t.substr(0, it->value_start));
    out += vtext;
    out += t.substr(it->value_end);
    return out;
  }

  const std::string_view head = trim_end(t.substr(0, obj->close));
  // The comma goes right after the code of the last line that has any, before that line's
  // comment; lines holding only a comment are passed over.
  std::string prefix(head);
  size_t line_end = head.size();
  for (;;) {
    const size_t nl = line_end == 0 ? std::string_view::npos : head.rfind('\n', line_end - 1);
    const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = head.substr(line_start, line_end - line_start);
    const size_t cut = line_comment_at(line);
    const std::string_view code = trim_end(line.substr(0, cut == std::string_view::npos ? line.size() : cut));
    if (!trim(code).empty()) {
      const char decider = code.back();
      if (decider != ',' && decider != '{') prefix.insert(line_start + code.size(), ",");
      break;
    }
    if (line_start == 0) break;
    line_end = line_start - 1;
  }

  std::string out = prefix;
  out += "\n  ";
  write_string(out, key);
  out += ": ";
  out += vtext;
  out += '\n';
  out += t.substr(obj->close);
  return out;
}

std::optional<std::string> jsonc_remove_key(std::string_view t, std::string_view key) {
  auto obj = jsonc_find_key_span(t);
  if (!obj) return std::nullopt;
  std::string out(t);
  for (auto it = obj->entries.rbegin(); it != obj->entries.rend(); ++it) {
    if (it->key != key) continue;
    const size_t nl_before = it->key_start == 0 ? std::string::npos : out.rfind('\n', it->key_start - 1);
    const size_t line_start = nl_before == std::string::npos ? 0 : nl_before + 1;
    const size_t nl_after = out.find('\n', it->end);
    const size_t line_end = nl_after == std::string::npos ? out.size() : nl_after;
    const size_t after_line = nl_after == std::string::npos ? out.size() : nl_after + 1;
    const std::string_view before = std::string_view(out).substr(line_start, it->key_start - line_start);
    const std::string_view rest = trim(std::string_view(out).substr(it->end, line_end - it->end));
    if (trim(before).empty() && (rest.empty() || (rest.size() >= 2 && rest.starts_with("//")))) {
      out.erase(line_start, after_line - line_start);
    } else {
      size_t stop = it->end;
      while (stop < out.size() && (out[stop] == ' ' || out[stop] == '\t')) ++stop;
      out.erase(it->key_start, stop - it->key_start);
    }
  }
  return out;
}

}  // namespace core
