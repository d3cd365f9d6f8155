// The PHP rename search over small projects on disk: what the cursor selects, the class
// hierarchy and member family, the grading of places, comments, framework conventions and
// the hit limit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>

#include "core/php/conventions.h"
#include "core/php/rename.h"
#include "core/rename/source.h"

namespace core::php {
namespace {

namespace fs = std::filesystem;

// A throwaway project on disk: put() writes its files, find() runs one rename search with the
// cursor placed by text, and the destructor deletes the tree. Each test makes its own, so files
// left by one cannot turn up as hits in another.
class Project {
 public:
  Project() {
    // mkdtemp writes the generated name over the six X's in place, so the template has to be a
    // mutable string that still ends with them.
    std::string t = (fs::temp_directory_path() / "kiv-php-rename-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    // The temp directory can be reached through a symlink. Resolving it here gives the root one
    // spelling, which matters because hits() cuts the root off by its length and several tests
    // compare whole paths.
    root_ = fs::canonical(t).string();
  }
  ~Project() { fs::remove_all(root_); }
  std::string put(const std::string& rel, std::string_view text) const {
    const fs::path p = fs::path(root_) / rel;
    // Lets a test put a file several folders deep without making the folders first; for folders
    // that already exist the call does nothing.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // search started next reads the whole text. Binary mode keeps line ends as written, so byte
    // columns stay right.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  const std::string& root() const { return root_; }

  // The cursor on the `skip`-th `needle` of the file, plus `shift` bytes.
  RenameOutcome find(const std::string& rel, std::string_view needle, size_t skip = 0, int shift = 0,
                     std::optional<std::string> choice = std::nullopt,
                     std::vector<std::pair<std::string, std::shared_ptr<const Conventions>>> conventions = {}) {
    // The file is read back from disk, so the offset of the needle is counted in the very bytes
    // the search will see.
    const std::string path = root_ + "/" + rel;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find(needle);
    // Each step restarts one byte after the last match, and the loop ends early once there is no
    // further match. With skip 1, "$total" lands on its second occurrence.
    for (size_t k = 0; k < skip && at != std::string::npos; ++k) at = text.find(needle, at + 1);
    // The ASSERT macros return without a value and so cannot be used in a function that returns an
    // outcome; a needle that is not there is recorded as a failure of the calling test.
    EXPECT_NE(at, std::string::npos) << needle;
    at += shift;
    // Looking back from at - 1 keeps a newline under the cursor from counting as the start of its
    // own line. On the first line rfind gives npos, and adding 1 wraps it to 0; the test for 0
    // keeps at - 1 from wrapping.
    const size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    PhpRenameQuery q;
    q.roots = {root_};
    q.path = path;
    q.line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
    q.col = static_cast<uint32_t>(at - (line_start == std::string::npos ? 0 : line_start));
    q.choice = std::move(choice);
    q.conventions_by_folder = std::move(conventions);
    q.hit_limit = hit_limit;
    q.model_budget = model_budget;
    // The pattern also takes in Blade views, since a name like home.blade.php ends in .php; the
    // Laravel tests rely on that for their component hits.
    rename::LocalRenameSource source(q.roots, {}, {"*.php"});
    return find_php_rename(q, source);
  }
  // Public so that a test can change the limits between searches on the same files; find() copies
  // both into every query.
  uint64_t hit_limit = 20000;
  uint64_t model_budget = kRenameModelBudget;

 private:
  std::string root_;
};

// "file:line:certainty:place" of every hit, paths relative to the project.
std::vector<std::string> hits(const Project& p, const RenameOutcome& o) {
  std::vector<std::string> out;
  for (const auto& f : o.files)
    for (const auto& h : f.hits)
      out.push_back(f.path.substr(p.root().size() + 1) + ":" + std::to_string(h.line) + ":" +
                    std::string(hit_certainty_word(h.certainty)) + ":" + std::string(h.place));
  return out;
}

// Checks which name, if any, the cursor picks at the edges of a variable, on a superglobal and on
// a keyword.
TEST(PhpRename, CursorSelection) {
  Project p;
  p.put("a.php", "<?php\nfunction f() {\n  $total = 1;\n  return $total + $_GET['x'] + $_get;\n}\n");
  struct Row {
    const char* needle;
    size_t skip;
    int shift;
    // When nothing is selected the name is empty, so the expected text is "nothing " with the
    // space that joins the two parts.
    const char* answer;  // outcome, then the name
  };
  // The shift of 6 is the length of "$total", so that cursor stands just past its last letter and
  // must still select it. PHP variable names are case sensitive, which makes $_get an ordinary
  // variable while $_GET is refused.
  const std::vector<Row> rows = {
      {"$total", 0, 0, "found total"},       // on the dollar sign
      {"$total", 1, 6, "found total"},       // right behind the name
      {"$_GET", 0, 1, "superglobal _GET"},
      {"$_get", 0, 1, "found _get"},
      {"return", 0, 0, "nothing "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.needle) + "+" + std::to_string(r.shift));
    const auto o = p.find("a.php", r.needle, r.skip, r.shift);
    // Folds outcome and name into one string: a found symbol gives "found", and otherwise the
    // reason for the refusal stands in its place.
    const std::string got = (o.kind == RenameOutcome::Kind::Found ? std::string("found") : o.reason) + " " + o.name;
    EXPECT_EQ(got, r.answer);
  }
  const auto v = p.find("a.php", "$total");
  EXPECT_EQ(hits(p, v), (std::vector<std::string>{"a.php:3:certain:zova", "a.php:4:certain:zova"}));
  EXPECT_EQ(v.display, "$total");
}

// A, B and C form one chain of overrides, so renaming the method in one of them has to rename it
// in all three. D and E have a method of the same name, but it is private, so neither overrides
// the other.
TEST(PhpRename, MemberFamilyFollowsTheHierarchy) {
  Project p;
  p.put("A.php", "<?php\nclass A { public function handle() {} }\n");
  p.put("B.php", "<?php\nclass B extends A { public function handle() {} }\n");
  p.put("C.php", "<?php\nclass C extends B { public function handle() {} }\n");
  p.put("D.php", "<?php\nclass D { private function handle() {} }\n");
  p.put("E.php", "<?php\nclass E extends D { private function handle() {} }\n");
  {
    rename::LocalRenameSource source({p.root()}, {}, {"*.php"});
    PhpRenameQuery q;
    q.roots = {p.root()};
    q.path = p.root() + "/A.php";
    // Asks the hierarchy functions directly, without a search. The query therefore needs only its
    // roots and path; no cursor position is set.
    RenameContext ctx(q, source);
    // The class asked about comes first, then its ancestors, then its descendants: B gives B, A,
    // C.
    EXPECT_EQ(member_family(ctx, "B", PhpMemberKind::Method, "handle"), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(member_family(ctx, "A", PhpMemberKind::Method, "handle"), (std::vector<std::string>{"A", "B", "C"}));
    // E extends D, yet its family is E alone, because a private method is not inherited and the
    // two are separate methods.
    EXPECT_EQ(member_family(ctx, "E", PhpMemberKind::Method, "handle"), (std::vector<std::string>{"E"}));
    // Ancestors run from the nearest to the farthest and leave out the class itself.
    EXPECT_EQ(class_ancestors(ctx, "C"), (std::vector<std::string>{"B", "A"}));
  }
  const auto o = p.find("B.php", "handle");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(o.display, "B::handle()");
  // The file under the cursor leads and the others follow by path, hence B, A, C. D.php and E.php
  // contain the same word and must not appear.
  EXPECT_EQ(hits(p, o), (std::vector<std::string>{"B.php:2:certain:declaration", "A.php:2:certain:declaration",
                                                  "C.php:2:certain:declaration"}));
  EXPECT_TRUE(o.warnings.empty());
}

// A member's candidate files are those that mention its name; the family that grades them
// comes from the whole hierarchy, so a class whose file never names the method (it inherits it
// from a parent, an interface or a trait declared elsewhere) still makes its callers certain,
// and its own file, which needs no edit, is no candidate.
TEST(PhpRename, TheFamilyReachesClassesWhoseFilesNeverNameTheMember) {
  Project p;
  p.put("contracts/Named.php", "<?php\nnamespace App;\ninterface Named { public function label(); }\n");
  p.put("Base.php", "<?php\nnamespace App;\nabstract class Base implements Named {\n  public function label() { return 'b'; }\n}\n");
  p.put("traits/Labels.php", "<?php\nnamespace App;\ntrait Labels {\n  public function label() { return 't'; }\n}\n");
  // Mid gets label() from two sides, its parent Base and the trait Labels, and so links the two
  // branches: starting from Leaf, the family reaches both through it.
  p.put("Mid.php", "<?php\nnamespace App;\nclass Mid extends Base { use Labels; }\n");
  p.put("Sibling.php", "<?php\nnamespace App;\nclass Sibling extends Base {}\n");
  p.put("Other.php", "<?php\nnamespace App;\nclass Other { use Labels; }\n");
  p.put("deep/Leaf.php", "<?php\nnamespace App;\nclass Leaf extends Mid {\n  public function label() { return 'l'; }\n}\n");
  // Has a method of the same name but no tie to the others. Its call on the last line of calls.php
  // must stay out of every list below.
  p.put("Stranger.php", "<?php\nnamespace App;\nclass Stranger {\n  public function label() { return 's'; }\n}\n");
  p.put("calls.php",
        "<?php\nnamespace App;\n$s = new Sibling();\n$s->label();\n$o = new Other();\n$o->label();\n"
        "$m = new Mid();\n$m->label();\n$x = new Stranger();\n$x->label();\n");
  struct Row {
    const char* from;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      // A leaf's family climbs to every parent, trait and interface that declares the method,
      // then down again to all their children.
      {"deep/Leaf.php",
       {"deep/Leaf.php:4:certain:declaration", "Base.php:4:certain:declaration", "calls.php:4:certain:zova",
        "calls.php:6:certain:zova", "calls.php:8:certain:zova", "contracts/Named.php:3:certain:declaration",
        "traits/Labels.php:4:certain:declaration"}},
      // The interface brings its implementers and their children, not the trait's other users.
      {"contracts/Named.php",
       {"contracts/Named.php:3:certain:declaration", "Base.php:4:certain:declaration", "calls.php:4:certain:zova",
        "calls.php:8:certain:zova", "deep/Leaf.php:4:certain:declaration"}},
      // The trait brings the classes that use it and theirs, not the parents of its users.
      {"traits/Labels.php",
       {"traits/Labels.php:4:certain:declaration", "calls.php:6:certain:zova", "calls.php:8:certain:zova",
        "deep/Leaf.php:4:certain:declaration"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.from);
    // The needle is matched by case, so in traits/Labels.php it passes over the trait's own name
    // and lands on the method.
    const auto o = p.find(r.from, "label");
    ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
    EXPECT_TRUE(o.warnings.empty());
    EXPECT_EQ(hits(p, o), r.want);
  }
}

// The caller that asks for the search's models gets every one, held by nothing else, so it
// alone decides when they are freed (the command frees them after its answer).
TEST(PhpRename, SpentModelsGoToTheCaller) {
  Project p;
  p.put("A.php", "<?php\nclass A { public function handle() {} }\n");
  p.put("B.php", "<?php\nclass B extends A { public function handle() {} }\n");
  rename::LocalRenameSource source({p.root()}, {}, {"*.php"});
  PhpRenameQuery q;
  q.roots = {p.root()};
  q.path = p.root() + "/B.php";
  q.line = 2;
  // Column 36 is the first letter of handle: "class B extends A { " takes 20 bytes and "public
  // function " another 16.
  q.col = 36;
  SpentModels spent;
  const auto o = find_php_rename(q, source, &spent);
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(o.display, "B::handle()");
  // Both files mention handle, so a model was built for each of them.
  ASSERT_EQ(spent.size(), 2u);
  // The outcome is still alive here, so a count of 1 also shows that it keeps no hold on the
  // models.
  for (const auto& m : spent) EXPECT_EQ(m.use_count(), 1) << m->path;
}

// The type of $o is unknown and two unrelated classes declare run(), so the search cannot tell
// which method is meant and has to return the candidates.
TEST(PhpRename, UnrelatedDeclarationsAskWhichClass) {
  Project p;
  p.put("x.php", "<?php\nclass Zeta { function run() {} }\nclass alpha { function run() {} }\nfunction go($o) { $o->run(); }\n");
  // With the semicolon the needle fits only the call, as both declarations have a space after the
  // parentheses.
  const auto o = p.find("x.php", "run();");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Choose);
  EXPECT_EQ(o.name, "run");
  EXPECT_EQ(o.member, "method");
  EXPECT_EQ(o.classes, (std::vector<std::string>{"Zeta", "alpha"}));
  // The choice is matched without regard to case, as PHP treats class names, and the answer shows
  // the name as it was declared.
  const auto chosen = p.find("x.php", "run();", 0, 0, "ALPHA");
  ASSERT_EQ(chosen.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(chosen.display, "alpha::run()");
  // A choice that is not among the candidates leads back to the question instead of to a guess.
  EXPECT_EQ(p.find("x.php", "run();", 0, 0, "Other").kind, RenameOutcome::Kind::Choose);
}

TEST(PhpRename, CommentsNameTheClassOnlyAsAWord) {
  Project p;
  std::string text = "<?php\nnamespace App;\nclass User {}\n";
  // Each comment is paired with whether it names the class. A variable, a longer word, a file
  // name, a hyphenated word and a slash path do not count; a static call, a full stop after the
  // name and a backslash-qualified name do.
  const std::vector<std::pair<std::string, bool>> comments = {
      {"// see User::find()", true}, {"// see $User", false},     {"// see Users", false},
      {"// see User.php", false},     {"// see User-list", false}, {"// see App/User", false},
      {"// see UserRepository", false}, {"// the User.", true},   {"// \\App\\User", true},
  };
  for (const auto& [c, _] : comments) text += c + "\n";
  p.put("User.php", text);
  const auto o = p.find("User.php", "User");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  std::vector<std::string> want{"User.php:3:certain:declaration"};
  for (size_t i = 0; i < comments.size(); ++i)
    if (comments[i].second) want.push_back("User.php:" + std::to_string(4 + i) + ":maybe:comment");
  EXPECT_EQ(hits(p, o), want);
  // There is no composer.json here, and the file is offered for renaming because its name matches
  // the class.
  ASSERT_TRUE(o.file_rename);
  EXPECT_EQ(o.file_rename->name, "User.php");
  EXPECT_EQ(o.file_rename->dir, p.root());
}

TEST(PhpRename, Psr4DecidesTheFileRename) {
  Project p;
  p.put("composer.json", R"({"autoload":{"psr-4":{"\\App\\":"./app/"}}})");
  p.put("app/Models/User.php", "<?php\nnamespace App\\Models;\nclass User {}\n");
  p.put("app/Models/thing.php", "<?php\nnamespace App\\Models;\nclass Thing {}\n");
  p.put("lib/Legacy.php", "<?php\nnamespace Legacy;\nclass Legacy {}\n");
  p.put("use.php", "<?php\nuse App\\Models\\User;\nnew User;\n");
  // The first "User;" is the end of the import, so the search starts from a use of the class
  // rather than from its declaration.
  const auto user = p.find("use.php", "User;", 0, 0);
  ASSERT_EQ(user.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(user.display, "App\\Models\\User");
  ASSERT_TRUE(user.file_rename);
  // The file to rename is the one that declares the class, not the one under the cursor.
  EXPECT_EQ(user.file_rename->from, p.root() + "/app/Models/User.php");
  EXPECT_EQ(hits(p, user), (std::vector<std::string>{"use.php:2:certain:import", "use.php:3:certain:zova",
                                                     "app/Models/User.php:3:certain:declaration"}));
  // thing.php and Thing differ in case, so the file does not follow the class name and is left
  // alone.
  EXPECT_FALSE(p.find("app/Models/thing.php", "Thing").file_rename);
  // The brace in the needle steps past the namespace, which is also called Legacy. The file lies
  // outside the mapped folder but has the name of its class, so it is still offered.
  EXPECT_TRUE(p.find("lib/Legacy.php", "Legacy {").file_rename);
}

TEST(PhpRename, FunctionsInNamespacesAndStrings) {
  Project p;
  // The last line names the function inside a string passed to array_map. That is weaker evidence
  // than a direct call, hence probable where the call is certain.
  p.put("f.php", "<?php\nnamespace App;\nfunction foo() {}\nfoo();\narray_map('App\\foo', []);\n");
  p.put("g.php", "<?php\nnamespace Other;\nfoo();\n");
  const auto o = p.find("f.php", "foo()");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(o.symbol, "function");
  EXPECT_EQ(o.display, "App\\foo()");
  EXPECT_EQ(hits(p, o), (std::vector<std::string>{"f.php:3:certain:declaration", "f.php:4:certain:zova",
                                                  "f.php:5:probable:callable"}));
  // An unqualified call in another namespace means Other\foo or, failing that, the global foo, but
  // not App\foo. The project declares neither, so there is nothing to rename.
  EXPECT_EQ(p.find("g.php", "foo").reason, "external");
}

TEST(PhpRename, LaravelConventionsGradeRelationsAndComponents) {
  auto profile = read_convention_profile(kLaravelProfile);
  ASSERT_TRUE(profile) << profile.error();
  auto prepared = prepare_conventions(profile->conventions);
  ASSERT_TRUE(prepared) << prepared.error();
  Project p;
  // The prepared conventions are moved into a shared, constant object, so both searches below use
  // the same one without preparing it again.
  const auto conv = std::make_shared<const Conventions>(std::move(*prepared));
  p.put("composer.json", R"({"autoload":{"psr-4":{"App\\":"app/"}}})");
  p.put("app/Models/User.php",
        "<?php\nnamespace App\\Models;\nuse Illuminate\\Database\\Eloquent\\Model;\n"
        "class User extends Model {\n  public function posts() { return $this->hasMany(Post::class); }\n}\n");
  p.put("app/View/Components/UserCard.php", "<?php\nnamespace App\\View\\Components;\nclass UserCard {}\n");
  p.put("resources/views/home.blade.php", "<x-user-card :user=\"$user\" />\n{{ $user->posts }}\n");
  // Conventions are given by folder; the project root as the key applies them to the whole tree.
  const std::vector<std::pair<std::string, std::shared_ptr<const Conventions>>> by_folder{{p.root(), conv}};
  const auto card = p.find("app/View/Components/UserCard.php", "UserCard", 0, 0, std::nullopt, by_folder);
  ASSERT_EQ(card.kind, RenameOutcome::Kind::Found);
  bool kebab = false;
  // The view writes UserCard as user-card. The hit has to carry the text as it stands in the file
  // together with the kebab form, so that a new class name can be written back in the same style.
  for (const auto& f : card.files)
    for (const auto& h : f.hits)
      if (h.form == HitForm::Kebab && h.old_text == "user-card" && h.certainty == HitCertainty::Certain) kebab = true;
  EXPECT_TRUE(kebab) << hits(p, card).size();
  const auto posts = p.find("app/Models/User.php", "posts", 0, 0, std::nullopt, by_folder);
  ASSERT_EQ(posts.kind, RenameOutcome::Kind::Found);
  // A member is shown with the short name of its class even when the class has a namespace, while
  // a class itself is shown in full.
  EXPECT_EQ(posts.display, "User::posts()");
}

TEST(PhpRename, CodeIgniterModelsAreNamedLowerCased) {
  auto profile = read_convention_profile(kCodeIgniterProfile);
  ASSERT_TRUE(profile) << profile.error();
  auto prepared = prepare_conventions(profile->conventions);
  ASSERT_TRUE(prepared) << prepared.error();
  Project p;
  const auto conv = std::make_shared<const Conventions>(std::move(*prepared));
  p.put("application/models/User_model.php", "<?php\nclass User_model extends CI_Model {\n  public function find() {}\n}\n");
  p.put("application/controllers/Users.php",
        "<?php\nclass Users extends CI_Controller {\n  public function index() {\n"
        "    $this->load->model('user_model');\n    $this->user_model->find();\n  }\n}\n");
  const std::vector<std::pair<std::string, std::shared_ptr<const Conventions>>> by_folder{{p.root(), conv}};
  const auto o = p.find("application/models/User_model.php", "User_model", 0, 0, std::nullopt, by_folder);
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  std::vector<std::string> got;
  for (const auto& f : o.files)
    for (const auto& h : f.hits)
      got.push_back(h.old_text + ":" + std::string(hit_form_word(h.form)) + ":" + std::string(hit_certainty_word(h.certainty)) +
                    ":" + std::string(h.place));
  // The string given to load->model names the class outright and is certain; the property
  // $this->user_model only follows from the convention and is probable.
  EXPECT_EQ(got, (std::vector<std::string>{"User_model:name:certain:declaration", "user_model:lower:certain:string",
                                           "user_model:lower:probable:zova"}));
}

TEST(PhpRename, LaravelRoutesRelationsAndLivewire) {
  auto profile = read_convention_profile(kLaravelProfile);
  ASSERT_TRUE(profile) << profile.error();
  auto prepared = prepare_conventions(profile->conventions);
  ASSERT_TRUE(prepared) << prepared.error();
  const auto conv = std::make_shared<const Conventions>(std::move(*prepared));
  Project p;
  p.put("composer.json", R"({"autoload":{"psr-4":{"App\\":"app/"}}})");
  p.put("app/Http/Controllers/UserController.php",
        "<?php\nnamespace App\\Http\\Controllers;\nuse App\\Models\\User;\nclass UserController {\n"
        "  public function index() { return User::with('posts')->get(); }\n  public function show(User $user) { return $user->posts; }\n}\n");
  p.put("routes/web.php",
        "<?php\nuse App\\Http\\Controllers\\UserController;\n"
        "Route::get('/users', [UserController::class, 'index']);\nRoute::get('/u', 'UserController@show');\n");
  p.put("app/Models/User.php",
        "<?php\nnamespace App\\Models;\nuse Illuminate\\Database\\Eloquent\\Model;\n"
        "class User extends Model {\n  public function posts() { return $this->hasMany(Post::class); }\n}\n");
  p.put("app/Livewire/Counter.php", "<?php\nnamespace App\\Livewire;\nclass Counter {}\n");
  p.put("resources/views/page.blade.php", "<livewire:counter />\n@livewire('counter')\n");
  const std::vector<std::pair<std::string, std::shared_ptr<const Conventions>>> by_folder{{p.root(), conv}};
  const auto index = p.find("app/Http/Controllers/UserController.php", "index", 0, 0, std::nullopt, by_folder);
  EXPECT_EQ(hits(p, index), (std::vector<std::string>{"app/Http/Controllers/UserController.php:5:certain:declaration",
                                                      "routes/web.php:3:certain:callable"}));
  const auto show = p.find("app/Http/Controllers/UserController.php", "show", 0, 0, std::nullopt, by_folder);
  EXPECT_EQ(hits(p, show), (std::vector<std::string>{"app/Http/Controllers/UserController.php:6:certain:declaration",
                                                     "routes/web.php:4:certain:route"}));
  const auto posts = p.find("app/Models/User.php", "posts", 0, 0, std::nullopt, by_folder);
  // The parameter typed User makes $user->posts probable, while the bare string in with('posts')
  // is only a maybe.
  EXPECT_EQ(hits(p, posts), (std::vector<std::string>{"app/Models/User.php:5:certain:declaration",
                                                      "app/Http/Controllers/UserController.php:5:maybe:callable",
                                                      "app/Http/Controllers/UserController.php:6:probable:zova"}));
  const auto counter = p.find("app/Livewire/Counter.php", "Counter", 0, 0, std::nullopt, by_folder);
  // The tag and the directive both write counter in lower case, and both are certain through the
  // Livewire convention.
  EXPECT_EQ(hits(p, counter), (std::vector<std::string>{"app/Livewire/Counter.php:3:certain:declaration",
                                                        "resources/views/page.blade.php:1:certain:component",
                                                        "resources/views/page.blade.php:2:certain:component"}));
}

TEST(PhpRename, TheHitLimitCutsTheListQueryFileFirst) {
  Project p;
  std::string a = "<?php\nclass Item {}\n", b = "<?php\n";
  // a.php ends up with 15,001 hits, the declaration included, and b.php with 15,000. Together that
  // is 30,001, past the limit of 20,000, though neither file passes it alone.
  for (int i = 0; i < 15000; ++i) {
    a += "new Item;\n";
    b += "new Item;\n";
  }
  p.put("a.php", a);
  p.put("b.php", b);
  const auto o = p.find("a.php", "Item");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_TRUE(o.truncated);
  ASSERT_EQ(o.files.size(), 2u);
  EXPECT_EQ(o.files[0].path, p.root() + "/a.php");
  // The limit holds for the whole search and not per file, and it is filled exactly.
  EXPECT_EQ(o.files[0].hits.size() + o.files[1].hits.size(), 20000u);
}

// File models past the search's memory budget stop it: files of nothing but short names, whose
// models take many times their text, either fill the budget or do not fit in it at their worst.
// A class's search frees each model once scanned, so only the one being built counts there.
TEST(PhpRename, ModelsPastTheMemoryBudgetStopTheSearch) {
  Project p;
  p.put("Item.php", "<?php\nclass Item {}\nfunction item_of() {}\n");
  // Every dense file uses both the class and the function, so either search has to look at all
  // six. The filler brings each to 60,032 bytes made almost wholly of tiny tokens.
  std::string dense = "<?php\n$x = new Item;\nitem_of();\n";
  for (int i = 0; i < 20000; ++i) dense += "$a;";
  for (int f = 0; f < 6; ++f) p.put("dense" + std::to_string(f) + ".php", dense);
  struct Row {
    const char* what;
    const char* name;
    uint64_t budget;
    bool stops;
  };
  // The second and third rows share a budget and differ only in the symbol, which shows that a
  // function's search keeps its models and a class's does not. In the last row 1 MiB is about 17
  // times one dense text, less than the room reckoned for building its model.
  const std::vector<Row> rows = {
      {"the default budget holds them all", "Item", kRenameModelBudget, false},
      {"the models kept pass the budget", "item_of", 12ull << 20, true},
      {"a class's search keeps none of them", "Item", 12ull << 20, false},
      {"one text at its worst does not fit", "Item", 1ull << 20, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    p.model_budget = r.budget;
    if (r.stops) {
      // Going over the budget is reported by an exception and not by a shortened answer, so there
      // is no outcome left to check in these rows.
      EXPECT_THROW(p.find("Item.php", r.name), RenameTooLarge);
      continue;
    }
    const auto o = p.find("Item.php", r.name);
    ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
    // The six dense files and Item.php itself.
    EXPECT_EQ(o.files.size(), 7u);
  }
}

// A search stopped while its workers hold texts and wait for memory room builds no more models:
// it answers with the few it had, not after building every text it holds.
TEST(PhpRename, AStopReachesWorkersWaitingForRoom) {
  Project p;
  const std::string item = p.put("Item.php", "<?php\nclass Item {}\n");
  std::string dense = "<?php\n$x = new Item;\n";
  for (int i = 0; i < 20000; ++i) dense += "$a;";
  for (int f = 0; f < 40; ++f) p.put("dense" + std::to_string(f) + ".php", dense);
  // Every worker reads a text before any may build, and the last of those reads stops the
  // search, as a cancel from another thread would: the texts are in the workers' hands.
  const unsigned hw = std::thread::hardware_concurrency();
  // Has to agree with the number of workers the search starts, since that many reads must be
  // waiting together: 8 hardware threads give 8, 32 give 16, and an unknown count, reported as 0,
  // gives 4. With 40 dense files there are always enough to read.
  const int workers = static_cast<int>(std::min(40u, hw == 0 ? 4u : std::min(hw, 16u)));
  // Passes everything on to the real source except reading and stopping. Reads of dense files
  // gather at a barrier, and the last one expected turns the stop on and lets all of them go with
  // their texts.
  class StoppedAfterReads final : public rename::RenameSource {
   public:
    StoppedAfterReads(rename::RenameSource& inner, int reads) : inner_(inner), left_(reads) {}
    std::string normalize_path(std::string_view path) const override { return inner_.normalize_path(path); }
    std::span<const std::string> roots() const override { return inner_.roots(); }
    void set_roots(std::vector<std::string> roots) override { inner_.set_roots(std::move(roots)); }
    std::vector<std::string> files_containing(const std::vector<std::string>& words) override {
      return inner_.files_containing(words);
    }
    std::optional<std::string> read_text(const std::string& path) override {
      // The inner read is done before the lock is taken, so workers can read at the same time and
      // wait only at the barrier.
      auto text = inner_.read_text(path);
      // The class's own file passes straight through; if it counted as a read, the stop would come
      // one worker too early.
      if (path.find("dense") == std::string::npos) return text;
      std::unique_lock lock(m_);
      // A read that arrives after the stop gets no text, so only the texts already handed out
      // could still be turned into models.
      if (stopped_) return std::nullopt;
      if (--left_ == 0) {
        stopped_ = true;
        cv_.notify_all();
      }
      // The reader that turned the stop on finds the condition true and passes at once. The time
      // limit keeps the test from hanging for good if fewer workers arrive than were counted.
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return stopped_.load(); });
      return text;
    }
    // The barrier opens only when several reads are in progress at once; reads made one after
    // another would each sit out the time limit.
    bool reads_concurrently() const override { return true; }
    bool stopped() const override { return stopped_; }
    std::optional<std::string> find_upwards(const std::string& start, std::string_view name) override {
      return inner_.find_upwards(start, name);
    }
    std::string join_path(std::string_view base, std::string_view rel) const override { return inner_.join_path(base, rel); }
    std::optional<std::string> parent_path(std::string_view path) const override { return inner_.parent_path(path); }
    std::optional<std::string> first_error() const override { return std::nullopt; }

   private:
    // Only borrowed, so the wrapped source has to outlive this one; the test declares it first for
    // that reason.
    rename::RenameSource& inner_;
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
    // Atomic because stopped() reads it without taking the mutex, while the count of reads left is
    // touched only under the lock.
    std::atomic<bool> stopped_{false};
  };
  PhpRenameQuery q;
  q.roots = {p.root()};
  q.path = item;
  q.line = 2;
  // Column 7 falls inside Item, which starts at column 6 after "class ".
  q.col = 7;
  // One dense model built at a time: the other workers wait for room with their texts.
  q.model_budget = dense.size() * kModelBuildBytesPerByte * 3 / 2;
  rename::LocalRenameSource local(q.roots, {}, {"*.php"});
  StoppedAfterReads source(local, workers);
  const auto o = find_php_rename(q, source);
  // At most the class's own file, whose model was built before the scan.
  EXPECT_LE(o.files.size(), 1u) << "models built after the stop";
}

}  // namespace
}  // namespace core::php
