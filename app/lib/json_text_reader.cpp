#include "app/lib/json_text_reader.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/lib/args.h"
#include "base/utf8.h"

namespace app {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  std::expected<JsonObjectDoc, JsonError> object_doc(std::string_view what) {
    skip_ws();
    if (i_ >= t_.size()) return fail_eof("EOF while parsing a value");
    if (t_[i_] != '{') {
      auto v = value(0);
      if (!v) return std::unexpected(v.error());
      return std::unexpected(at(fmt::format("invalid type: {}, expected {}", describe_json_value(*v), what)));
    }
    ++i_;
    JsonObjectDoc doc;
    skip_ws();
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        auto key = member_key();
        if (!key) return std::unexpected(key.error());
        auto v = value(1);
        if (!v) return std::unexpected(v.error());
        doc.members.push_back({std::move(*key), std::move(*v), pos()});
        auto more = next_item('}', "EOF while parsing an object");
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
      }
    }
    doc.end = pos();
    skip_ws();
    if (i_ < t_.size()) return fail_here("trailing characters");
    return doc;
  }

 private:
  // An object member's key and its colon.
  std::expected<std::string, JsonError> member_key() {
    skip_ws();
    if (i_ >= t_.size()) return fail_eof("EOF while parsing an object");
    if (t_[i_] != '"') return fail_here("key must be a string");
    auto key = string();
    if (!key) return std::unexpected(key.error());
    if (auto c = colon(); !c) return std::unexpected(c.error());
    return key;
  }

  // After an item of a list or object: true when a comma says another follows, false at
  // the closing bracket `close`.
  std::expected<bool, JsonError> next_item(char close, const char* eof_text) {
    skip_ws();
    if (i_ >= t_.size()) return fail_eof(eof_text);
    if (t_[i_] == ',') {
      ++i_;
      skip_ws();
      if (peek() == close) return fail_here("trailing comma");
      return true;
    }
    if (t_[i_] == close) {
      ++i_;
      return false;
    }
    return fail_here(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
  }

  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Position of the last byte read.
  JsonPos pos_of(size_t end) const {
    JsonPos p;
    for (size_t k = 0; k < end && k < t_.size(); ++k) {
      if (t_[k] == '\n') {
        ++p.line;
        p.column = 0;
      } else {
        ++p.column;
      }
    }
    return p;
  }
  JsonPos pos() const { return pos_of(i_); }
  JsonError at(std::string msg) const { return {std::move(msg), pos()}; }
  std::unexpected<JsonError> fail_eof(std::string msg) const { return std::unexpected(JsonError{std::move(msg), pos_of(t_.size())}); }
  std::unexpected<JsonError> fail_here(std::string msg) const { return std::unexpected(JsonError{std::move(msg), pos_of(i_ + 1)}); }

  std::expected<void, JsonError> colon() {
    skip_ws();
    if (i_ >= t_.size()) return fail_eof("EOF while parsing an object");
    if (t_[i_] != ':') return fail_here("expected `:`");
    ++i_;
    return {};
  }

  std::expected<std::string, JsonError> string() {
    ++i_;  // opening quotation mark
    std::string out;
    for (;;) {
      if (i_ >= t_.size()) return fail_eof("EOF while parsing a string");
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= t_.size()) return fail_eof("EOF while parsing a string");
      const char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto u = hex4();
          if (!u) return std::unexpected(u.error());
          char32_t cp = *u;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (t_.substr(i_, 2) != "\\u") return fail_here("lone leading surrogate in hex escape");
            i_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail_here("invalid unicode code point");
          }
          base::append_utf8(out, cp);
          break;
        }
        default: return std::unexpected(JsonError{"invalid escape", pos_of(i_)});
      }
    }
  }

  std::expected<char32_t, JsonError> hex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= t_.size()) return fail_eof("EOF while parsing a string");
      const char c = t_[i_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::unexpected(JsonError{"invalid escape", pos_of(i_)});
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  std::expected<nlohmann::json, JsonError> number() {
    const size_t start = i_;
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return fail_here("invalid number");
    }
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail_here("invalid number");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    const std::string_view s = t_.substr(start, i_ - start);
    if (integral) {
      if (s[0] == '-') {
        int64_t v = 0;
        if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return nlohmann::json(v);
      } else {
        uint64_t v = 0;
        if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return nlohmann::json(v);
      }
    }
    double d = std::strtod(std::string(s).c_str(), nullptr);
    if (!std::isfinite(d)) return std::unexpected(JsonError{"number out of range", pos()});
    return nlohmann::json(d);
  }

  std::expected<nlohmann::json, JsonError> word(std::string_view w, nlohmann::json v) {
    if (t_.substr(i_, w.size()) != w) {
      for (size_t k = 0; k < w.size(); ++k) {
        if (i_ + k >= t_.size()) return fail_eof("EOF while parsing a value");
        if (t_[i_ + k] != w[k]) return std::unexpected(JsonError{"expected ident", pos_of(i_ + k + 1)});
      }
    }
    i_ += w.size();
    return v;
  }

  std::expected<nlohmann::json, JsonError> value(int depth) {
    if (depth > 128) return fail_here("recursion limit exceeded");
    skip_ws();
    if (i_ >= t_.size()) return fail_eof("EOF while parsing a value");
    const char c = t_[i_];
    switch (c) {
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return nlohmann::json(std::move(*s));
      }
      case 't': return word("true", true);
      case 'f': return word("false", false);
      case 'n': return word("null", nullptr);
      case '[': {
        ++i_;
        auto arr = nlohmann::json::array();
        skip_ws();
        if (peek() == ']') {
          ++i_;
          return arr;
        }
        for (;;) {
          auto v = value(depth + 1);
          if (!v) return v;
          arr.push_back(std::move(*v));
          auto more = next_item(']', "EOF while parsing a list");
          if (!more) return std::unexpected(more.error());
          if (!*more) return arr;
        }
      }
      case '{': {
        ++i_;
        auto obj = nlohmann::json::object();
        skip_ws();
        if (peek() == '}') {
          ++i_;
          return obj;
        }
        for (;;) {
          auto key = member_key();
          if (!key) return std::unexpected(key.error());
          auto v = value(depth + 1);
          if (!v) return v;
          obj[*key] = std::move(*v);
          auto more = next_item('}', "EOF while parsing an object");
          if (!more) return std::unexpected(more.error());
          if (!*more) return obj;
        }
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail_here("expected value");
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::string JsonError::text() const { return fmt::format("{} at line {} column {}", message, pos.line, pos.column); }

std::expected<JsonObjectDoc, JsonError> read_json_object(std::string_view text, std::string_view what) {
  return Reader(text).object_doc(what);
}

}  // namespace app
