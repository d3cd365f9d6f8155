// Framework convention profiles: how a framework names classes and methods where the
// language does not show it (route files, query strings, template tags). Read strictly from
// JSON with comments, prepared once (globs compiled, names normalised), merged per folder and
// then only read.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace core::php {

struct RelativeClasses {
  std::vector<std::string> files;
  std::string namespace_name;
  std::optional<std::string> suffix;
  bool member = false;
  std::shared_ptr<const GlobSet> file_set;  // prepared; none for an empty list
};

struct RouteGroup {
  std::string call;
  std::vector<std::string> verbs;
};

struct MethodList {
  std::vector<std::string> calls;
  std::string chain;
};

struct Relations {
  std::vector<std::string> calls;
  std::vector<std::string> ancestors;
};

struct Components {
  std::string prefix;
  std::vector<std::string> namespaces;
  std::optional<std::string> directive;
};

struct ClassCall {
  std::optional<std::string> function;
  std::optional<std::string> method;
  std::optional<std::string> chain;
  std::optional<std::string> namespace_name;
  bool paths = false;
  bool returns = false;
  bool property = false;
  bool strings = false;
};

struct RoutePaths {
  std::vector<std::string> files;
  std::shared_ptr<const GlobSet> file_set;
};

struct Conventions {
  std::vector<RelativeClasses> relative_classes;
  std::vector<RouteGroup> route_groups;
  std::vector<MethodList> method_lists;
  std::optional<Relations> relations;
  std::vector<Components> components;
  std::vector<ClassCall> class_calls;
  std::vector<RoutePaths> route_paths;
};

struct Profile {
  std::string language;
  Conventions conventions;
};

// The built-in profiles' texts (JSON with comments).
extern const std::string_view kLaravelProfile;
extern const std::string_view kCodeIgniterProfile;

// A profile text (comments and trailing commas allowed): a syntax error, a wrong type or a
// key repeated at any depth gives the message with its line and column.
std::expected<Profile, std::string> read_convention_profile(std::string_view text);

// None for an empty list; else the set of the patterns, each with "\" made "/" and "**/" put
// in front unless it starts with "**/" or "/" ("*" crosses "/"). A pattern that does not
// compile gives "{rewritten pattern}: {message}".
std::expected<std::shared_ptr<const GlobSet>, std::string> compile_anywhere_globs(const std::vector<std::string>& patterns);

// Globs compiled, namespaces trimmed of backslashes, call names ASCII-lowercased.
std::expected<Conventions, std::string> prepare_conventions(Conventions conventions);

// Appends the source's entries to the target's lists; relations only when the target has
// none yet.
void merge_convention_profile(Conventions& target, const Conventions& source);

// The fully qualified classes a component tag may stand for, by the first entry whose prefix
// starts the tag.
std::vector<std::string> component_class_candidates(const std::vector<Components>& components, std::string_view tag);

}  // namespace core::php
