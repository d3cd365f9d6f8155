// Rule evaluation within scopes: the bodies and mounts around a match that give it their values.
#include "core/tests/analysis_test_util.h"

#include <gtest/gtest.h>

namespace core::analysis {
namespace {

using nlohmann::json;
using test_util::run;

// Scopes: each item takes the values of the bodies around it, outermost first, and of the
// mounts above the name it is declared on; a scope that cannot be read marks the item.
TEST(AnalysisRun, ScopesGiveTheirValuesToWhatTheyHold) {
  // One row of the table: a small project, one section's source, and the rows expected from
  // running it. The expected rows stand in the order the engine returns them, by file path and
  // then by place in the file, because the comparison is between ordered lists.
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    // Raw JSON, pasted unquoted into the spec, so it has to be one complete object. Its regexes
    // are escaped once, for JSON; the J in the raw string delimiter lets the text hold a
    // parenthesis followed by a quote, as in "(\\w+)", without ending the literal.
    std::string source;  // the section's source, its fields included
    std::vector<std::pair<std::string, std::string>> want;  // name, then the field "at"
  };
  // In the first case 'three' lies in group('/users/') inside group('admin'); the join drops the
  // slashes around users and gives admin/users. 'four' lies in a group whose first argument is
  // $name, which the read regex cannot match, so its whole value becomes "?", although admin could
  // be read. 'five' and 'six' stand after the closing brace, and the group call just before 'six'
  // has no function body, so it holds nothing.
  const std::vector<Case> cases = {
      {"nested PHP groups, their options read from their own arguments, strings and comments skipped",
       {{"r.php",
         "<?php\n$r->group('admin', ['filter' => 'auth'], static function ($r) {\n"
         "  $r->get('one'); // a } in a comment\n  $r->get('two', 'A::b'); $x = '{';\n"
         "  $r->group('/users/', static function ($r) { $r->get('three'); });\n"
         "  # }\n  $r->group($name, static function ($r) { $r->get('four'); });\n});\n$r->get('five');\n"
         "$r->group('api', ['filter' => 'token']);\n$r->get('six');\n"}},
       R"J({"kind":"matches","include":["*.php"],"regex":"->get\\('(\\w+)'","fields":{
         "at":{"scope":{"open":"\\$r->group\\(","read":"^\\$r->group\\(\\s*'([^']*)'","join":"/","unresolved":"?"}},
         "filter":{"scope":{"open":"\\$r->group\\(","read":"'filter'\\s*=>\\s*'([^']*)'","last":true}}}})J",
       {{"one", "admin"}, {"two", "admin"}, {"three", "admin/users"}, {"four", "?"}, {"five", ""}, {"six", ""}}},
      {"a route object's children array, only where `before` stands before it",
       {{"routes.js",
         "export default [{ path: '/shop', loader: () => { return [1]; }, children: [\n"
         "  { path: 'cart' },\n  { path: 'orders', children: [{ path: ':id' }] },\n]},\n"
         "{ path: '/about', meta: ['x'] }, { path: 'legal' }];\n"}},
       R"J({"kind":"matches","include":["*.js"],"regex":"path: '([^']*)'","fields":{
         "at":{"scope":{"open":"\\{\\s*path:\\s*'([^']*)'","body":"[","before":"children:\\s*","join":"/"}}}})J",
       {{"/shop", ""}, {"cart", "shop"}, {"orders", "shop"}, {":id", "shop/orders"}, {"/about", ""}, {"legal", ""}}},
      {"parent elements, self-closing ones and those of another name holding nothing",
       {{"App.jsx",
         "<Routes>\n  <Route path=\"a\" element={<A title=\"x > y\" />}>\n    <Route index element={<Home />} />\n"
         "    <Route path=\"b\">\n      <Route path=\"c\" />\n    </Route>\n    <Route path=\"d\" />\n  </Route>\n"
         "  <Route path=\"e\" />\n  <Layout><Route path=\"f\" /></Layout>\n</Routes>\n"}},
       R"J({"kind":"matches","include":["*.jsx"],"regex":"<Route\\b(?: path=\"([^\"]*)\")?","name":"${1}.","fields":{
         "at":{"scope":{"open":"<Route\\b","body":"<","read":"^<Route\\s+path=\"([^\"]*)\"","join":"/"}}}})J",
       {{"a.", ""}, {".", "a"}, {"b.", "a"}, {"c.", "a/b"}, {"d.", "a"}, {"e.", ""}, {"f.", ""}}},
      {"names mounted in files that import them, mounts of mounts, and a name mounted in itself",
       {{"app.js",
         "const api = require('./routes/api');\nconst local = express.Router();\n"
         "app.use('/api', api);\napp.use('/local', local);\nlocal.get('/here');\n"
         "loop.use('/x', loop);\nloop.get('/round');\n"},
        {"routes/api.js", "const users = require('./users');\nrouter.use('/users/', users);\nrouter.get('/status');\n"},
        {"routes/users.js", "router.get('/:id');\n"},
        {"routes/lost.js", "router.get('/nowhere');\n"}},
       R"J({"kind":"matches","include":["**/*.js"],"regex":"(\\w+)\\.get\\('([^']*)'","name":"$2",
         "fields":{"on":{"template":"$1"},"at":{"scope":{"join":"/","unresolved":"?","mount":{
           "regex":"(\\w+)\\.use\\(\\s*'([^']*)'\\s*,\\s*(\\w+)\\s*\\)","in":["**/*.js"],
           "name":"$3","key":"{on}","value":"$2","parent":"$1","file":"$3",
           "import":["const\\s+(\\w+)\\s*=\\s*require\\('([^']+)'\\)"],"ext":[".js"]}}}}})J",
       {{"/here", "local"}, {"/round", "?"}, {"/status", "api"}, {"/nowhere", ""}, {"/:id", "api/users"}}},
      {"a name's own prefix (a mount on no parent) below every mount above it, wherever it is declared",
       {{"app.js", "const api = require('./api');\nlocal.get('/here');\napp.use('/api', api);\napp.use('/local', local);\n"
                   "const local = new Router('/in');\nconst solo = new Router('/solo');\nsolo.get('/alone');\n"},
        {"api.js", "const api = new Router('/v1');\napi.get('/x');\n"}},
       R"J({"kind":"matches","include":["**/*.js"],"regex":"(\\w+)\\.get\\('([^']*)'","name":"$2",
         "fields":{"on":{"template":"$1"},"at":{"scope":{"join":"/","mount":{
           "regex":"(\\w+)\\.use\\(\\s*'([^']*)'\\s*,\\s*(\\w+)\\s*\\)|const\\s+(\\w+)\\s*=\\s*new Router\\('([^']*)'\\)",
           "in":["**/*.js"],"name":"$3$4","key":"{on}","value":"$2$5","parent":"$1","file":"$3",
           "import":["const\\s+(\\w+)\\s*=\\s*require\\('([^']+)'\\)"],"ext":[".js"]}}}}})J",
       {{"/x", "api/v1"}, {"/here", "local/in"}, {"/alone", "solo"}}},
      {"only what a scope holds kept, its value's parts each with a capital",
       {{"f.php", "$list = ['a' => 1];\n$aliases = [\n  'csrf' => 1,\n  'admin/users' => 2,\n];\n$globals = ['before' => []];\n"}},
       R"J({"kind":"matches","include":["*.php"],"regex":"'([\\w/]+)' =>","keep":"in","fields":{
         "at":{"template":"$1","transform":"upperFirst"},
         "in":{"scope":{"open":"\\$aliases = ","body":"[","template":"yes"}}}})J",
       {{"csrf", "Csrf"}, {"admin/users", "Admin/Users"}}},
      {"a value found by another field's, taken literally, an \\E in it too",
       {{"m.txt", "map axb=wrong a.b=right x\\E=escaped\nitem a.b\nitem c\nitem x\\E\n"}},
       R"J({"kind":"matches","include":["*.txt"],"regex":"^item (\\S+)","fields":{
         "key":{"template":"$1"},
         "at":{"regex":"^map .*?\\b{key}=(\\w+)","whole":true,"quote":"key"}}})J",
       {{"a.b", "right"}, {"c", ""}, {"x\\E", "escaped"}}},
      {"a scope read past its body to its statement's end, and a regex that reads another field's value",
       {{"r.php", "reg([<a>, <b>], ['x' => 'one']);\nreg([<c>]); $y = ['x' => 'no'];\nreg([<d>])\n  ->x('two'), <e>;\n"}},
       R"J({"kind":"matches","include":["*.php"],"regex":"<(\\w+)>","fields":{
         "opts":{"scope":{"open":"reg\\(","body":"[","after":true,"read":"(?:'x' => |->x\\()'(\\w+)'","last":true}},
         "at":{"over":"opts","regex":"(\\w+)","template":"$1!"}}})J",
       {{"a", "one!"}, {"b", "one!"}, {"c", ""}, {"d", "two!"}, {"e", ""}}},
  };
  // In the mount cases the key {on} is the name left of .get. For '/:id' the climb goes from
  // routes/users.js, imported as users and mounted at '/users/', to routes/api.js, imported as api
  // and mounted at '/api', which gives api/users. loop is mounted on itself, so its climb has no
  // end and gives "?", while lost.js is imported nowhere and stays empty.
  for (const auto& c : cases) {
    ProjectSnapshot s;
    for (const auto& [path, text] : c.files) s.files[path] = text;
    auto r = run(R"({"id":"p","sections":[{"id":"s","source":)" + c.source + "}]}", s);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECT on the
    // rows below lets the loop go on. The message names the case, as the line number is the same
    // for all of them.
    ASSERT_FALSE(r.is_null()) << c.what;
    ASSERT_FALSE(r["sections"][0].contains("error")) << c.what << ": " << r["sections"][0]["error"];
    std::vector<std::pair<std::string, std::string>> got;
    // The default makes an absent "at" read as an empty string, so an expected "" means no value
    // and does not tell an absent field from an empty one.
    for (const auto& i : r["sections"][0]["items"]) got.emplace_back(i["name"], i["fields"].value("at", ""));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A field named "name" names the row from the others (a path under its scopes), and a match
// it gives nothing is no row: a `path` option outside any router's list.
TEST(AnalysisRun, AFieldNamedNameNamesTheRowOrDropsIt) {
  ProjectSnapshot s;
  // The regex meets three paths here: '/shop' and 'cart' inside the routes array, and the cookie's
  // '/' outside it.
  s.files["r.js"] = "const routes = [{ path: '/shop', children: [{ path: 'cart' }] }];\nCookies.set('a', 'b', { path: '/' });\n";
  // For 'cart', list is "yes" and at is "shop", so compose gives yes#/shop/cart; the second
  // replacement cuts "yes#" and leaves /shop/cart. For the cookie list is empty, compose gives
  // #///, and the first replacement clears it, which drops the row. The replacements must keep
  // this order: with the second one first, #/// would lose its # and end as the row "/".
  auto r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["*.js"],"regex":"path: '([^']*)'","fields":{
      "list":{"scope":{"open":"routes\\s*=","body":"[","template":"yes","last":true}},
      "at":{"scope":{"open":"\\{\\s*path:\\s*'([^']*)'","body":"[","before":"children:\\s*","join":"/"}},
      "name":{"compose":"{list}#/{at}/{name}","replace":[["^#.*$",""],["^[^#]*#",""],["/+","/"]]}}}}]})J", s);
  ASSERT_FALSE(r.is_null());
  std::vector<std::string> got;
  for (const auto& i : r["sections"][0]["items"]) {
    got.push_back(i["name"]);
    // The composed value becomes the row's name and is not repeated among its fields.
    EXPECT_FALSE(i["fields"].contains("name")) << i;
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/shop", "/shop/cart"}));
}

// A body kind the engine does not know fails the section in words; a scope that holds an
// item nested past the engine's depth marks it rather than guess.
TEST(AnalysisRun, ScopesOfUnknownBodiesOrTooDeepAreRefusedOrMarked) {
  ProjectSnapshot s;
  std::string deep;
  // Seventy openings around one item, closed again by the same number below, so the braces balance
  // and the nesting depth alone is what the engine can object to.
  for (int i = 0; i < 70; ++i) deep += "g('x', function () {\n";
  deep += "item('deep');\n";
  for (int i = 0; i < 70; ++i) deep += "});\n";
  s.files["a.php"] = deep;
  // Both sections read the same file in one run. Section t has a quote mark as its body kind,
  // which is refused, and its error must leave the result of section s in place.
  auto r = run(R"J({"id":"p","sections":[{"id":"s","source":{"kind":"matches","include":["*.php"],"regex":"item\\('(\\w+)'",
      "fields":{"at":{"scope":{"open":"g\\('(\\w+)'","join":"/","unresolved":"?"}}}}},
      {"id":"t","source":{"kind":"matches","include":["*.php"],"regex":"item\\('(\\w+)'",
      "fields":{"at":{"scope":{"open":"g\\(","body":"\"","join":"/"}}}}}]})J", s);
  ASSERT_FALSE(r.is_null());
  // Each of the seventy scopes can be read as 'x', so "?" comes from the depth; a path cut short,
  // such as a shorter run of x/x/x, would be a wrong value that looks right.
  EXPECT_EQ(r["sections"][0]["items"][0]["fields"]["at"], "?");
  // A part of the message is compared, which leaves the list of body kinds after it free to grow.
  EXPECT_NE(r["sections"][1].value("error", "").find("a scope's body is one of"), std::string::npos) << r["sections"][1];
}

}  // namespace
}  // namespace core::analysis
