// Rule evaluation: the tables of its small functions, and whole runs over snapshots.
#include "core/tests/analysis_test_util.h"

#include <gtest/gtest.h>

namespace core::analysis {
namespace {

using nlohmann::json;
using test_util::run;

// Versions compare part by part as numbers, not as text: "8.2.4" comes before "8.10" because 2 is
// less than 10. Missing parts count as zero, so "8.2" equals "8.2.0", while "7" is still below
// "7.0.1". Text around the number is passed over ("^8.1", "release-7.4"), and a side without any
// number, such as "dev-master" or "", gives no order at all.
TEST(AnalysisRun, VersionOrder) {
  const std::tuple<std::string, std::string, int> cases[] = {
      {"8.2.4", "8.2", 1}, {"8.2.4", "8.2.4", 0}, {"8.2.4", "8.10", -1}, {"8.2", "8.2.0", 0},
      {"7", "7.0.1", -1},  {"^8.1", "8.1", 0},    {"PHP 8.3.0-dev", "8.3", 0}, {"1..2", "1.2", 0},
      {"8.x", "8", 0},     {"release-7.4", "7.4", 0}, {"dev-master", "8", 9}, {"8", "", 9},
  };
  for (const auto& [a, b, want] : cases) {
    auto o = compare_versions(a, b);
    // The order is folded into an int for the table: -1, 0 or 1, and 9 where compare_versions has
    // no answer. The empty result has to be tested first, since dereferencing it would be
    // undefined.
    int got = !o ? 9 : *o == std::strong_ordering::less ? -1 : *o == std::strong_ordering::equal ? 0 : 1;
    EXPECT_EQ(got, want) << a << " vs " << b;
  }
  // A part too big for uint64_t is dropped without an error, and the parts after it move up: what
  // is left here is {1}.
  EXPECT_EQ(parse_version("99999999999999999999999.1"), (std::vector<uint64_t>{1}));
}

TEST(AnalysisRun, EnvFiles) {
  // Dropped are the upper-case "EXPORT C", the dashed name "D-E", "=v" without a name and "K"
  // without an equals sign. A carriage return at the line's end is not part of the value.
  auto e = parse_env_file(
      "# c\nA=1\r\nexport B = two words # note\nEXPORT C=x\nD-E=1\nF= # x\nG=\"q\\\"r\"\nH='open\nI=a#b\nJ=\"\"\n=v\nK\nL.M_2=ok");
  std::vector<std::tuple<std::string, std::string, size_t>> got;
  for (const auto& x : e) got.emplace_back(x.name, x.value, x.line);
  // A "#" cuts a comment off only after a value and a blank: "two words # note" loses its note,
  // "a#b" stays whole, and "F= # x" keeps "# x" as its value. A double-quoted value ends at the
  // next quote even after a backslash, which leaves G with q and the backslash; an unclosed quote
  // runs on to the end of its line in H.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, size_t>>{
                     {"A", "1", 2}, {"B", "two words", 3}, {"F", "# x", 6}, {"G", "q\\", 7}, {"H", "open", 8},
                     {"I", "a#b", 9}, {"J", "", 10}, {"L.M_2", "ok", 13}}));
}

TEST(AnalysisRun, WordForms) {
  // A run of capitals is one word, and its last capital goes to the word that follows:
  // "HTMLParser" splits before the P, "parseJSONData" before the J and the D. A blank is kept and
  // gets no underscore, an underscore already there is not doubled, and letters outside ASCII are
  // split and lowered too.
  const std::pair<std::string, std::string> snake[] = {
      {"UserProfile", "user_profile"}, {"HTMLParser", "html_parser"}, {"userID", "user_id"},
      {"parseJSONData", "parse_json_data"}, {"Version2Name", "version2_name"}, {"ABC", "abc"},
      {"Foo Bar", "foo bar"}, {"foo_Bar", "foo_bar"}, {"ÉtéÀ", "été_à"}};
  for (const auto& [in, want] : snake) EXPECT_EQ(to_snake_case(in), want) << in;
  // Irregular words are looked up whole, not by their ending, so "policeman" takes a plain s
  // although "Woman" becomes "women". A final y turns into "ies" unless a vowel stands before it,
  // as in "day". Empty input is no error and gives "s".
  const std::pair<std::string, std::string> plural[] = {
      {"Woman", "women"}, {"policeman", "policemans"}, {"box", "boxes"}, {"Category", "Categories"},
      {"day", "days"},    {"Church", "Churches"},      {"News", "News"}, {"", "s"}, {"y", "ies"}, {"bus", "buses"}};
  for (const auto& [in, want] : plural) EXPECT_EQ(pluralize(in), want) << in;
  // Words that merely end in s must survive: "status", "class", "news" and "analysis" come back as
  // they are, and "s" does not shrink to nothing. The es ending needs telling apart as well:
  // "boxes" loses two letters, "houses" only one.
  const std::pair<std::string, std::string> singular[] = {
      {"photos", "photo"}, {"Categories", "Category"}, {"boxes", "box"},     {"addresses", "address"}, {"People", "Person"},
      {"news", "news"},    {"status", "status"},       {"statuses", "status"}, {"houses", "house"},    {"matches", "match"},
      {"class", "class"},  {"photo", "photo"},         {"s", "s"},           {"", ""},                {"analysis", "analysis"}};
  for (const auto& [in, want] : singular) EXPECT_EQ(singularize(in), want) << in;
}

// The names found are those of the groups whose body is still open at the given offset, outermost
// first. Slashes at the ends of a name are trimmed before joining, so 'admin' and '/users/' give
// "admin/users".
TEST(AnalysisRun, EnclosingNames) {
  auto re = Regex::compile(R"(Route::group\('([^']*)')", "");
  ASSERT_TRUE(re);
  std::string text =
      "Route::group('admin', function () {\n  Route::group('/users/', function () {\n    ITEM1;\n  });\n});\nITEM2;\n"
      "Route::group('x'); { ITEM3 }\nRoute::group('open', function () { ITEM4";
  // Each marker occurs once in the text, so its first occurrence is the position meant.
  auto at = [&](std::string_view marker) { return text.find(marker); };
  EXPECT_EQ(find_enclosing_names(*re, text, at("ITEM1")), "admin/users");
  // Both groups have closed by ITEM2, so none encloses it.
  EXPECT_EQ(find_enclosing_names(*re, text, at("ITEM2")), "");
  // The braces around ITEM3 come after the finished call `Route::group('x');`, so they are not
  // that group's body and lend it no name.
  EXPECT_EQ(find_enclosing_names(*re, text, at("ITEM3")), "");
  // A body never closed counts as open up to the end of the text.
  EXPECT_EQ(find_enclosing_names(*re, text, at("ITEM4")), "open");
}

TEST(AnalysisRun, JsonLookups) {
  // Byte order marks are skipped even when two of them stand in a row.
  EXPECT_TRUE(read_json_lenient("\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}"));
  // Line comments, block comments and trailing commas are accepted, but the two slashes inside the
  // string "//not" are text and must not be stripped as a comment.
  auto c = read_json_lenient("{\n // x\n \"a\": \"//not\", /* y */ \"b\": [1,2,],\n}");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["a"], "//not");
  // Leniency ends where a value is missing: nothing is made up for "a".
  EXPECT_FALSE(read_json_lenient("{\"a\": }"));
  std::string_view src = R"({"name":"require","require":{"php":"^8.2","laravel/framework":"^11.0"},"list":["a","b"]})";
  auto doc = json::parse(src);
  auto plain = find_json_matches(doc, &src, "/require/php");
  ASSERT_EQ(plain.size(), 1u);
  // A pointer without a wildcard finds its value but no place in the text, so its offset must not
  // be relied on.
  EXPECT_FALSE(plain[0].located);
  // The order of a wildcard's matches is taken from the source text. nlohmann::json keeps object
  // keys sorted, so the parsed document alone would put "laravel/framework" before "php".
  auto wild = find_json_matches(doc, &src, "/require/*");
  ASSERT_EQ(wild.size(), 2u);
  EXPECT_EQ(wild[0].captures, std::vector<std::string>{"php"});  // file order, not key order
  EXPECT_TRUE(wild[0].located);
  // The offset is that of the key's opening quote, so the five characters from there are the key
  // with both quotes.
  EXPECT_EQ(src.substr(wild[0].offset, 5), "\"php\"");
  // "+01" is no array index, though a loose number parser would read it as 1 and find "b".
  EXPECT_EQ(find_json_matches(doc, nullptr, "/list/+01").size(), 0u);
  EXPECT_EQ(find_json_matches(doc, nullptr, "/list/*").size(), 2u);
  // A pointer has to begin with a slash; without it the star is no wildcard and the lookup finds
  // nothing.
  EXPECT_FALSE(pointer_has_wildcard("*/a"));
  EXPECT_TRUE(find_json_matches(doc, nullptr, "*/list").empty());

  ProjectSnapshot s;
  // A name listed twice keeps its last version, and all leading small v's are removed: "vv2.0"
  // replaces "1.0" as "2.0". A capital V stays, hence "V3".
  s.files["composer.lock"] = R"({"packages":[{"name":"a/b","version":"v1.0"},{"name":"a/b","version":"vv2.0"}],
                               "packages-dev":[{"name":"c/d","version":"V3"}]})";
  // The entry with the empty key is the project itself and names no package. The copy of vue
  // nested below x must not replace the top-level one, so the result is 3.4.0 and not 2.
  s.files["package-lock.json"] = R"({"packages":{"":{"version":"1"},"node_modules/vue":{"version":"3.4.0"},
                                   "node_modules/x/node_modules/vue":{"version":"2"}}})";
  s.files["bad.lock"] = "{\"packages\":[],}";
  // Both pointers feed one map: "a/b" comes from the first list, "c/d" from the second.
  LockAt composer{{"composer.lock"}, {"/packages", "/packages-dev"}, ""};
  EXPECT_EQ(read_lock_versions(s, composer), (std::map<std::string, std::string>{{"a/b", "2.0"}, {"c/d", "V3"}}));
  LockAt npm{{"package-lock.json"}, {"/packages"}, ""};
  EXPECT_EQ(read_lock_versions(s, npm), (std::map<std::string, std::string>{{"vue", "3.4.0"}}));
  EXPECT_TRUE(read_lock_versions(s, {{"bad.lock"}, {"/packages"}, ""}).empty());
}

// yarn and pnpm lock files: each range a name is asked with finds the version it resolved to;
// the first of a lock's files that is there is the one read.
TEST(AnalysisRun, TextLockFiles) {
  using Versions = std::map<std::string, std::string>;
  struct Case {
    const char* file;
    const char* text;
    Versions want;
  } cases[] = {
      {"yarn.lock", "# yarn lockfile v1\n\n\n\"@a/b@^1.0.0\", \"@a/b@^1.1.0\":\n  version \"1.2.3\"\n  resolved \"x\"\n"
                    "  dependencies:\n    c \"^2\"\n\nc@^2:\n  version \"2.0.1\"\n\nc@^3.0.0:\n  version \"3.1.0\"\n",
       {{"@a/b", "1.2.3"}, {"@a/b@^1.0.0", "1.2.3"}, {"@a/b@^1.1.0", "1.2.3"}, {"c", "2.0.1"}, {"c@^2", "2.0.1"}, {"c@^3.0.0", "3.1.0"}}},
      {"app/yarn.lock", "__metadata:\n  version: 8\n  cacheKey: 10c0\n\n\"fastify@npm:^4.0.0, fastify@npm:^4.26.0\":\n"
                        "  version: 4.28.1\n  resolution: \"fastify@npm:4.28.1\"\n",
       {{"fastify", "4.28.1"}, {"fastify@npm:^4.0.0", "4.28.1"}, {"fastify@^4.0.0", "4.28.1"},
        {"fastify@npm:^4.26.0", "4.28.1"}, {"fastify@^4.26.0", "4.28.1"}}},
      {"pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .:\n    dependencies:\n      koa:\n        specifier: ^2.15.0\n"
                         "        version: 2.15.3\n      '@koa/router':\n        specifier: ^12.0.1\n        version: 12.0.1(koa@2.15.3)\n"
                         "    devDependencies:\n      local:\n        specifier: link:../x\n        version: link:../x\n"
                         "  packages/other:\n    dependencies:\n      koa:\n        specifier: ^1\n        version: 1.0.0\n"
                         "packages:\n  koa@2.15.3:\n    resolution: {integrity: x}\n",
       {{"koa", "2.15.3"}, {"koa@^2.15.0", "2.15.3"}, {"@koa/router", "12.0.1"}, {"@koa/router@^12.0.1", "12.0.1"}}},
      {"pnpm-lock.yaml", "lockfileVersion: '6.0'\ndependencies:\n  react:\n    specifier: ^18.2.0\n    version: 18.2.0\n",
       {{"react", "18.2.0"}, {"react@^18.2.0", "18.2.0"}}},
      {"pnpm-lock.yaml", "lockfileVersion: 5.4\nspecifiers:\n  vue: ^3.4.0\ndependencies:\n  vue: 3.4.21_typescript@5.4.5\n",
       {{"vue", "3.4.21"}}},
  };
  for (const auto& c : cases) {
    ProjectSnapshot s;
    s.files[c.file] = c.text;
    // The list names package-lock.json first, which this snapshot lacks, so the reader has to go
    // on to the lock under test. The format is chosen by the file, also in a subdirectory such as
    // app/.
    EXPECT_EQ(read_lock_versions(s, {{"package-lock.json", c.file}, {"/packages"}, ""}), c.want) << c.text;
  }
  ProjectSnapshot both;
  both.files["package-lock.json"] = R"({"packages":{"node_modules/c":{"version":"9.0.0"}}})";
  both.files["yarn.lock"] = "c@^2:\n  version \"2.0.1\"\n";
  // The first file present is the sole source: versions are not merged, so neither 2.0.1 nor the
  // range key from yarn.lock shows up.
  EXPECT_EQ(read_lock_versions(both, {{"package-lock.json", "yarn.lock"}, {"/packages"}, ""}), (Versions{{"c", "9.0.0"}}));
  // An absent first file is passed over without an error, and yarn.lock is read instead.
  EXPECT_EQ(read_lock_versions(both, {{"pnpm-lock.yaml", "yarn.lock"}, {"/packages"}, ""}), (Versions{{"c", "2.0.1"}, {"c@^2", "2.0.1"}}));
}

// A workspace's root takes in the members its globs name, and its lock is read for the
// member's part: its own copies before the hoisted ones, its pnpm importer.
TEST(AnalysisRun, WorkspaceMembers) {
  // The three pointers cover the shapes the table uses: a plain list under "workspaces", a list in
  // its "packages" member, and the top-level "packages" of pnpm's file.
  auto rules = read_rules(R"({"id":"n","workspace":{"file":["package.json","pnpm-workspace.yaml"],
                               "pointers":["/workspaces","/workspaces/packages","/packages"],"read":["package-lock.json"]}})");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_TRUE(rules->workspace);
  // The reference points into `rules`, so that object has to outlive every use of `rule` below.
  const WorkspaceRule& rule = *rules->workspace;
  EXPECT_EQ(rule.read, (std::vector<std::string>{"package-lock.json"}));
  struct Case {
    const char* marker;
    const char* member;
    bool holds;
    const char* file = "package.json";
  } cases[] = {
      {R"({"workspaces":["apps/*","packages/ui"]})", "apps/web", true},
      {R"({"workspaces":["apps/*","packages/ui"]})", "packages/ui", true},
      {R"({"workspaces":["./apps/*/"]})", "apps/web", true},
      {R"({"workspaces":["apps/*"]})", "apps/web/src", false},
      {R"({"workspaces":["apps/*"]})", "tools/x", false},
      {R"({"workspaces":{"packages":["libs/**"]}})", "libs/a/b", true},
      {R"({"workspaces":["../elsewhere"]})", "../elsewhere", false},
      {R"({"name":"no-workspaces"})", "apps/web", false},
      {"not json", "apps/web", false},
      {R"({"workspaces":["apps/*","!apps/old"]})", "apps/old", false},
      // pnpm's own marker: a block or flow list, quoted or not, with comments and exclusions.
      {"packages:\n  - 'apps/*'\n  - \"libs/**\" # shared\n  - '!**/test/**'\nonlyBuiltDependencies:\n  - esbuild\n", "apps/web", true,
       "pnpm-workspace.yaml"},
      {"packages:\n  - 'apps/*'\n  - libs/**\n", "libs/a/b", true, "pnpm-workspace.yaml"},
      {"packages:\n  - 'libs/**'\n  - '!**/test/**'\n", "libs/test/x", false, "pnpm-workspace.yaml"},
      {"packages: [apps/*, 'tools/cli']\n", "tools/cli", true, "pnpm-workspace.yaml"},
      {"packages:\n  - 'apps/*'\nother:\n  - esbuild\n", "esbuild", false, "pnpm-workspace.yaml"},
      {"catalog:\n  react: ^18\n", "apps/web", false, "pnpm-workspace.yaml"},
      {"packages:\n  - '../out'\n", "../out", false, "pnpm-workspace.yaml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace_holds(rule, c.file, c.marker, c.member), c.holds) << c.file << ": " << c.marker << " " << c.member;

  ProjectSnapshot s;
  // This directory decides which part of a root's lock counts. It matters for files under
  // "@workspace/", as the lookups below show.
  s.workspace_member = "apps/web";
  // Four installed copies: "a" 1.0.0 and "b" 2.0.0 hoisted to the root, "b" 3.0.0 in apps/web
  // itself, and "a" 9.0.0 in the sibling apps/api.
  const std::string npm = R"({"packages":{"":{"workspaces":["apps/*"]},"node_modules/a":{"version":"1.0.0"},
      "node_modules/b":{"version":"2.0.0"},"apps/web/node_modules/b":{"version":"3.0.0"},
      "apps/api/node_modules/a":{"version":"9.0.0"}}})";
  s.files["@workspace/package-lock.json"] = npm;
  // The same text goes in under both paths, so any difference between the two results comes from
  // the path alone.
  s.files["package-lock.json"] = npm;
  s.files["@workspace/pnpm-lock.yaml"] = "lockfileVersion: '9.0'\nimporters:\n  .:\n    devDependencies:\n      a:\n"
                                         "        specifier: ^1\n        version: 1.0.0\n  apps/web:\n    dependencies:\n"
                                         "      b:\n        specifier: ^3\n        version: 3.0.0\n";
  using Versions = std::map<std::string, std::string>;
  // The member's own "b" 3.0.0 wins over the hoisted 2.0.0, and "a" falls back to the hoisted
  // 1.0.0. The sibling's 9.0.0 must not leak in.
  EXPECT_EQ(read_lock_versions(s, {{"@workspace/package-lock.json"}, {"/packages"}, ""}),
            (Versions{{"a", "1.0.0"}, {"b", "3.0.0"}}));
  // Read as the project's own lock, the top-level copies count and the member is ignored, so "b"
  // is 2.0.0.
  EXPECT_EQ(read_lock_versions(s, {{"package-lock.json"}, {"/packages"}, ""}), (Versions{{"a", "1.0.0"}, {"b", "2.0.0"}}));
  // In a pnpm lock the member's importer stands alone: "a", which belongs to ".", is not added as
  // a hoisted package would be. The pointers may be empty, since this format does not need them.
  EXPECT_EQ(read_lock_versions(s, {{"@workspace/pnpm-lock.yaml"}, {}, ""}), (Versions{{"b", "3.0.0"}, {"b@^3", "3.0.0"}}));
}

TEST(AnalysisRun, SectionsPatternsAndLimits) {
  ProjectSnapshot s;
  std::string many;
  // One hit a line, 1000 more than a section may hold; number n stands on line n + 1.
  for (int i = 0; i < 6000; ++i) many += "hit(" + std::to_string(i) + ");\n";
  s.files["many.php"] = many;
  s.files["a.php"] = "route('home'); route('about')";
  // A pattern or glob that does not compile fails its own section, and the sections after it still
  // answer. The last section is different: the fact its condition asks for does not exist, so it
  // is left out altogether, and six sections give five.
  auto r = run(R"J({"id":"p","sections":[
      {"id":"bad1","source":{"kind":"matches","include":["*.php"],"regex":"("}},
      {"id":"bad2","source":{"kind":"matches","include":["*.php"],"regex":"("}},
      {"id":"badglob","source":{"kind":"files","include":["[a"]}},
      {"id":"many","source":{"kind":"matches","include":["many.php"],"regex":"hit\\((\\d+)\\)"}},
      {"id":"routes","source":{"kind":"matches","include":["a.php"],"regex":"route\\('([^']+)'\\)",
        "fields":{"call":{"regex":"^(\\w+)"}}}},
      {"id":"hidden","when":[{"fact":"nope","empty":false}],"source":["env",".env"]}]})J",
               s);
  const auto& secs = r["sections"];
  ASSERT_EQ(secs.size(), 5u);
  EXPECT_EQ(secs[0]["error"], secs[1]["error"]);
  // Searching backwards from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(secs[0]["error"].get<std::string>().rfind("regex parse error:", 0), 0u);
  // A failed section still carries an empty list, so a reader of the report can loop over `items`
  // without a check.
  EXPECT_EQ(secs[0]["items"], json::array());
  EXPECT_EQ(secs[2]["error"], "error parsing glob '[a': unclosed character class; missing ']'");
  EXPECT_EQ(secs[3]["items"].size(), 5000u);
  EXPECT_EQ(secs[3]["truncated"], true);
  EXPECT_EQ(secs[3]["items"][4999]["name"], "4999");
  EXPECT_EQ(secs[3]["items"][4999]["line"], 5000);
  EXPECT_EQ(secs[4]["items"][1]["name"], "about");
  // The field's pattern is anchored with "^", and its text begins at the match, so it yields the
  // word "route" itself.
  EXPECT_EQ(secs[4]["items"][0]["fields"]["call"], "route");
  // Several sections include the same two files, yet each file counts once.
  EXPECT_EQ(r["files"], 2);
  EXPECT_EQ(r["read"], 2);
}

// A match's field rules read its statement: from the match to the next ';', or the text's end.
TEST(AnalysisRun, MatchesReadTheirStatement) {
  ProjectSnapshot s;
  // The statement of 'a' runs over 'b' to the first semicolon, while that of 'b' starts at its own
  // match. After 'd' no semicolon follows, so the end of the text closes it.
  s.files["a.php"] = "route('a') . route('b');\nroute('c'); x;\nroute('d') + route('e')";
  // The semicolon is more than 3000 characters away, beyond what a statement may span. The text is
  // cut at 2000: the 10 characters of the call and 1990 of the x's.
  s.files["b.php"] = "route('f')" + std::string(3000, 'x') + ";";
  auto r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["*.php"],
      "regex":"route\\('(\\w)'\\)","name":"$1","fields":{"statement":{"regex":"(?s)^(.*)$"}}}}]})J", s);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& i : r["sections"][0]["items"]) got.emplace_back(i["name"], i["fields"]["statement"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a", "route('a') . route('b');"},
                                                                   {"b", "route('b');"},
                                                                   {"c", "route('c');"},
                                                                   {"d", "route('d') + route('e')"},
                                                                   {"e", "route('e')"},
                                                                   {"f", "route('f')" + std::string(1990, 'x')}}));

  // An "outer" field reads the statement's own level: the calls chained on it, not those in
  // what its brackets, strings and comments hold.
  s.files["c.js"] = "chain('a').get(() => x().put(')')).post(y.z().del()) /* ).head( */ .all(`).patch(`);\n";
  // Four calls must stay out: `.put(` inside the brackets of get, `.del(` inside those of post,
  // `.head(` in a comment and `.patch(` in a template string. The quoted ")" must not close a
  // bracket either, or the levels after it would be off by one.
  r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["*.js"],
      "regex":"chain\\('(\\w)'\\)","name":"$1","fields":{"calls":{"regex":"\\)\\s*\\.(\\w+)\\(","all":true,"outer":true}}}}]})J", s);
  ASSERT_EQ(r["sections"][0]["items"].size(), 1u) << r.dump();
  EXPECT_EQ(r["sections"][0]["items"][0]["fields"]["calls"], json::array({"get", "post", "all"}));
}

// A table makes one match several items: the rows its keys name, in the table's order, less
// the ones it excepts, each with the fields of the table's rules alone; a match without keys
// stays one item, and one whose keys name no row gives none.
TEST(AnalysisRun, MatchesMadeSeveralItemsByATable) {
  ProjectSnapshot s;
  s.files["r.php"] =
      "res('photos')->only(['edit', 'index', 'show']);\n"
      "res('tags')->only(['index', 'show'])->except(['show']);\n"
      "res('none')->only(['nothing']);\n"
      "get('plain');\n";
  // For 'photos' the field "id" is made singular and wrapped in braces, giving "{photo}". The row
  // "show" then fills "{name}/{id}" to "photos/{photo}", which becomes "uri" and through it the
  // item's name. Braces that come from a value are not filled in again, so "{photo}" survives both
  // steps.
  auto r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["*.php"],
      "regex":"(res|get)\\('([^']+)'\\)","name":"$2",
      "fields":{"kind":{"template":"$1"},"id":{"template":"$2","transform":"singular","replace":[["\\A(.*)\\z","{$1}"]]},
        "verbs":{"regex":"->only\\(\\[([^\\]]*)","split":"quoted"},"skip":{"regex":"->except\\(\\[([^\\]]*)","split":"quoted"}},
      "each":{"keys":"verbs","except":"skip","name":"{uri}",
        "rows":[{"key":"index","at":"{name}"},{"key":"show","at":"{name}/{id}"},{"key":"edit","at":"{name}/{id}/edit"}],
        "fields":{"uri":{"from":"at"},"kind":{"from":"kind"},"verb":{"compose":"{key}"}}}}}]})J", s);
  ASSERT_FALSE(r.is_null());
  const auto& items = r["sections"][0]["items"];
  // 'photos' asks for edit, index, show and gets them as index, show, edit, the order of the rows.
  // 'tags' loses "show" to its exception, and 'none' vanishes because "nothing" is no row. 'plain'
  // has no keys, so it keeps its own "id" and "kind", fields the table would have replaced.
  const json want = json::parse(R"([
      {"name":"photos","line":1,"path":"r.php","fields":{"kind":"res","uri":"photos","verb":"index"}},
      {"name":"photos/{photo}","line":1,"path":"r.php","fields":{"kind":"res","uri":"photos/{photo}","verb":"show"}},
      {"name":"photos/{photo}/edit","line":1,"path":"r.php","fields":{"kind":"res","uri":"photos/{photo}/edit","verb":"edit"}},
      {"name":"tags","line":2,"path":"r.php","fields":{"kind":"res","uri":"tags","verb":"index"}},
      {"name":"plain","line":4,"path":"r.php","fields":{"id":"{plain}","kind":"get"}}])");
  ASSERT_EQ(items.size(), want.size()) << items.dump();
  // Equal sizes were asserted first, so the index stays in range. Just the keys a wanted item
  // names are compared, and a failure prints the whole item.
  for (size_t i = 0; i < want.size(); ++i)
    for (const auto& [k, v] : want[i].items()) EXPECT_EQ(items[i][k], v) << i << " " << k << ": " << items[i].dump();
}

TEST(AnalysisRun, FactsMaskedSecretsAndBlocks) {
  ProjectSnapshot s;
  s.files[".env"] = "APP_KEY=base64:abc\nDB_PASSWORD=\nAPP_NAME=Shop\nAPP_ENV=local\n";
  s.files[".env.example"] = "APP_NAME=\nMAIL_HOST=smtp\n";
  s.files["composer.json"] = R"({"require":{"php":"^8.2"}})";
  // A list of names in "env" takes the first one that is set, so MISSING is passed over for
  // APP_ENV. "is" ignores case: "LOCAL" holds for local and "SET" for set.
  auto r = run(R"J({"id":"p","name":{"en":"P"},
    "version":[{"json":{"file":"composer.json","pointer":"/require/php"}}],
    "facts":[{"id":"key","from":[{"env":"APP_KEY"}]},
             {"id":"env","from":[{"env":["MISSING","APP_ENV"]}],"hidden":true},
             {"id":"local","label":"L","from":[{"when":[{"fact":"env","is":"LOCAL"}],"value":{"de":"ja","en":"yes"}}]},
             {"id":"keyset","from":[{"when":[{"fact":"key","matches":"^base64:"}],"value":true}]}],
    "sections":[{"id":"env","source":{"kind":"env","file":".env","example":[".env.example"]},
                 "live":{"when":[{"fact":"version","atLeast":"8"}],"poll":5}},
                {"id":"files","source":{"kind":"files","include":["*.json"],"fields":{"k":{"fact":"key"}}}}],
    "warnings":[{"when":[{"section":"env","field":"state","is":"SET"}],"message":"{count} set"},
                {"level":"error","when":[{"fact":"local","is":"no"}],"message":"x"}],
    "runtime":{"a":1,"variants":[{"when":[{"fact":"env","is":"prod"}],"a":2},{"a":3},{"a":4}]},
    "actions":[{"id":1,"when":[{"fact":"nope","empty":false}]},{"id":2},7]})J",
               s);
  EXPECT_EQ(r["analyzer"], "p");
  // The version is reported as written, with its caret, while the "atLeast" test reads the number
  // in it.
  EXPECT_EQ(r["version"], "^8.2");
  // The hidden fact is gone, its conditions still count; the key is masked but tested whole.
  EXPECT_EQ(r["facts"], json::parse(R"([{"id":"key","label":null,"value":"••••••"},
      {"id":"local","label":"L","value":"yes","text":{"de":"ja","en":"yes"}},
      {"id":"keyset","label":null,"value":"true"}])"));
  const auto& env = r["sections"][0];
  // The condition held, because ^8.2 is at least 8, and "when" itself is not passed on to the
  // report.
  EXPECT_EQ(env["live"], json::parse(R"({"poll":5})"));
  // An empty secret is shown as empty, without a mask or the "secret" field, so a reader can see
  // that it was never filled in. The example file adds names the environment lacks: MAIL_HOST is
  // "missing" with its line there, and APP_NAME, present in both, appears once.
  EXPECT_EQ(env["items"], json::parse(R"([
      {"name":"APP_KEY","path":".env","line":1,"fields":{"secret":"yes","state":"set","value":"••••••"}},
      {"name":"DB_PASSWORD","path":".env","line":2,"fields":{"state":"empty","value":""}},
      {"name":"APP_NAME","path":".env","line":3,"fields":{"state":"set","value":"Shop"}},
      {"name":"APP_ENV","path":".env","line":4,"fields":{"state":"set","value":"local"}},
      {"name":"MAIL_HOST","path":".env.example","line":2,"fields":{"state":"missing"}}])"));
  // The mask follows the value: a secret fact used in another section's field is masked there too.
  EXPECT_EQ(r["sections"][1]["items"][0]["fields"]["k"], "••••••");
  // "{count}" stays in the message and the number is given beside it; the three are APP_KEY,
  // APP_NAME and APP_ENV. The second warning is silent because "local" is "yes".
  EXPECT_EQ(r["warnings"], json::parse(R"([{"level":"warning","message":"{count} set","count":3}])"));
  // The first variant whose condition holds is laid over the block. The one for prod fails, the
  // one without a condition holds, and the one with 4 is no longer reached.
  EXPECT_EQ(r["runtime"], json::parse(R"({"a":3})"));
  // Action 1 goes because its condition fails. An entry that is no object, such as 7, has no
  // condition and passes unchanged.
  EXPECT_EQ(r["actions"], json::parse(R"([{"id":2},7])"));
  // Compared as text, so the order of the keys is fixed here as well, and so is what stands for an
  // absent part: an empty list for facts, warnings and sections, null for the others.
  EXPECT_EQ(run_rules(*read_rules(R"({"id":"q"})"), ProjectSnapshot{}).value(),
            R"({"analyzer":"q","name":null,"version":null,"facts":[],"warnings":[],"sections":[],"files":0,"read":0,"truncated":false,"runtime":null,"actions":null})");
}

TEST(AnalysisRun, JsonSourceAndFieldRules) {
  ProjectSnapshot s;
  s.files["composer.json"] = "{\n  \"require\": {\n    \"php\": \"^8.2\",\n    \"laravel/framework\": \"^11.0\"\n  },\n  \"keywords\": [\"a\", \"b\"]\n}";
  s.files["composer.lock"] = R"({"packages":[{"name":"laravel/framework","version":"v11.2.0"}]})";
  s.files["app/Models/OrderItem.php"] = "<?php class OrderItem {}";
  // "vendor" has both "from" and "regex", and "from" wins: the key is split at the slash although
  // the pattern "x" matches nothing in it.
  auto r = run(R"J({"id":"p","sections":[
      {"id":"req","source":{"kind":"json","file":"composer.json","installed":{"file":"composer.lock"},
        "entries":[{"pointer":"/require","tag":"prod","fields":{"vendor":{"from":"key","regex":"x","split":"/"}}}]}},
      {"id":"wild","source":{"kind":"json","file":"composer.json","entries":[{"pointer":"/*","name":"{key}!"}]}},
      {"id":"models","source":{"kind":"files","include":["app/Models/*.php"],
        "fields":{"table":{"path":"stem","transform":"snakePlural"},"ns":{"path":"dir","sep":"\\"},
                  "both":{"compose":"{table}/{nope}/{ns}"},"cls":{"regex":"class (\\w+)","transform":"lower | odd"}}}}]})J",
               s);
  const auto& req = r["sections"][0]["items"];
  ASSERT_EQ(req.size(), 2u);
  // "installed" comes from the lock file, found by the package's name and without the leading v.
  // The line is that of the key in composer.json.
  EXPECT_EQ(req[0], json::parse(R"({"name":"laravel/framework","path":"composer.json","line":4,
      "fields":{"installed":"11.2.0","tag":"prod","value":"^11.0","vendor":["laravel","framework"]}})"));
  // Members of a plain pointer's object come sorted by key, so "php" is second although it stands
  // first in the file.
  EXPECT_EQ(req[1]["name"], "php");
  const auto& wild = r["sections"][1]["items"];
  ASSERT_EQ(wild.size(), 2u);
  // A wildcard keeps the file's order instead: "require" comes before "keywords".
  EXPECT_EQ(wild[0]["name"], "require!");
  // An object gives its item no "value" field, while a list of strings is carried over as a list.
  EXPECT_FALSE(wild[0]["fields"].contains("value"));
  EXPECT_EQ(wild[1]["fields"]["value"], json::parse(R"(["a","b"])"));
  // "OrderItem" turns into "order_item" and then "order_items". The composed field sees the
  // finished "table" and "ns" whatever their order, and the unknown "{nope}" becomes empty, which
  // leaves two slashes. In "lower | odd" the unknown step is skipped and the first still applies.
  EXPECT_EQ(r["sections"][2]["items"][0]["fields"], json::parse(R"({"both":"order_items//app\\Models","cls":"orderitem",
      "ns":"app\\Models","table":"order_items"})"));
}

// A row opens at its own text: a dependency at its key in its own list, not at a script of the
// same name above it; a pattern that begins with blanks at its text, not at the blank line
// above; a joined fact over an object (angular.json's projects) names each member, blank or not.
TEST(AnalysisRun, RowsOpenAtTheirOwnLineAndKeysJoin) {
  ProjectSnapshot s;
  s.files["package.json"] = "{\n  \"scripts\": {\n    \"vite\": \"vite\",\n    \"build\": \"vite build\"\n  },\n"
                            "  \"dependencies\": {\n    \"vite\": \"^5.0.0\",\n    \"gone\": \"1\"\n  }\n}";
  // The blanks in the section's pattern also match line breaks, so its match can begin on the
  // blank lines above the class.
  s.files["app/Home.php"] = "<?php\nnamespace App;\n\n\nfinal class Home {}\n";
  s.files["angular.json"] = R"({"projects":{"web":{"root":""},"ui-kit":{"root":"projects/ui-kit"}}})";
  // The two facts read the same file in different ways: the first joins the object at the pointer,
  // the second the root values a wildcard finds.
  auto r = run(R"J({"id":"p",
    "facts":[{"id":"projects","from":[{"json":{"file":"angular.json","pointer":"/projects","join":", "}}]},
             {"id":"roots","from":[{"json":{"file":"angular.json","pointer":"/projects/*/root","join":", "}}]}],
    "sections":[
      {"id":"deps","source":{"kind":"json","file":"package.json","entries":[{"pointer":"/dependencies"}]}},
      {"id":"classes","source":{"kind":"files","include":["app/*.php"],"line":"^\\s*(?:final\\s+)*class\\s"}}]})J",
               s);
  const auto& deps = r["sections"][0]["items"];
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0]["name"], "gone");
  EXPECT_EQ(deps[0]["line"], 8);
  EXPECT_EQ(deps[1]["name"], "vite");
  EXPECT_EQ(deps[1]["line"], 7);
  EXPECT_EQ(r["sections"][1]["items"][0]["line"], 5);
  // Joining an object gives its sorted member names. "web" is listed although its root is blank.
  EXPECT_EQ(r["facts"][0]["value"], "ui-kit, web");
  EXPECT_EQ(r["facts"][1]["value"], ", projects/ui-kit");  // the plain join keeps each value as it is
}

// Whatever rule reads an environment file, the values of secret-looking names never reach
// the report: version and fact rules of every kind, matches and files sections, env sections
// with a pattern of their own, other environment files, commented-out and multi-line values.
TEST(AnalysisRun, EnvironmentSecretsAreMaskedForEveryRule) {
  ProjectSnapshot s;
  // The values take the shapes a simple line pattern would miss: a "#" inside quotes, blanks
  // around the equals sign, an assignment commented out, a name with a dash, which parse_env_file
  // does not accept, and a quoted value that runs over several lines.
  s.files[".env"] =
      "APP_NAME=Shop\nAPP_KEY=base64:SECRETKEYVALUE\nDB_PASSWORD=\"hunter2 # not a comment\"\n"
      "export API_TOKEN = tok-123 # note\n# OLD_SECRET=oldsecret\nDB-PASSWORD=dashed-pw\n"
      "PRIVATE_KEY=\"-----BEGIN KEY-----\nMIIBOpaque==\nsecondline\n-----END KEY-----\"\nAPP_ENV=local\n";
  s.files["deploy/.env.production"] = "DB_PASSWORD=prodpw\nAPP_DEBUG=false\n";
  auto r = run(R"J({"id":"p",
    "version":[{"env":"APP_KEY"}],
    "facts":[{"id":"key","from":[{"env":"APP_KEY"}]},
             {"id":"rx","from":[{"regex":{"file":".env","regex":"APP_KEY=(.*)"}}]},
             {"id":"pw","from":[{"regex":{"file":"deploy/.env.production","regex":"PASSWORD=(.*)"}}]},
             {"id":"prefix","from":[{"when":[{"fact":"key","matches":"^base64:"}],"value":"yes"}]}],
    "sections":[
      {"id":"lines","source":{"kind":"matches","include":[".env","deploy/.env.production"],"regex":"^([^\\n]*)$",
        "fields":{"line":{"template":"$1"},"whole":{"regex":"(?s)(.*)","whole":true}}}},
      {"id":"files","source":{"kind":"files","include":[".env"],"name":{"regex":"(?s)(.*)"},
        "fields":{"text":{"regex":"(?s)(.*)"}}}},
      {"id":"env","source":{"kind":"env","file":".env","secret":"^NOTHING$"}}]})J",
               s);
  // The whole report is searched as text, so a value that slips into a name, a field or an error
  // is caught as well.
  const std::string report = r.dump();
  for (std::string_view secret : {"SECRETKEYVALUE", "hunter2", "tok-123", "oldsecret", "dashed-pw", "MIIBOpaque",
                                  "secondline", "prodpw"})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret << " is in the report";
  // Names and other values stay as they are, the mask stands for each secret value.
  EXPECT_NE(report.find("APP_NAME=Shop"), std::string::npos);
  EXPECT_NE(report.find("APP_DEBUG=false"), std::string::npos);
  // Rules that capture just the value get the bare mask, whether they read it by name or with a
  // pattern.
  EXPECT_EQ(r["version"], "••••••");
  EXPECT_EQ(r["facts"][0]["value"], "••••••");
  EXPECT_EQ(r["facts"][1]["value"], "••••••");
  EXPECT_EQ(r["facts"][2]["value"], "••••••");
  // Conditions still test the value itself.
  EXPECT_EQ(r["facts"][3]["value"], "yes");
  const auto& lines = r["sections"][0]["items"];
  // The pattern yields one item a line, so index 1 is the second line of .env. Only the value is
  // replaced: the name, the quotes, "export" and the note after it stay readable.
  EXPECT_EQ(lines[1]["name"], "APP_KEY=••••••");
  EXPECT_EQ(lines[2]["name"], "DB_PASSWORD=\"••••••\"");
  EXPECT_EQ(lines[3]["name"], "export API_TOKEN = •••••• # note");
  const auto& env = r["sections"][2]["items"];
  // The section's own pattern matches no name, yet the value is masked: such a pattern adds to the
  // built-in names and cannot switch them off.
  EXPECT_EQ(env[1]["fields"]["value"], "••••••");
  EXPECT_EQ(env[0]["fields"]["value"], "Shop");
}

// A file reached through a link is masked by the file the link names: a link to ".env" under
// another name hides its secrets as ".env" does; a link to any other file shows its text.
TEST(AnalysisRun, ALinkToAnEnvironmentFileIsMaskedByWhatItNames) {
  // Either name is enough to mask: "notes.txt" is masked for its target, "config/.env.copy" for
  // its own name without any link.
  struct Case {
    const char* path;
    std::optional<std::string> target;  // where its link leads; none: no link
    bool masked;
  };
  const Case cases[] = {
      {"notes.txt", ".env", true},
      {"config/prod.ini", "deploy/.env.production", true},
      {"config/.env.copy", std::nullopt, true},
      {"plain.txt", "docs/plain.txt", false},
      {"other.txt", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ProjectSnapshot s;
    s.files[c.path] = "DB_PASSWORD=hunter2\nAPP_NAME=Shop\n";
    if (c.target) s.link_targets[c.path] = *c.target;
    auto r = run(R"J({"id":"p","sections":[{"id":"lines","source":{"kind":"matches","include":[")J" +
                     std::string(c.path) + R"J("],"regex":"^([^\\n]*)$","fields":{"line":{"template":"$1"}}}}]})J",
                 s);
    const std::string report = r.dump();
    // The comparison works both ways: a masked file must not show the value, and an ordinary one
    // must, so masking too much fails as well.
    EXPECT_EQ(report.find("hunter2") == std::string::npos, c.masked) << report;
    EXPECT_NE(report.find("APP_NAME=Shop"), std::string::npos) << report;
  }
}

TEST(AnalysisRun, EnvironmentTextMasking) {
  // Everything but the value stays as it is, with blanks, quotes, notes and line endings. A value
  // over two lines keeps its line break after the mask, so the lines below keep their numbers.
  // Unlike in parse_env_file, a quote after a backslash does not end the value; ending there would
  // leave the rest of a secret in view. Empty values get no mask.
  const std::pair<std::string, std::string> cases[] = {
      {"A=1\nKEY=abc\n", "A=1\nKEY=••••••\n"},
      {"KEY=\nTOKEN=''\n", "KEY=\nTOKEN=''\n"},
      {"KEY='a\nb' tail\nC=2", "KEY='••••••\n' tail\nC=2"},
      {"KEY=\"a\\\"b\" x\r\nC=3\r\n", "KEY=\"••••••\" x\r\nC=3\r\n"},
      {"KEY=\"open to the end", "KEY=\"••••••"},
      {"  export MY_PASS =  v1 #c\n", "  export MY_PASS =  •••••• #c\n"},
      {"no equals KEY line\n", "no equals KEY line\n"},
      {"NAME=KEY\n", "NAME=KEY\n"},
      // An address holds its own secret, whatever the name.
      {"REDIS_URL=redis://:pw@127.0.0.1:6379/0\n", "REDIS_URL=redis://••••••@127.0.0.1:6379/0\n"},
      {"# OLD=mysql://u:p@db/x\n", "# OLD=mysql://••••••@db/x\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mask_env_text(in), want) << in;
  // A package's own pattern masks more, never less.
  auto more = Regex::compile("(?i)^SHOP_", "");
  ASSERT_TRUE(more);
  // SHOP_X is masked by the extra pattern and JWT by the built-in names. MONKEY_NAME stays, since
  // "KEY" inside a longer word does not make a name secret.
  EXPECT_EQ(mask_env_text("SHOP_X=1\nJWT=eyJ\nMONKEY_NAME=bob\n", &*more), "SHOP_X=••••••\nJWT=••••••\nMONKEY_NAME=bob\n");
  // The last part of the path decides: it is ".env" itself or begins with ".env.", so neither
  // ".environment" nor "x.env" counts.
  for (auto [path, env] : {std::pair{".env", true}, {"a/.env.local", true}, {".environment", false}, {"x.env", false}})
    EXPECT_EQ(is_env_file_path(path), env) << path;
}

}  // namespace
}  // namespace core::analysis
