// The PHP file model's entry: the code-token tables, the walk over them, receiver refinement
// and the whole pipeline for one file. Each construct is a part of its own (model_*.cpp).

#include "core/php/model_walk.h"

namespace core::php {

namespace {

// The code-token tables in one pass over the tokens: each token's range checked, the code
// tokens, the doc comment before each, bracket partners. Answers the trailing doc comment.
std::optional<uint64_t> derive_tables(PhpFileModel& m) {
  const std::string_view src = m.source;
  const uint64_t total = m.tokens.size();
  // Counted first (a read of one byte a token), so the tables are made at their size: no
  // regrowth, and no table of a large file made larger than it needs, which would be
  // mapped anew and faulted in for every model.
  uint64_t code_count = 0;
  for (const PhpToken& t : m.tokens)
    code_count += !(t.kind == PhpTokenKind::Whitespace || t.kind == PhpTokenKind::Comment || t.kind == PhpTokenKind::DocComment);
  m.zova_tokens.reserve(code_count);
  m.code_tokens.reserve(code_count);
  m.doc_before.reserve(code_count);
  m.bracket_match.reserve(code_count);
  uint32_t slot = kNoDoc;
  // The open brackets, and per kind the stack positions of its own entries: a closer finds
  // the nearest opener of its kind at once, and the entries above it go (each only once).
  struct Open {
    uint64_t index;
    int kind;
  };
  std::vector<Open> stack;
  std::vector<uint64_t> of_kind[3];
  for (uint64_t ti = 0; ti < total; ++ti) {
    const PhpToken t = m.tokens[ti];
    if (t.end > src.size() || t.start > t.end) throw PhpModelError("token outside the text");
    const PhpTokenKind k = t.kind;
    if (k == PhpTokenKind::Whitespace || k == PhpTokenKind::Comment) continue;
    if (k == PhpTokenKind::DocComment) {
      slot = static_cast<uint32_t>(ti);
      continue;
    }
    const uint64_t i = m.code_tokens.size();
    m.zova_tokens.push_back(static_cast<uint32_t>(ti));
    m.code_tokens.push_back(t);
    m.doc_before.push_back(slot);
    m.bracket_match.push_back(kNoIndex);
    slot = kNoDoc;
    if (k != PhpTokenKind::Punct) continue;
    const uint64_t len = t.end - t.start;
    int open = -1, close = -1;
    if (len == 1) {
      switch (src[t.start]) {
        case '(': open = 0; break;
        case '[': open = 1; break;
        case '{': open = 2; break;
        case ')': close = 0; break;
        case ']': close = 1; break;
        case '}': close = 2; break;
        default: break;
      }
    } else if (len == 2 && src[t.start + 1] == '[' && src[t.start] == '#') {
      open = 1;
    } else if (len == 2 && src[t.start + 1] == '{' && src[t.start] == '$') {
      open = 2;
    }
    if (open >= 0) {
      of_kind[open].push_back(stack.size());
      stack.push_back({i, open});
    } else if (close >= 0 && !of_kind[close].empty()) {
      const uint64_t at = of_kind[close].back();
      m.bracket_match[i] = stack[at].index;
      m.bracket_match[stack[at].index] = i;
      while (stack.size() > at) {
        of_kind[stack.back().kind].pop_back();
        stack.pop_back();
      }
    }
  }
  if (slot == kNoDoc) return std::nullopt;
  return slot;
}

}  // namespace

bool ascii_caseless_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const PhpMember* find_php_symbol(const std::vector<PhpMember>& members, PhpMemberKind kind, std::string_view name) {
  for (const auto& m : members) {
    if (m.kind != kind) continue;
    if (kind == PhpMemberKind::Method ? ascii_caseless_eq(m.name, name) : m.name == name) return &m;
  }
  return nullptr;
}

std::string resolve_class_name(const PhpFileModel& model, std::string_view name) {
  const auto in_namespace = [&](std::string_view n) {
    return model.namespace_name.empty() ? std::string(n) : model.namespace_name + "\\" + std::string(n);
  };
  if (name.empty()) return in_namespace(name);
  if (name[0] == '\\') return std::string(name.substr(1));
  if (name.size() > 10 && ascii_caseless_eq(name.substr(0, 10), "namespace\\")) return in_namespace(name.substr(10));
  const size_t b = name.find('\\');
  const std::string first = model_walk::lower(name.substr(0, b));
  if (auto it = model.class_imports.find(first); it != model.class_imports.end())
    return it->second + std::string(b == std::string_view::npos ? std::string_view() : name.substr(b));
  return in_namespace(name);
}

uint64_t php_model_work(const PhpFileModel& model) { return model.caches ? model.caches->work : 0; }

PhpFileModel build_php_file_model(std::string_view text, std::vector<PhpToken> tokens, std::string path,
                                  std::shared_ptr<const Conventions> conventions) {
  PhpFileModel m;
  m.source = text;
  m.tokens = std::move(tokens);
  m.path = std::move(path);
  m.conventions = std::move(conventions);
  m.caches = std::make_shared<PhpFileModel::Caches>();
  m.occurrences.reserve(m.tokens.size() / 8 + 1);
  const auto trailing = derive_tables(m);
  m.scopes.push_back(PhpScope{});
  m.scope_stack = {0};
  uint64_t i = 0;
  while (i < m.zova_tokens.size()) i = walk_php_token(m, i);
  if (trailing) parse_php_docblock(m, *trailing, 3, 0);
  return m;
}

void refine_php_receivers(PhpFileModel& m) {
  // Each receiver is replaced in place: working one out reads the classes and the variable
  // types, never another occurrence.
  for (auto& o : m.occurrences) {
    PhpTarget& t = o.target;
    if (t.kind != PhpTarget::Kind::Member) continue;
    const PhpReceiver& r = t.receiver;
    switch (r.kind) {
      case PhpReceiver::Kind::ThisCall:
      case PhpReceiver::Kind::ThisProperty: {
        const std::string_view name = r.text ? std::string_view(*r.text) : std::string_view();
        const bool call = r.kind == PhpReceiver::Kind::ThisCall;
        const PhpMember* mem = r.index < m.classes.size()
                                   ? find_php_symbol(m.classes[r.index].members, call ? PhpMemberKind::Method : PhpMemberKind::Property, name)
                                   : nullptr;
        PhpReceiver refined = mem && mem->type ? PhpReceiver::instance(*mem->type) : PhpReceiver::unknown(std::string(name));
        t.receiver = std::move(refined);
        break;
      }
      case PhpReceiver::Kind::Variable: {
        std::pair<uint64_t, std::string> key{r.index, r.text.value_or("")};
        auto it = m.variable_types.find(key);
        PhpReceiver refined = it != m.variable_types.end() && it->second ? PhpReceiver::instance(*it->second)
                                                                         : PhpReceiver::unknown(std::move(key.second));
        t.receiver = std::move(refined);
        break;
      }
      default: break;
    }
  }
}

PhpFileModel model_php_source(std::string_view path, std::string_view text, std::shared_ptr<const Conventions> conventions) {
  // Token offsets are 32-bit: a longer text would be modelled only in part, so it is refused.
  if (text.size() > kMaxPhpTextBytes) throw PhpModelError("text over 4 GiB");
  auto model = build_php_file_model(text, tokenize_php_file(path, text), std::string(path), std::move(conventions));
  refine_php_receivers(model);
  return model;
}

}  // namespace core::php
