// The PHP file model: classes with their members, variable scopes, imports, and every place
// where a file declares, imports or names a class, member, function, variable or template
// component, as byte ranges. Built from the text and its tokens in one forward walk; reads no
// file and reports no error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/php/conventions.h"
#include "core/php/lexer.h"

namespace core::php {

inline constexpr uint64_t kNoIndex = ~uint64_t{0};
// doc_before's entry for a code token with no doc comment before it.
inline constexpr uint32_t kNoDoc = ~uint32_t{0};

// A fault of the model's own (an index out of range): it ends that model only.
class PhpModelError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

enum class PhpMemberKind : uint8_t { Method = 0, Property = 1, Constant = 2 };
enum class PhpClassKind : uint8_t { Class = 0, Interface = 1, Trait = 2, Enum = 3 };
enum class PhpScopeKind : uint8_t { File = 0, Function = 1, Closure = 2, Arrow = 3 };
enum class PhpBlockKind : uint32_t { Namespace = 0, ClassBody = 1, FunctionBody = 2, Other = 3 };
enum class PhpRole : uint8_t {
  Declaration = 0,
  Import = 1,
  Zova = 2,
  TypeHint = 3,
  DocType = 4,
  StringName = 5,
  StringCallable = 6,
  ConventionString = 7,
  Component = 8,
};

struct PhpReceiver {
  enum class Kind : uint8_t { Instance = 0, Variable = 1, ThisProperty = 2, ThisCall = 3, Unknown = 4 };
  Kind kind = Kind::Unknown;
  uint64_t index = 0;               // Variable: scope; ThisProperty, ThisCall: class
  std::optional<std::string> text;  // Instance: class; Variable, This*: name; Unknown: hint
  friend bool operator==(const PhpReceiver&, const PhpReceiver&) = default;

  static PhpReceiver instance(std::string cls) { return {Kind::Instance, 0, std::move(cls)}; }
  static PhpReceiver unknown(std::optional<std::string> hint = std::nullopt) { return {Kind::Unknown, 0, std::move(hint)}; }
};

struct PhpTarget {
  enum class Kind : uint8_t {
    Member = 0,  // tags 0..4: the receiver's tag
    ClassDecl = 5,
    ClassRef = 6,
    ClassString = 7,
    Function = 8,
    MemberDecl = 9,
    Variable = 11,
    Component = 12,
  };
  Kind kind = Kind::ClassRef;
  std::string name;                     // the member, class, variable or component name
  PhpReceiver receiver;                 // Member
  bool flag = false;                    // ClassRef: bare; ClassString: certain; Function: declaration
  std::vector<std::string> candidates;  // Function
  uint64_t index = 0;                   // MemberDecl: class; Variable: scope
  PhpMemberKind member_kind = PhpMemberKind::Method;  // MemberDecl
  uint8_t tag() const { return kind == Kind::Member ? static_cast<uint8_t>(receiver.kind) : static_cast<uint8_t>(kind); }
  friend bool operator==(const PhpTarget&, const PhpTarget&) = default;
};

struct PhpOccurrence {
  PhpTarget target;
  PhpMemberKind member_kind = PhpMemberKind::Method;
  uint64_t start = 0;
  uint64_t end = 0;
  PhpRole role = PhpRole::Zova;
};

struct PhpMember {
  std::optional<uint64_t> promoted_scope;
  std::string name;
  std::optional<std::string> type;
  bool is_private = false;
  PhpMemberKind kind = PhpMemberKind::Method;
};

struct PhpClass {
  std::string name;
  std::vector<std::string> supertypes;
  std::vector<PhpMember> members;
  std::optional<std::string> parent_class;
  bool anonymous = false;
  PhpClassKind kind = PhpClassKind::Class;
};

struct PhpScope {
  std::optional<uint64_t> parent;
  std::optional<uint64_t> class_index;
  std::vector<std::string> uses;
  std::vector<std::string> params;
  uint64_t start = 0;
  PhpScopeKind kind = PhpScopeKind::File;
};

struct PhpCallContext {
  enum class Kind : uint8_t { Other, Function, Method, Keyword, Array, Attribute };
  Kind kind = Kind::Other;
  std::string name;           // Function, Method, Keyword: lowercased
  uint64_t name_index = 0;    // Method: code index of the name
  uint64_t bracket = 0;       // code index of the bracket
};

struct PhpBlock {
  PhpBlockKind kind = PhpBlockKind::Other;
  uint64_t value = 0;
};

struct PhpArrowBody {
  uint64_t end = 0;
  uint64_t scope = 0;
};

struct PhpRouteGroup {
  std::string controller;
  uint64_t end = 0;
  uint64_t rule = 0;
};

struct PhpFileModel {
  std::optional<uint64_t> pending_doc;
  // The code-token tables, one entry per code token. Token indexes fit 32 bits: a token
  // holds at least one byte of a text of at most kMaxPhpTextBytes.
  std::vector<uint32_t> zova_tokens;    // token indexes of the code tokens
  std::vector<PhpToken> code_tokens;    // the code tokens themselves, which the walk reads
  std::vector<uint32_t> doc_before;     // token index of the doc comment before it, or kNoDoc
  std::vector<uint64_t> bracket_match;  // code index of its bracket's partner; kNoIndex when none
  std::string namespace_name;
  std::vector<PhpBlock> blocks;
  std::vector<uint64_t> scope_stack;
  std::vector<PhpArrowBody> arrow_bodies;
  std::vector<PhpCallContext> call_contexts;
  std::vector<PhpRouteGroup> route_groups;
  std::vector<PhpClass> classes;
  std::vector<PhpScope> scopes;
  std::vector<PhpOccurrence> occurrences;
  std::string path;
  std::shared_ptr<const Conventions> conventions;
  std::string_view source;  // borrowed: the caller keeps the text alive
  std::vector<PhpToken> tokens;
  std::map<std::string, std::string> class_imports;     // lowercased alias → class
  std::map<std::string, std::string> function_imports;  // lowercased alias → function
  std::map<std::pair<uint64_t, std::string>, std::optional<std::string>> variable_types;
  uint64_t param_walk_depth = 0;

  // The walk's own bookkeeping: nesting of sub-walks, and answers of look-arounds that a
  // later token would otherwise compute again.
  struct Caches;
  std::shared_ptr<Caches> caches;
};

// Derives the token tables, walks the code tokens and parses a trailing doc comment.
PhpFileModel build_php_file_model(std::string_view text, std::vector<PhpToken> tokens, std::string path,
                                  std::shared_ptr<const Conventions> conventions);

// Handles the code token at `index`; the index of the next one to handle.
uint64_t walk_php_token(PhpFileModel& model, uint64_t index);

// One doc comment (token index) in a mode: 0 class (target class), 1 function (target
// scope), 2 property (target member of the innermost class), 3 free-standing.
void parse_php_docblock(PhpFileModel& model, uint64_t token_index, int mode, uint64_t target);

std::string resolve_class_name(const PhpFileModel& model, std::string_view name);
uint64_t variable_scope(const PhpFileModel& model, std::string_view name);
// The steps the walk of a model took: its tokens and every token or scope its look-arounds
// went over (for tests that hold the model linear in its input).
uint64_t php_model_work(const PhpFileModel& model);
bool ascii_caseless_eq(std::string_view a, std::string_view b);
const PhpMember* find_php_symbol(const std::vector<PhpMember>& members, PhpMemberKind kind, std::string_view name);

// Member receivers worked out once more with the whole file known.
void refine_php_receivers(PhpFileModel& model);

// The whole pipeline for one file: tokens as the path calls for (Blade or plain PHP), the
// model, the receiver refinement.
PhpFileModel model_php_source(std::string_view path, std::string_view text, std::shared_ptr<const Conventions> conventions);

}  // namespace core::php
