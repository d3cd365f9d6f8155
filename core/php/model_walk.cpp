// The PHP model's forward walk: each code token handed to the part that owns its construct,
// and the word lists the parts test names against. Knows no construct of its own.

#include "core/php/model_walk.h"

namespace core::php {

namespace model_walk {

// WordSet compares bytes exactly and these entries are lower case, so a name has to be lowered
// before it is tested. A lookup for an absent word ends at an empty slot, so a list must stay well
// below the table's 256 slots.
constinit const WordSet kKeywords = {
    "abstract", "and",       "array",      "as",        "break",        "callable",   "case",       "catch",
    "class",    "clone",     "const",      "continue",  "declare",      "default",    "do",         "echo",
    "else",     "elseif",    "empty",      "enddeclare", "endfor",      "endforeach", "endif",      "endswitch",
    "endwhile", "enum",      "eval",       "exit",      "die",          "extends",    "final",      "finally",
    "fn",       "for",       "foreach",    "function",  "global",       "goto",       "if",         "implements",
    "include",  "include_once", "instanceof", "insteadof", "interface", "isset",      "list",       "match",
    "namespace", "new",      "or",         "print",     "private",      "protected",  "public",     "readonly",
    "require",  "require_once", "return",  "static",    "switch",       "throw",      "trait",      "try",
    "unset",    "use",       "var",        "while",     "xor",          "yield",      "from",       "self",
    "parent",   "true",      "false",      "null"};

// Spellings such as "positive-int" and "$this" stand beside native types; an entry matches only as
// a whole word.
constinit const WordSet kBuiltinTypes = {
    "int",    "integer", "float",   "double",   "string",   "bool",  "boolean",      "array",
    "callable", "iterable", "object", "mixed",  "void",     "never", "null",         "false",
    "true",   "self",    "static",  "parent",   "resource", "scalar", "numeric",     "list",
    "number", "callback", "this",   "$this",    "empty",    "positive-int", "negative-int"};

constinit const WordSet kModifiers = {"var", "final", "public", "static", "private", "readonly", "abstract", "protected"};

constinit const WordSet kCallableBuiltins = {"usort",         "uasort",        "uksort",
                                                      "array_map",     "array_filter",  "array_walk",
                                                      "is_callable",   "call_user_func", "call_user_func_array",
                                                      "spl_autoload_register", "register_shutdown_function"};

// Returns the index to walk next. It need not be i + 1: an enum case returns i + 2, so the caller
// must go on from the returned value.
uint64_t Walk::step(uint64_t i) {
  ++c_.work;
  while (!m_.route_groups.empty() && m_.route_groups.back().end <= i) m_.route_groups.pop_back();
  // An arrow function has no closing brace, so its scope ends by index. The end is exclusive: with
  // end 12, token 11 is still inside and token 12 closes it before being handled, else its
  // variables would land in the wrong scope. It loops because nested arrow functions can end
  // together.
  while (!m_.arrow_bodies.empty() && m_.arrow_bodies.back().end <= i) {
    m_.arrow_bodies.pop_back();
    if (!m_.scope_stack.empty()) m_.scope_stack.pop_back();
  }
  // A docblock still pending is parsed on its own first, then replaced. In the other order the
  // older one would be lost and the new one used up before its declaration.
  if (i < m_.doc_before.size() && m_.doc_before[i] != kNoDoc) {
    take_doc_free();
    m_.pending_doc = m_.doc_before[i];
  }
  const PhpToken* t = tok(i);
  if (!t) return i + 1;
  switch (t->kind) {
    case PhpTokenKind::Text:
    case PhpTokenKind::OpenTag:
    case PhpTokenKind::CloseTag:
    case PhpTokenKind::Directive: take_doc_free(); return i + 1;
    case PhpTokenKind::Variable: variable_token(i); return i + 1;
    case PhpTokenKind::Name: return name(i);
    case PhpTokenKind::String: string_token(i); return i + 1;
    case PhpTokenKind::ComponentTag: component_token(i); return i + 1;
    case PhpTokenKind::Punct: punctuation(i); return i + 1;
    default: return i + 1;
  }
}

// Walks [from, past] as code (a sub-walk of a parser).
void Walk::sub_walk(uint64_t from, uint64_t past) {
  // The depth is what name() compares with kMaxWalkDepth, which bounds the recursion through
  // nested constructs.
  ++c_.walk_depth;
  // The range includes past: 5 to 7 walks tokens 5, 6 and 7, unless a handler returns a later
  // index and skips some.
  for (uint64_t k = from; k <= past && k < count();) k = walk_php_token(m_, k);
  --c_.walk_depth;
}

void Walk::punctuation(uint64_t i) {
  const std::string_view s = text(i);
  // The byte of a one-byte token, 'A' for "#[", 'D' for "${"; compared as one byte each.
  char c = 0;
  if (s.size() == 1) {
    switch (s[0]) {
      case '(': case ')': case '[': case ']': case '{': case '}': case ';': c = s[0]; break;
      default: return;
    }
  } else if (s.size() == 2 && s[0] == '#' && s[1] == '[') {
    // "#[" is closed by a plain "]", so it must push a context for that bracket to pop.
    c = 'A';
  } else if (s.size() == 2 && s[0] == '$' && s[1] == '{') {
    // "${" is closed by a plain "}", so it opens a block like "{" does.
    c = 'D';
  } else {
    return;
  }
  if (c == '(') {
    PhpCallContext ctx;
    ctx.bracket = i;
    if (i > 0 && kind_is(i - 1, PhpTokenKind::Directive)) {
      ctx.kind = PhpCallContext::Kind::Keyword;
      ctx.name = lower(text(i - 1));
    } else if (i > 0 && is_name(i - 1)) {
      // A member may be named like a keyword: array(1) opens an array, while $x->array(1) is a
      // method call.
      const bool after_access = i >= 2 && (arrow(i - 2) || punct(i - 2, "::"));
      if (!after_access && word(i - 1, "array")) {
        ctx.kind = PhpCallContext::Kind::Array;
      } else if (after_access) {
        ctx.kind = PhpCallContext::Kind::Method;
        ctx.name = lower(text(i - 1));
        ctx.name_index = i - 1;
      } else {
        ctx.kind = PhpCallContext::Kind::Function;
        // Lowered and stripped, so \Array_Map( and array_map( give the same name.
        ctx.name = lower(strip_leading_backslashes(text(i - 1)));
      }
    }
    // Pushed even when nothing nameable precedes the bracket, to keep the closers paired.
    push_call(std::move(ctx));
  } else if (c == '[') {
    push_call({PhpCallContext::Kind::Array, {}, 0, i});
  } else if (c == 'A') {
    push_call({PhpCallContext::Kind::Attribute, {}, 0, i});
  } else if (c == ')' || c == ']') {
    if (!m_.call_contexts.empty()) pop_call();
  } else if (c == '{' || c == 'D') {
    take_doc_free();
    push_block({PhpBlockKind::Other, 0});
  } else if (c == '}') {
    take_doc_free();
    if (!m_.blocks.empty()) {
      // Read before the pop removes the block. Only a function body ends a variable scope; an if
      // or loop block does not.
      const bool function_body = m_.blocks.back().kind == PhpBlockKind::FunctionBody;
      pop_block();
      if (function_body && !m_.scope_stack.empty()) m_.scope_stack.pop_back();
    }
  } else if (c == ';') {
    take_doc_free();
  }
}

uint64_t Walk::name(uint64_t i) {
  // Member access is tested before any keyword, since PHP allows names such as $x->use or
  // Foo::class.
  if (i > 0 && arrow(i - 1)) {
    const bool call = punct(i + 1, "(");
    if (call && ascii_caseless_eq(text(i), "group")) route_group(i);
    push_tok(i, member_target(receiver_before_arrow(i - 1), std::string(text(i))),
             call ? PhpMemberKind::Method : PhpMemberKind::Property, PhpRole::Zova);
    return i + 1;
  }
  if (i > 0 && punct(i - 1, "::")) {
    static_member_use(i);
    return i + 1;
  }
  const std::string lw = lower(text(i));
  // Compared as a view: its == tests the length before any byte.
  const std::string_view w = lw;
  // Only a few words start a declaration; every other name goes straight to its handler.
  const bool may_declare = w.size() >= 2 && w.size() <= 9 &&
                           (w[0] == 'f' || w[0] == 'u' || w[0] == 'e' || w[0] == 'c' || w[0] == 't' || w[0] == 'n' || w[0] == 'i');
  // The filter must admit each word tested below, from "fn" (2 letters) to "namespace" (9). A new
  // word with another first letter or length would never reach its test.
  if (!may_declare) {
    name_token(i, lw);
    return i + 1;
  }
  const bool deep = c_.walk_depth >= kMaxWalkDepth;
  if (w == "fn" && punct(i + 1, "(") && !deep) return parse_function(i);
  if (w == "use") {
    // Outside classes and functions "use" imports; directly in a class body it takes traits.
    // Anywhere else it falls through to name_token.
    const bool in_class_or_function = !block_info().empty() && block_info().back().class_or_function;
    if (!in_class_or_function) return parse_use_imports(i);
    if (innermost_is_class_body() && m_.param_walk_depth == 0) return parse_trait_use(i);
  }
  // "enum" is also a legal name, so the following tokens must confirm a declaration.
  if (w == "enum" && is_name(i + 1) && (punct(i + 2, "{") || punct(i + 2, ":") || word(i + 2, "implements")))
    return parse_class_like(i);
  // A switch's "case" sits in an inner block, so it fails the class body test.
  if (w == "case" && m_.param_walk_depth == 0 && innermost_is_class_body() && is_name(i + 1)) {
    auto cls = class_body();
    if (cls && m_.classes[*cls].kind == PhpClassKind::Enum) {
      const PhpToken* n = tok(i + 1);
      add_member(*cls, PhpMemberKind::Constant, std::string(text(i + 1)), n->start, n->end, false, std::nullopt, std::nullopt);
    }
    // Steps over the case name, so it is not also walked as an ordinary name.
    return i + 2;
  }
  // An anonymous class has no name after "class", so a preceding "new" identifies it.
  if (w == "class" && (is_name(i + 1) || (i > 0 && word(i - 1, "new"))) && !deep) return parse_class_like(i);
  if (w == "trait" && is_name(i + 1)) return parse_class_like(i);
  if (w == "const" && innermost_is_class_body() && !deep) return parse_class_constants(i);
  if (w == "function" && !deep) return parse_function(i);
  if (w == "namespace" && (is_name(i + 1) || punct(i + 1, "{"))) return parse_namespace(i);
  if (w == "interface" && is_name(i + 1)) return parse_class_like(i);
  name_token(i, lw);
  return i + 1;
}

}  // namespace model_walk

uint64_t walk_php_token(PhpFileModel& model, uint64_t index) {
  // Must come first: Walk's constructor dereferences the caches. A Walk lives for one token, so
  // all lasting state is in the model.
  if (!model.caches) model.caches = std::make_shared<PhpFileModel::Caches>();
  return model_walk::Walk(model).step(index);
}

}  // namespace core::php
