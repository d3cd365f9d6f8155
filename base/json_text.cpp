#include "base/json_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace base {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of the eight bytes of `w` is below 0x20, a quote or a backslash: bit tricks
// with no false negatives (a false positive only sends the word byte by byte).
bool needs_escape(std::uint64_t w) {
  const std::uint64_t below = (w - kOnes * 0x20) & ~w;
  const std::uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
  return ((below | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs) != 0;
}

// nlohmann's own writer recurses per level; this one keeps the open containers on a stack
// and hands only scalars to nlohmann's serializer, so numbers and strings come out as before.
template <typename Json>
std::string write_json(const Json& root, bool pretty) {
  std::string out;
  nlohmann::detail::serializer<Json> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                             Json::error_handler_t::replace);
  struct Open {
    const Json* container;
    typename Json::const_iterator next;
    bool first;
  };
  std::vector<Open> stack;
  Json key = "";  // reused: keys are escaped as the strings they are
  const auto line = [&](size_t depth) {
    if (!pretty) return;
    out += '\n';
    out.append(2 * depth, ' ');
  };
  // Writes a scalar or an empty container whole, or opens a container.
  const auto begin = [&](const Json& v) {
    if ((v.is_object() || v.is_array()) && !v.empty()) {
      out += v.is_object() ? '{' : '[';
      stack.push_back({&v, v.cbegin(), true});
    } else if (v.is_object()) {
      out += "{}";
    } else if (v.is_array()) {
      out += "[]";
    } else {
      scalars.dump(v, false, false, 0);
    }
  };
  begin(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container->cend()) {
      const bool object = top.container->is_object();
      stack.pop_back();
      line(stack.size());
      out += object ? '}' : ']';
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    line(stack.size());
    if (top.container->is_object()) {
      key.template get_ref<std::string&>() = top.next.key();
      scalars.dump(key, false, false, 0);
      out += pretty ? ": " : ":";
    }
    const Json& value = *top.next;
    ++top.next;  // before begin(), which may move the stack
    begin(value);
  }
  return out;
}

}  // namespace

std::string dump_json(const nlohmann::json& value) { return write_json(value, false); }
std::string dump_json(const nlohmann::ordered_json& value) { return write_json(value, false); }
std::string dump_json_pretty(const nlohmann::json& value) { return write_json(value, true); }
std::string dump_json_pretty(const nlohmann::ordered_json& value) { return write_json(value, true); }

std::string json_string(std::string_view text) { return dump_json(nlohmann::json(std::string(text))); }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Most text has nothing to escape: eight bytes at a time.
    while (text.size() - i >= 8 && !needs_escape(word_at(text.data() + i))) i += 8;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

}  // namespace base
