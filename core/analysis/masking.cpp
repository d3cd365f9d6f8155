// The one masking of the analysis panel. The secret words are the table that the editor's
// Laravel values read too (resources/analysis/secret_names.json, embedded at build time).

#include "core/analysis/masking.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

#include "core/analysis/run.h"

namespace core::analysis {

extern const std::string_view kSecretNamesTable;

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const std::unordered_set<std::string>& secret_parts() {
  static const std::unordered_set<std::string> parts = [] {
    std::unordered_set<std::string> out;
    const auto table = nlohmann::json::parse(kSecretNamesTable);
    for (const char* list : {"words", "forms"})
      for (const auto& w : table.at(list)) out.insert(w.get<std::string>());
    return out;
  }();
  return parts;
}

// The parts of a name in capitals: cut at every other character, between a small letter and a
// capital, before the last capital of a run that a small letter follows, between letters and digits.
std::vector<std::string> name_parts(std::string_view name) {
  std::vector<std::string> out;
  std::string part;
  const auto flush = [&] {
    if (!part.empty()) out.push_back(std::move(part));
    part.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_lower(c) && !is_upper(c) && !is_digit(c)) {
      flush();
      continue;
    }
    if (!part.empty()) {
      const char prev = name[i - 1];
      if ((is_upper(c) && is_lower(prev)) || is_digit(c) != is_digit(prev)) {
        flush();
      } else if (is_lower(c) && is_upper(prev) && part.size() > 1 && is_upper(part[part.size() - 2])) {
        const char last = part.back();
        part.pop_back();
        flush();
        part += last;
      }
    }
    part += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  flush();
  return out;
}

bool scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-'; }

// Where free text certainly ends an address: a line, a quote or an angle bracket.
bool text_end(char c) { return c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>'; }

// Where a parser that follows the standard ends the authority.
bool authority_end(char c) { return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || text_end(c); }

bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '[' || c == '-' || c == '.' || c == '_'; }

// The start of the scheme of the address whose "://" is at `at`, or npos when it has none.
size_t scheme_start(std::string_view text, size_t at, size_t floor) {
  size_t s = at;
  while (s > floor && scheme_char(text[s - 1])) --s;
  if (s == at || !std::isalpha(static_cast<unsigned char>(text[s]))) return std::string_view::npos;
  return s;
}

// The user information of each address in `text`: [first byte, the "@" after it).
std::vector<std::pair<size_t, size_t>> user_info_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t floor = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", std::max(at + 3, floor + 1))) {
    if (scheme_start(text, at, floor) == std::string_view::npos) continue;
    const size_t from = at + 3;
    if (from >= text.size() || text[from] == '/') continue;
    size_t std_end = from;
    while (std_end < text.size() && !authority_end(text[std_end])) ++std_end;
    // The address runs on to the next address or the end of its line or quote.
    size_t ext_end = from;
    while (ext_end < text.size() && !text_end(text[ext_end])) {
      if (text.compare(ext_end, 3, "://") == 0) {
        const size_t s = scheme_start(text, ext_end, from);
        ext_end = s == std::string_view::npos ? ext_end : s;
        break;
      }
      ++ext_end;
    }
    const std::string_view authority = text.substr(from, std_end - from);
    const size_t colon = authority.find(':');
    const std::string_view after_colon = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    const bool port = colon != std::string_view::npos && !after_colon.empty() &&
                      std::all_of(after_colon.begin(), after_colon.end(), is_digit);
    size_t sign = std::string_view::npos;
    if (colon != std::string_view::npos && !port && colon < authority.find('@')) {
      // A password may hold what ends the authority for a strict parser: the last "@" of the
      // address that a host follows, not right after a "/", ends it.
      for (size_t i = ext_end; i > from + colon; --i)
        if (text[i - 1] == '@' && i < text.size() && host_char(text[i]) && text[i - 2] != '/') {
          sign = i - 1;
          break;
        }
    }
    if (sign == std::string_view::npos) {
      const size_t last = authority.rfind('@');
      if (last != std::string_view::npos) sign = from + last;
    }
    if (sign == std::string_view::npos || sign == from) continue;
    out.emplace_back(from, sign);
    floor = sign;
  }
  return out;
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A value too short or too plain to mask wherever it appears.
bool plain_value(std::string_view v) {
  if (v.size() < 4) return true;
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "null" || lower == "(null)" || lower == "true" || lower == "false" || lower == "empty" ||
         lower == "none" || v.find(kSecretMask) != std::string_view::npos;
}

void replace_all(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + kSecretMask.size()))
    text.replace(at, what.size(), kSecretMask);
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const auto& parts = secret_parts();
  for (const auto& p : name_parts(name)) {
    if (parts.contains(p)) return true;
    if (p.size() > 1 && p.back() == 'S' && parts.contains(p.substr(0, p.size() - 1))) return true;
  }
  return false;
}

std::string mask_address_user_info(std::string_view text) {
  const auto spans = user_info_spans(text);
  if (spans.empty()) return std::string(text);
  std::string out;
  size_t copied = 0;
  for (const auto& [from, to] : spans) {
    out.append(text.substr(copied, from - copied));
    out += kSecretMask;
    copied = to;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> env_secret_values(std::string_view env_text) {
  std::vector<std::string> found;
  const auto add = [&](std::string_view v) {
    for (const std::string& form : {std::string(v), percent_decoded(v)})
      if (!plain_value(form)) found.push_back(form);
  };
  for (const auto& e : parse_env_file(env_text)) {
    if (is_secret_name(e.name) && !e.value.empty()) {
      add(e.value);
      if (e.value.starts_with("base64:")) add(std::string_view(e.value).substr(7));
    }
    for (const auto& [from, to] : user_info_spans(e.value)) {
      const std::string_view info = std::string_view(e.value).substr(from, to - from);
      add(info);
      if (const size_t colon = info.find(':'); colon != std::string_view::npos) add(info.substr(colon + 1));
    }
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::string mask_secret_text(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& s : secrets) replace_all(out, s);
  return mask_address_user_info(out);
}

bool mask_secret_json(nlohmann::ordered_json& value, const std::vector<std::string>& secrets) {
  bool changed = false;
  // A walk of its own rather than recursion: the answer's depth is the application's.
  std::vector<nlohmann::ordered_json*> stack{&value};
  while (!stack.empty()) {
    nlohmann::ordered_json& v = *stack.back();
    stack.pop_back();
    if (v.is_string()) {
      auto& s = v.get_ref<std::string&>();
      std::string masked = mask_secret_text(s, secrets);
      if (masked != s) {
        s = std::move(masked);
        changed = true;
      }
    } else if (v.is_array()) {
      for (auto& e : v) stack.push_back(&e);
    } else if (v.is_object()) {
      bool renamed = false;
      for (auto it = v.begin(); it != v.end() && !renamed; ++it) renamed = mask_secret_text(it.key(), secrets) != it.key();
      if (renamed) {
        changed = true;
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[mask_secret_text(it.key(), secrets)] = std::move(it.value());
        v = std::move(out);
      }
      for (auto it = v.begin(); it != v.end(); ++it) stack.push_back(&it.value());
    }
  }
  return changed;
}

}  // namespace core::analysis
