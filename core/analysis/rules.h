// Analyzer rule packages: the records of a rule file and their strict reader. A package
// arrives from outside the program, so the reader is the format's only definition: keys in
// any order, unknown keys skipped, a repeated key or a wrong type refused, every record also
// written as an array of its values, and the first fault reported with its line and column.
// Patterns, pointers and templates are stored unchecked; they matter only when evaluated.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strings.h"

namespace core::analysis {

// A value inside JSON files: the files a pattern selects, a pointer ("*" segments walk).
struct JsonAt {
  std::string file;
  std::string pointer;
  std::optional<std::string> join;
};

// A regular expression over the files a pattern selects.
struct RegexAt {
  std::string file;
  std::string regex;
};

struct Detect {
  std::vector<std::string> files;
  std::vector<JsonAt> json;
  std::vector<RegexAt> regex;
  std::vector<Detect> any;
  std::shared_ptr<const Detect> unless;
};

// One test of a `when` list; every key optional, null the same as absent.
struct Condition {
  std::optional<std::string> fact, section, field, name, is, not_, matches, at_least, below, file;
  std::optional<bool> empty, exists;
};

// The first of `file` that is there is read: a package-lock.json or composer.lock's JSON, a
// yarn.lock (v1 or berry) or a pnpm-lock.yaml, told apart by the file's name.
struct LockAt {
  std::vector<std::string> file;
  std::vector<std::string> lists{"/packages", "/packages-dev"};
  std::string name;
};

struct ValueRule {
  std::vector<std::string> env;
  std::optional<JsonAt> json;
  std::optional<LockAt> lock;
  std::optional<RegexAt> regex;
  std::optional<std::string> template_text;
  std::optional<std::string> exists;
  std::vector<Condition> when;
  std::optional<nlohmann::json> value;
};

struct FactRule {
  std::string id;
  nlohmann::json label;
  std::vector<ValueRule> from;
  bool hidden = false;
};

struct WarningRule {
  std::string level = "warning";
  std::vector<Condition> when;
  nlohmann::json message;
};

// Where a name is mounted: a call that places what is declared on a name (a router variable, a
// module) under its own value, searched in the files `in` selects (the item's file when none).
// `name`, `value`, `parent` and `file` are templates over the mounting match.
struct MountRule {
  std::string regex;
  std::string flags;
  std::vector<std::string> in;
  std::optional<std::string> name;    // the mounted name, compared with the item's `key`
  std::optional<std::string> key;     // a name template over the item: the name it is declared on
  std::string value = "$1";
  std::optional<std::string> parent;  // the name the mount is made on, itself looked up again
  std::optional<std::string> file;    // a module path, or a name an `import` gives one: its items
  std::vector<std::string> import;    // patterns over the mounting file: $1 a name, $2 its module
  std::vector<std::string> ext;       // the suffixes a module path is also tried with
};

// What encloses an item: every match of `open` whose body (the bracket `body` names after it,
// balanced, strings and comments skipped; "<" an element up to its closing tag) holds the
// item's position, outermost first, then each mount above them. A scope's value is `template`
// over `read` searched in its arguments (the text from the opener to its body), or over the
// opener's match when there is no `read`.
struct ScopeRule {
  std::optional<std::string> open;
  std::string flags;
  std::string body = "{";
  std::optional<std::string> before;  // what must stand just before the body's bracket
  std::optional<std::string> read;
  bool after = false;  // `read` looks past the body, at the call's later arguments, to the statement's end
  std::string template_text = "$1";
  std::optional<std::string> join;  // none: a list of values; "/" joins paths; else concatenation
  bool last = false;                // the innermost value alone
  std::optional<std::string> unresolved;  // the value when a scope cannot be read
  std::optional<MountRule> mount;
};

struct FieldRule {
  std::optional<std::string> regex;
  std::string flags;
  std::optional<std::string> template_text;
  bool all = false;
  std::optional<std::string> split;
  std::optional<std::string> path;
  std::vector<std::string> strip, suffix;
  std::optional<std::string> sep;
  std::optional<std::string> from;
  std::optional<std::string> transform;
  std::vector<std::string> drop;
  std::vector<std::pair<std::string, std::string>> replace;
  bool unique = false;
  bool whole = false;
  // The regex reads the item's text with what its brackets hold, its strings and its comments
  // blanked: only what stands at the statement's own level (a chained call, not one in a callback).
  bool outer = false;
  std::optional<std::string> compose;
  std::optional<std::string> fact;
  std::optional<std::string> pointer;
  bool keys = false;
  std::optional<std::string> enclosing;
  std::shared_ptr<const ScopeRule> scope;
  // The regex reads this project file instead of the item's text; "{path}" in it stands for the
  // item's own path, matched literally.
  std::optional<std::string> in;
  // "{NAME}" in the regex stands for this field's value, matched literally; none, no match.
  std::optional<std::string> quote;
  // The regex reads this field's value instead of the item's text; none, no match.
  std::optional<std::string> over;
  std::shared_ptr<const FieldRule> or_rule;
};

// Fields by name, in byte order of the names.
using FieldMap = std::map<std::string, FieldRule>;

// A name template, or a field rule.
using NameRule = std::variant<std::string, FieldRule>;

struct FilesSource {
  std::vector<std::string> include, exclude;
  std::optional<std::string> match, skip;
  bool read = true;
  std::optional<FieldRule> name;
  FieldMap fields;
  std::optional<std::string> line;
  std::optional<std::string> keep;  // as a matches source's
};

// One match made into several items by a table. The match's field `keys` (a text or a list)
// names the rows taken, in the table's order, less those its field `except` names; a match
// without `keys` stays one item. Each row is an object of name templates, "key" among them,
// rendered against the match into the named values of its item; the item's fields are those
// of `fields` alone, which read the match's fields and the row's values, and its name is
// `name` rendered against them (the match's name when absent).
struct EachRow {
  std::vector<std::pair<std::string, std::string>> values;  // in the row's order, "key" included
};

struct EachRule {
  std::string keys;
  std::optional<std::string> except;
  std::vector<EachRow> rows;
  std::optional<std::string> name;
  FieldMap fields;
};

struct MatchesSource {
  std::vector<std::string> include, exclude;
  std::string regex;
  std::string flags;
  std::string name = "$1";
  FieldMap fields;
  std::optional<EachRule> each;
  // A match whose field of this name has no value gives no item (one outside a scope, say).
  std::optional<std::string> keep;
};

struct EnvSource {
  std::string file;
  std::vector<std::string> example;
  std::optional<std::string> secret, only;
};

struct JsonEntries {
  std::string pointer;
  std::optional<std::string> tag;
  std::optional<NameRule> name;
  FieldMap fields;
};

struct JsonSource {
  std::vector<std::string> file;
  std::vector<JsonEntries> entries;
  std::optional<LockAt> installed;
};

using SourceRule = std::variant<FilesSource, MatchesSource, EnvSource, JsonSource>;

struct SectionRule {
  std::string id;
  nlohmann::json name;
  std::string icon, group;
  SourceRule source;
  nlohmann::json columns, live;
  std::vector<Condition> when;
  bool distinct = false;
};

// What a member of a workspace takes from the workspace's root (its lock file, for one): the
// nearest folder above the project one of whose `file` (JSON, or a YAML file such as
// pnpm-workspace.yaml) lists, at one of `pointers`, globs that take the project in ("!" globs
// leave members out). Its files of `read` are named "@workspace/<name>" in the rules.
inline constexpr std::string_view kWorkspacePrefix = "@workspace/";
inline constexpr size_t kWorkspaceLevels = 4;
struct WorkspaceRule {
  std::vector<std::string> file;
  std::vector<std::string> pointers;
  std::vector<std::string> read;
};

struct Rules {
  std::string id;
  nlohmann::json name;
  Detect detect;
  bool generic = false;
  std::vector<ValueRule> version;
  std::vector<FactRule> facts;
  std::vector<WarningRule> warnings;
  std::vector<SectionRule> sections;
  std::optional<WorkspaceRule> workspace;
  nlohmann::json runtime, actions;
};

// The rules of a rule file, or the first fault: "{message} at line {l} column {c}".
std::expected<Rules, std::string> read_rules(std::string_view text);

// A "when" member of a free-form block read as a condition list; none when it is not one.
std::optional<std::vector<Condition>> conditions_from_json(const nlohmann::json& value);

// The files a detection rule refers to, nested alternatives and exclusions included: names
// of `files` without content, the files of `json` and `regex` tests with content.
std::vector<DetectFile> detect_files(const Detect& detect);

}  // namespace core::analysis
