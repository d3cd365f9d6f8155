// Convention profiles: the strict reading, preparation, merging, the built-in profiles and
// component class candidates; and the record reader under them.
#include "core/php/conventions.h"

#include <gtest/gtest.h>

#include "core/json_records.h"

namespace core::php {
namespace {

// Gives "ok" or the reader's full error text, so one table can hold accepted and refused texts
// alike.
std::string error_of(std::string_view text) {
  auto p = read_convention_profile(text);
  return p ? "ok" : p.error();
}

// Comments, trailing commas and unknown fields are accepted, but a name given twice in one object
// is an error, even inside an unknown field such as "x". A null counts as given, so a null
// "relations" followed by a second one is a duplicate. Null is refused for language and member,
// yet fine for the optional suffix.
TEST(PhpConventions, ReadingIsStrict) {
  // Columns count from 1. In the first duplicate case the repeated "language" fills columns 21 to
  // 30, and 30 is reported. A wrong value that opens with a brace is reported one column before
  // it: in "routeGroups": {} the inner brace stands at column 33 and the message says 32.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "ok"},
      {"// a comment\n{\"language\": \"php\", /* more */ \"conventions\": {\"classCalls\": [],},}", "ok"},
      {R"({"language": "php", "extra": {"any": [1, {"thing": null}]}})", "ok"},
      {R"({"language": "php", "language": "php"})", "duplicate field `language` at line 1 column 30"},
      {R"({"x": {"a": 1, "a": 2}})", "duplicate field `a` at line 1 column 18"},
      {R"({"conventions": {"components": [{"prefix": "x-", "prefix": "y-"}]}})",
       "duplicate field `prefix` at line 1 column 57"},
      {R"({"conventions": {"relations": null, "relations": {}}})", "duplicate field `relations` at line 1 column 47"},
      {R"({"language": null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"conventions": {"relativeClasses": [{"member": null}]}})",
       "invalid type: null, expected a boolean at line 1 column 52"},
      {R"({"conventions": {"relativeClasses": [{"suffix": null}]}})", "ok"},
      {R"({"conventions": {"routeGroups": {}}})", "invalid type: map, expected a sequence at line 1 column 32"},
      {R"({"conventions": {"routeGroups": [5]}})",
       "invalid type: integer `5`, expected struct RouteGroup at line 1 column 34"},
      {R"("php")", "invalid type: string \"php\", expected struct Profile at line 1 column 5"},
      {R"(["php", {}, 3])", "trailing characters at line 1 column 13"},
      {R"({"language": "php"} {})", "trailing characters at line 1 column 21"},
      {"{\n  \"language\": \"php\",\n  \"conventions\": [[], [], [], {\"calls\": 1}]\n}",
       "invalid type: integer `1`, expected a sequence at line 3 column 41"},
      {"{\"language\": \"php\"", "EOF while parsing an object at line 1 column 18"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

// An absent or null relations stays unset, while an empty object is set with empty lists. Merging
// depends on this difference, since a set but empty relations keeps out those of later profiles.
TEST(PhpConventions, NullAgainstAbsentAndTheArrayForm) {
  auto absent = read_convention_profile("{}");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->language, "");
  EXPECT_FALSE(absent->conventions.relations);
  auto null_relations = read_convention_profile(R"({"conventions": {"relations": null}})");
  ASSERT_TRUE(null_relations);
  EXPECT_FALSE(null_relations->conventions.relations);
  auto empty_relations = read_convention_profile(R"({"conventions": {"relations": {}}})");
  ASSERT_TRUE(empty_relations);
  ASSERT_TRUE(empty_relations->conventions.relations);
  EXPECT_TRUE(empty_relations->conventions.relations->calls.empty());

  // A record may also be written as an array whose values are taken by position. The nulls leave
  // optional fields such as method unset, and the single true lands in returns.
  auto arrays = read_convention_profile(R"(["php", {"classCalls": [["app", null, null, null, false, true]]}])");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->language, "php");
  ASSERT_EQ(arrays->conventions.class_calls.size(), 1u);
  const ClassCall& cc = arrays->conventions.class_calls[0];
  EXPECT_EQ(cc.function, "app");
  EXPECT_FALSE(cc.method);
  EXPECT_TRUE(cc.returns);
  EXPECT_FALSE(cc.paths);
  EXPECT_FALSE(cc.strings);
}

TEST(PhpConventions, RecordsWithRequiredFields) {
  struct Rec {
    std::string id;
    bool generic = false;
  };
  // Each row holds the field name, whether it is required, and the function that reads its value
  // into the record.
  const RecordType<Rec> type{"Rules",
                             {{"id", true, [](base::JsonReader& r, Rec& o) { return read_json_text(r, o.id); }},
                              {"generic", false, [](base::JsonReader& r, Rec& o) { return read_json_bool(r, o.generic); }}}};
  const auto read = [&](std::string_view text) -> std::string {
    auto r = read_json_record_document(text, type);
    return r ? "ok:" + r->id : r.error().text();
  };
  EXPECT_EQ(read(R"({"id": "a"})"), "ok:a");
  EXPECT_EQ(read("{}"), "missing field `id` at line 1 column 2");
  // An empty array fails on its length because id is required, while ["x"] below passes: generic
  // may be left off the end and keeps its default.
  EXPECT_EQ(read("[]"), "invalid length 0, expected struct Rules with 2 elements at line 1 column 2");
  EXPECT_EQ(read(R"(["x"])"), "ok:x");
  EXPECT_EQ(read(R"({"id": 5})"), "invalid type: integer `5`, expected a string at line 1 column 8");
  // The repeated key ends at column 16, and the space before its colon moves the reported position
  // to 17.
  EXPECT_EQ(read(R"({"id": "a", "id" : "b"})"), "duplicate field `id` at line 1 column 17");
  // A repeated name in an unknown key's value is kept here: the caller decides.
  EXPECT_EQ(read(R"({"id": "a", "x": {"b": 1, "b": 2}})"), "ok:a");
}

TEST(PhpConventions, PreparationAndGlobs) {
  auto set = compile_anywhere_globs({"routes/**"});
  ASSERT_TRUE(set && *set);
  EXPECT_TRUE((*set)->matches("/srv/app/routes/web.php"));
  EXPECT_TRUE((*set)->matches("routes/api/v1.php"));
  EXPECT_FALSE((*set)->matches("app/Http/web.php"));
  // Backslashes in a pattern are turned into slashes before it is compiled.
  auto windows = compile_anywhere_globs({"app\\Config\\Routes.php"});
  ASSERT_TRUE(windows);
  EXPECT_TRUE((*windows)->matches("x/app/Config/Routes.php"));
  // A pattern that starts with "/" stays anchored, so the same directories below /other do not
  // match.
  auto rooted = compile_anywhere_globs({"/srv/app/routes/*"});
  ASSERT_TRUE(rooted);
  EXPECT_TRUE((*rooted)->matches("/srv/app/routes/a/b.php"));  // "*" crosses "/"
  EXPECT_FALSE((*rooted)->matches("/other/srv/app/routes/a.php"));
  // No patterns is a success that holds a null set, so callers must test the pointer as well as
  // the result.
  EXPECT_EQ(*compile_anywhere_globs({}), nullptr);
  auto bad = compile_anywhere_globs({"ok/*", "routes/[a"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("**/routes/[a: ")) << bad.error();

  // Preparation strips the outer backslashes of namespaces but keeps their case. Calls, ancestors,
  // directives, function names and verbs are lowercased, because they are compared without regard
  // to case. The component prefix "X-" stays as written.
  auto profile = read_convention_profile(R"({"conventions": {
    "relativeClasses": [{"namespace": "\\App\\Models\\"}],
    "relations": {"calls": ["loadMissing"], "ancestors": ["Eloquent\\Model"]},
    "components": [{"prefix": "X-", "namespaces": ["\\App\\View\\"], "directive": "@LiveWire"}],
    "classCalls": [{"function": "App", "namespace": "\\App\\Models"}],
    "routeGroups": [{"call": "Controller", "verbs": ["GET"]}]}})");
  ASSERT_TRUE(profile) << profile.error();
  auto prepared = prepare_conventions(profile->conventions);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->relative_classes[0].namespace_name, "App\\Models");
  EXPECT_EQ(prepared->relative_classes[0].file_set, nullptr);
  EXPECT_EQ(prepared->relations->calls[0], "loadmissing");
  EXPECT_EQ(prepared->relations->ancestors[0], "eloquent\\model");
  EXPECT_EQ(prepared->components[0].prefix, "X-");
  EXPECT_EQ(prepared->components[0].namespaces[0], "App\\View");
  EXPECT_EQ(prepared->components[0].directive, "@livewire");
  EXPECT_EQ(prepared->class_calls[0].function, "app");
  EXPECT_EQ(prepared->class_calls[0].namespace_name, "App\\Models");
  EXPECT_EQ(prepared->route_groups[0].call, "controller");
  EXPECT_EQ(prepared->route_groups[0].verbs[0], "get");
  // Reading takes globs as plain strings, so the unclosed brace is found only when the profile is
  // prepared.
  auto bad_profile = read_convention_profile(R"({"conventions": {"routePaths": [{"files": ["{a"]}]}})");
  ASSERT_TRUE(bad_profile);
  EXPECT_FALSE(prepare_conventions(bad_profile->conventions));
}

TEST(PhpConventions, BuiltInProfilesAndMerging) {
  auto laravel = read_convention_profile(kLaravelProfile);
  auto ci = read_convention_profile(kCodeIgniterProfile);
  ASSERT_TRUE(laravel) << laravel.error();
  ASSERT_TRUE(ci) << ci.error();
  EXPECT_EQ(laravel->language, "php");
  EXPECT_EQ(ci->language, "php");
  auto l = prepare_conventions(laravel->conventions);
  auto c = prepare_conventions(ci->conventions);
  ASSERT_TRUE(l && c);
  EXPECT_EQ(l->relative_classes.size(), 2u);
  EXPECT_TRUE(l->relative_classes[0].file_set->matches("/p/routes/web.php"));
  EXPECT_EQ(l->relative_classes[1].suffix, "Controller");
  EXPECT_EQ(l->route_groups[0].verbs.size(), 8u);
  EXPECT_EQ(l->relations->calls.size(), 16u);
  // Ancestors are lowercased but may keep a leading backslash, unlike namespaces.
  EXPECT_EQ(l->relations->ancestors[1], "\\authenticatable");
  EXPECT_EQ(l->components[1].directive, "@livewire");
  EXPECT_EQ(l->class_calls.size(), 2u);
  EXPECT_TRUE(l->route_paths.empty());
  EXPECT_EQ(c->class_calls.size(), 4u);
  EXPECT_EQ(c->class_calls[1].chain, "load");
  EXPECT_TRUE(c->route_paths[0].file_set->matches("/x/application/config/routes.php"));
  EXPECT_FALSE(c->relations);

  Conventions merged;
  // CodeIgniter goes first and has no relations, so Laravel's are taken afterwards. Lists are
  // appended in merge order: four class calls and then two make six, with "model" from CodeIgniter
  // in front.
  merge_convention_profile(merged, *c);
  EXPECT_FALSE(merged.relations);
  merge_convention_profile(merged, *l);
  ASSERT_TRUE(merged.relations);
  EXPECT_EQ(merged.class_calls.size(), 6u);
  EXPECT_EQ(merged.class_calls[0].function, "model");  // merge order kept
  // The first relations that are set win, even when empty: the empty object merged first keeps
  // Laravel's sixteen calls out.
  Conventions blocked;
  auto empty_rel = read_convention_profile(R"({"conventions": {"relations": {}}})");
  merge_convention_profile(blocked, *prepare_conventions(empty_rel->conventions));
  merge_convention_profile(blocked, *l);
  ASSERT_TRUE(blocked.relations);
  EXPECT_TRUE(blocked.relations->calls.empty());
  merge_convention_profile(blocked, *l);
  EXPECT_EQ(blocked.components.size(), 4u);  // nothing deduplicated
}

TEST(PhpConventions, ComponentClassCandidates) {
  auto laravel = prepare_conventions(read_convention_profile(kLaravelProfile)->conventions);
  ASSERT_TRUE(laravel);
  using Names = std::vector<std::string>;
  // The prefix is cut off with its case respected, each dot starts a new namespace part, and the
  // pieces between "-" or "_" are joined with their first letters raised. So x-forms.input-text
  // becomes Forms\InputText. An empty part is kept, as in "x-a..b", and a "::" name or a bare
  // prefix gives nothing. One candidate is listed per namespace, in profile order.
  const std::pair<std::string, Names> cases[] = {
      {"x-alert", {"App\\View\\Components\\Alert"}},
      {"x-forms.input-text", {"App\\View\\Components\\Forms\\InputText"}},
      {"livewire:user-profile", {"App\\Livewire\\UserProfile", "App\\Http\\Livewire\\UserProfile"}},
      {"livewire:user_profile", {"App\\Livewire\\UserProfile", "App\\Http\\Livewire\\UserProfile"}},
      {"x-userProfile", {"App\\View\\Components\\UserProfile"}},
      {"x-HTML-box", {"App\\View\\Components\\HTMLBox"}},
      {"x-a..b", {"App\\View\\Components\\A\\\\B"}},
      {"x-mail::message", {}},
      {"x-", {}},
      {"my-widget", {}},
      {"X-alert", {}},
      {"x-\xC3\x9F" "ad", {"App\\View\\Components\\SSad"}},  // one character may become two
      {"x-\xC3\xA9t\xC3\xA9", {"App\\View\\Components\\\xC3\x89t\xC3\xA9"}},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(component_class_candidates(laravel->components, tag), want) << tag;
  // The first matching prefix wins, not the longest: "x-" takes the tag and leaves "admin-panel",
  // so the rule for "x-admin-" is never reached.
  std::vector<Components> shadowed = {{"x-", {"A"}, {}}, {"x-admin-", {"B"}, {}}};
  EXPECT_EQ(component_class_candidates(shadowed, "x-admin-panel"), (Names{"A\\AdminPanel"}));
  // An empty prefix matches every tag and cuts nothing off, so "x-a" as a whole becomes XA.
  std::vector<Components> everything = {{"", {"C"}, {}}, {"x-", {"D"}, {}}};
  EXPECT_EQ(component_class_candidates(everything, "x-a"), (Names{"C\\XA"}));
  std::vector<Components> no_namespaces = {{"x-", {}, {}}};
  EXPECT_TRUE(component_class_candidates(no_namespaces, "x-a").empty());
}

}  // namespace
}  // namespace core::php
