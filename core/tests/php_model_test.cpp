// The PHP file model by tables of small files: occurrences (target, member kind, range,
// role), declarations, scopes, doc comment tags, receivers and the string rules under the
// built-in profiles; deep nesting and hostile files.
#include "core/php/model.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace core::php {
namespace {

// Reads and prepares a profile without testing either result, so the text must be a valid profile.
std::shared_ptr<const Conventions> profile(std::string_view text) {
  auto p = read_convention_profile(text);
  auto c = prepare_conventions(p->conventions);
  return std::make_shared<const Conventions>(*c);
}

// The profile is prepared on the first call and then shared by the tests, which is sound because
// the conventions are const.
std::shared_ptr<const Conventions> laravel() {
  static auto c = profile(kLaravelProfile);
  return c;
}
std::shared_ptr<const Conventions> codeigniter() {
  static auto c = profile(kCodeIgniterProfile);
  return c;
}

// Writes a receiver as a short code: "I:" for an instance of a known class, "U" for an unknown one
// with an optional name as a hint, and "V", "TP" or "TC" with an index for the kinds in between.
// Only Unknown may lack a text, as the others dereference it unchecked.
std::string receiver_text(const PhpReceiver& r) {
  switch (r.kind) {
    case PhpReceiver::Kind::Instance: return "I:" + *r.text;
    case PhpReceiver::Kind::Variable: return "V" + std::to_string(r.index) + ":" + *r.text;
    case PhpReceiver::Kind::ThisProperty: return "TP" + std::to_string(r.index) + ":" + *r.text;
    case PhpReceiver::Kind::ThisCall: return "TC" + std::to_string(r.index) + ":" + *r.text;
    case PhpReceiver::Kind::Unknown: return r.text ? "U:" + *r.text : "U";
  }
  return "?";
}

// The role's number is the index into this table, so its order must follow the enum, and a new
// role needs a name at the same place.
const char* role_text(PhpRole r) {
  static const char* const kRoles[] = {"decl", "import", "code", "type", "doc", "sname", "scall", "conv", "comp"};
  return kRoles[static_cast<int>(r)];
}

// "role target «text»" per occurrence, in order of discovery.
std::vector<std::string> occurrences(const PhpFileModel& m) {
  std::vector<std::string> out;
  for (const auto& o : m.occurrences) {
    const PhpTarget& t = o.target;
    std::string s = std::string(role_text(o.role)) + " ";
    switch (t.kind) {
      case PhpTarget::Kind::Member:
        // The number after the slash is the member kind: 0 for a method, 1 for a property, 2 for a
        // constant or an enum case.
        s += "member " + receiver_text(t.receiver) + " " + t.name + "/" + std::to_string(static_cast<int>(o.member_kind));
        break;
      case PhpTarget::Kind::ClassDecl: s += "classdecl " + t.name; break;
      // The flag of a target means something different for each kind, so it is spelled out: "bare"
      // for a class reference, "certain" for a class string, "declared" for a function.
      case PhpTarget::Kind::ClassRef: s += "class " + t.name + (t.flag ? " bare" : ""); break;
      case PhpTarget::Kind::ClassString: s += "classstring " + t.name + (t.flag ? " certain" : ""); break;
      // Candidates keep their order, the namespaced name before the global one: strlen inside
      // namespace App prints as "App\strlen strlen".
      case PhpTarget::Kind::Function: {
        s += "function";
        for (const auto& c : t.candidates) s += " " + c;
        if (t.flag) s += " declared";
        break;
      }
      case PhpTarget::Kind::MemberDecl:
        // The index is the position of the owning class in the model's class list.
        s += "memberdecl " + std::to_string(t.index) + " " + t.name + "/" + std::to_string(static_cast<int>(t.member_kind));
        break;
      case PhpTarget::Kind::Variable: s += "var " + t.name + "@" + std::to_string(t.index); break;
      case PhpTarget::Kind::Component: s += "component " + t.name; break;
    }
    s += " «" + std::string(m.source.substr(o.start, o.end - o.start)) + "»";
    out.push_back(std::move(s));
  }
  return out;
}

using Lines = std::vector<std::string>;

// The model borrows its text: the texts of a test live as long as the test binary.
PhpFileModel model(const std::string& text, std::shared_ptr<const Conventions> c = nullptr, std::string path = "a.php") {
  // A deque never moves its elements when it grows at the end, so views into earlier texts stay
  // valid. In a vector, growth would move the strings and leave the views of short ones dangling.
  static std::deque<std::string> texts;
  texts.push_back(text);
  return model_php_source(path, texts.back(), std::move(c));
}

struct Case {
  std::string code;  // after "<?php "
  Lines want;
};

// Puts the open tag before each code, so the cases start in PHP and offsets are six bytes further
// on than in the table. The occurrences are compared in order, not as a set.
void expect_cases(const std::vector<Case>& cases, std::shared_ptr<const Conventions> c = nullptr, std::string path = "a.php") {
  for (const auto& k : cases) {
    const Lines got = occurrences(model("<?php " + k.code, c, path));
    // The found occurrences are laid out like table rows, so a failure shows the whole list in a
    // form that can be set against the expected one.
    std::string shown;
    for (const auto& l : got) shown += "\n      {\"" + l + "\"},";
    EXPECT_EQ(got, k.want) << k.code << shown;
  }
}

TEST(PhpModel, DeclarationsAndImports) {
  // Imports end with their namespace: after "namespace Other" the name User means Other\User,
  // though App imported a User. Constants that are imported or declared outside a class give no
  // occurrence. In the enum only the cases of its own body are members, and the "case X" inside
  // the switch is not one.
  expect_cases({
      {"namespace App; use App\\Models\\User; use function Lib\\format; namespace Other; User::x();",
       {"import class App\\Models\\User «User»", "import function Lib\\format «format»", "code class Other\\User «User»",
        "code member I:Other\\User x/0 «x»"}},
      {"use Foo\\{Bar, Baz as Q, function f}; use const X\\Y; const LIMIT = 10;",
       {"import class Foo\\Bar «Bar»", "import class Foo\\Baz «Baz»", "import function Foo\\f «f»"}},
      {"class A extends B implements C, D {}",
       {"decl classdecl A «A»", "code class B bare «B»", "code class C bare «C»", "code class D bare «D»"}},
      {"$x = new class(1, $y) extends Base {};",
       {"code var x@0 «x»", "code var y@0 «y»", "code class Base bare «Base»"}},
      {"class C { use A, B { A::hello insteadof B; B::hello as protected hi; } }",
       {"decl classdecl C «C»", "code class A bare «A»", "code class B bare «B»", "code class A bare «A»",
        "code member I:A hello/0 «hello»", "code class B bare «B»", "code class B bare «B»",
        "code member I:B hello/0 «hello»"}},
      {"enum Suit: string implements HasLabel { case Hearts; case Spades; public function f() { switch (1) { case X: } } }",
       {"decl classdecl Suit «Suit»", "code class HasLabel bare «HasLabel»", "decl memberdecl 0 Hearts/2 «Hearts»",
        "decl memberdecl 0 Spades/2 «Spades»", "decl memberdecl 0 f/0 «f»"}},
      {"$a->class; Foo::class;", {"code var a@0 «a»", "code member U:a class/1 «class»", "code class Foo bare «Foo»"}},
  });
  auto m = model("<?php interface I extends J, K {} class A extends B implements C {} $o = new class extends P {};");
  ASSERT_EQ(m.classes.size(), 3u);
  EXPECT_EQ(m.classes[0].kind, PhpClassKind::Interface);
  EXPECT_EQ(m.classes[0].supertypes, (std::vector<std::string>{"J", "K"}));
  // An interface may extend several others, so they all go into supertypes and the parent class
  // stays unset.
  EXPECT_FALSE(m.classes[0].parent_class);
  EXPECT_EQ(m.classes[1].parent_class, "B");
  EXPECT_EQ(m.classes[1].supertypes, (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(m.classes[2].anonymous);
  // An anonymous class is named after the byte offset of its "class" word, here 77, which keeps
  // several in one file apart. The search is for "class extends" because the bare word occurs
  // earlier, in class A.
  EXPECT_EQ(m.classes[2].name, "class@anonymous#" + std::to_string(std::string(m.source).find("class extends")));
  EXPECT_EQ(m.classes[2].parent_class, "P");
}

TEST(PhpModel, FunctionsScopesAndMembers) {
  // The number after "@" is the scope that owns the variable, 0 being the file. A closure has its
  // own scope: its parameter $a and the uncaptured $d belong to 1, while the captured $b and $c
  // lead back to 0. An arrow function reads free names from outside, so $y stays in 0. A promoted
  // parameter gives two occurrences on the same text, a property and a variable. A function
  // declared inside a method belongs to the namespace, not to the class.
  expect_cases({
      {"class P { public function __construct(private readonly Foo $foo, int $n) {} }",
       {"decl classdecl P «P»", "decl memberdecl 0 __construct/0 «__construct»", "decl memberdecl 0 foo/1 «foo»",
        "type class Foo bare «Foo»", "code var foo@1 «foo»", "code var n@1 «n»"}},
      {"namespace App; function render() {} class K { function m() { function inner() {} } }",
       {"decl function App\\render declared «render»", "decl classdecl App\\K «K»", "decl memberdecl 0 m/0 «m»",
        "decl function App\\inner declared «inner»"}},
      {"$f = function ($a) use ($b, &$c) { $a; $b; $d; };",
       {"code var f@0 «f»", "code var a@1 «a»", "code var b@0 «b»", "code var c@0 «c»", "code var a@1 «a»",
        "code var b@0 «b»", "code var d@1 «d»"}},
      // By reference; the walk takes "fn" only directly before "(".
      {"function &r() {} $h = function &($q) {}; $i = fn&($z) => $z;",
       {"decl function r declared «r»", "code var h@0 «h»", "code var q@2 «q»", "code var i@0 «i»", "code var z@0 «z»",
        "code var z@0 «z»"}},
      {"$g = fn($x) => $x + $y; $y;",
       {"code var g@0 «g»", "code var x@1 «x»", "code var x@1 «x»", "code var y@0 «y»", "code var y@0 «y»"}},
      {"class Q { const A = 1, B = self::A + 1; private ?int $count = 0; abstract public function run(): void; }",
       {"decl classdecl Q «Q»", "decl memberdecl 0 A/2 «A»", "decl memberdecl 0 B/2 «B»", "code member I:Q A/2 «A»",
        "decl memberdecl 0 count/1 «count»", "decl memberdecl 0 run/0 «run»"}},
  });
  // A member gets a type only when it comes down to one class: static becomes App\A and ?Foo
  // becomes App\Foo, but Foo|Bar and int leave it empty.
  auto m = model(
      "<?php namespace App; class A { protected static function make(): static {} function b(): ?Foo {} function c(): Foo|Bar {}"
      " function d(): int {} private const X = 1; }");
  ASSERT_EQ(m.classes.size(), 1u);
  const auto& mem = m.classes[0].members;
  ASSERT_EQ(mem.size(), 5u);
  EXPECT_EQ(mem[0].type, "App\\A");
  EXPECT_EQ(mem[1].type, "App\\Foo");
  EXPECT_FALSE(mem[2].type);
  EXPECT_FALSE(mem[3].type);
  EXPECT_TRUE(mem[4].is_private);
  auto p = model("<?php class P { public function __construct(private readonly Foo $foo, int $n) {} }");
  ASSERT_EQ(p.scopes.size(), 2u);
  // Parameter names are kept without the dollar sign and in order.
  EXPECT_EQ(p.scopes[1].params, (std::vector<std::string>{"foo", "n"}));
  ASSERT_EQ(p.classes[0].members.size(), 2u);
  EXPECT_TRUE(p.classes[0].members[1].is_private);
  EXPECT_EQ(p.classes[0].members[1].type, "Foo");
  // The promoted property remembers the scope of its constructor, which ties it to the parameter
  // of the same name. The plain parameter $n makes no member, so the class has two.
  EXPECT_EQ(p.classes[0].members[1].promoted_scope, 1u);
  auto c = model("<?php $f = function ($a) use ($b, &$c) {};");
  // Names captured by value and by reference are listed alike.
  EXPECT_EQ(c.scopes[1].uses, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(c.scopes[1].kind, PhpScopeKind::Closure);
  // An abstract method ends at ";" with no body to close its scope, so the stack must be back to
  // the file scope alone, or later variables would land in the wrong scope.
  auto abs = model("<?php abstract class X { abstract public function run(): void; }");
  EXPECT_EQ(abs.scope_stack, (std::vector<uint64_t>{0}));
}

TEST(PhpModel, ExpressionsAndReceivers) {
  // A receiver is typed by what is known of it: an assigned "new", a parameter or catch type, or a
  // declared return type. The method make() is declared after its use and still types run() as R.
  // Where the class is unknown, as for the undeclared property repo or the union Bar|Baz, the name
  // is kept as a hint only, so $c->y() prints U:c. Inside an anonymous class, self has no name to
  // offer and prints a plain U.
  expect_cases({
      {"$user = new User(); $user->save();",
       {"code var user@0 «user»", "code class User bare «User»", "code var user@0 «user»", "code member I:User save/0 «save»"}},
      {"class R { function f($id) { $this->repo->find($id); $this->make()->run(); } function make(): R {} }",
       {"decl classdecl R «R»", "decl memberdecl 0 f/0 «f»", "code var id@1 «id»", "code member I:R repo/1 «repo»",
        "code member U:repo find/0 «find»", "code var id@1 «id»", "code member I:R make/0 «make»",
        "code member I:R run/0 «run»", "decl memberdecl 0 make/0 «make»", "type class R bare «R»"}},
      {"namespace App; use App\\Models\\User; User::query()->where('a', 1);",
       {"import class App\\Models\\User «User»", "code class App\\Models\\User «User»",
        "code member I:App\\Models\\User query/0 «query»", "code member U:User where/0 «where»"}},
      {"class S extends B { function f() { static::$cache; parent::boot(); Suit::Hearts; } }",
       {"decl classdecl S «S»", "code class B bare «B»", "decl memberdecl 0 f/0 «f»", "code member I:S cache/1 «cache»",
        "code member I:B boot/0 «boot»", "code class Suit bare «Suit»", "code member I:Suit Hearts/2 «Hearts»"}},
      {"$o = new class { function f() { self::X; } };", {"code var o@0 «o»", "decl memberdecl 0 f/0 «f»", "code member U X/2 «X»"}},
      {"function f(Foo|null $a, int $b, Bar|Baz $c, &$d) { $a->x(); $c->y(); }",
       {"decl function f declared «f»", "type class Foo bare «Foo»", "code var a@1 «a»", "code var b@1 «b»",
        "type class Bar bare «Bar»", "type class Baz bare «Baz»", "code var c@1 «c»", "code var d@1 «d»", "code var a@1 «a»",
        "code member I:Foo x/0 «x»", "code var c@1 «c»", "code member U:c y/0 «y»"}},
      {"try {} catch (NotFound $e) { $e->m(); }",
       {"type class NotFound bare «NotFound»", "code var e@0 «e»", "code var e@0 «e»", "code member I:NotFound m/0 «m»"}},
      {"namespace App; #[Route('/x')] function g() { strlen($s); \\strlen($s); }",
       {"code class App\\Route «Route»", "decl function App\\g declared «g»", "code function App\\strlen strlen «strlen»",
        "code var s@1 «s»", "code function strlen «strlen»", "code var s@1 «s»"}},
      {"$x?->name(); $x->name;", {"code var x@0 «x»", "code member U:x name/0 «name»", "code var x@0 «x»",
                                  "code member U:x name/1 «name»"}},
  });
  // Under the Laravel profile app() returns an instance of the class it is given, which makes $x a
  // Mailer and types the send() call.
  expect_cases({{"$x = app(Mailer::class); $x->send();",
                 {"code var x@0 «x»", "code function app «app»", "code class Mailer bare «Mailer»", "code var x@0 «x»",
                  "code member I:Mailer send/0 «send»"}}},
               laravel());
}

TEST(PhpModel, DocComments) {
  // Occurrences come in order of discovery, not of position: in the first case the doc comment's
  // names follow the code of the statement it stands before. Array shape keys such as id, builtin
  // types, static and $this give nothing. A tag counts only at the start of its line, so the
  // second @see in class D is skipped, while class E has it on its own line and gets it. A
  // parent:: reference gives nothing where the class extends nothing.
  expect_cases({
      {"/** @var \\App\\User $u */ $u->x();",
       {"code var u@0 «u»", "code member I:App\\User x/0 «x»", "doc class App\\User «User»", "doc var u@0 «u»"}},
      {"class M { /** @psalm-param list<Foo>|null $items */ function f($items) { $items->g(); } }",
       {"decl classdecl M «M»", "decl memberdecl 0 f/0 «f»", "code var items@1 «items»", "doc class Foo bare «Foo»",
        "doc var items@1 «items»", "code var items@1 «items»", "code member I:Foo g/0 «g»"}},
      {"/** @param array{id: int, user?: User} $row\n * @return static\n * @return $this\n * @throws InvalidArgumentException */\n"
       "function f($row) {}",
       {"decl function f declared «f»", "code var row@1 «row»", "doc class User bare «User»", "doc var row@1 «row»",
        "doc class InvalidArgumentException bare «InvalidArgumentException»"}},
      {"/**\n * @property-read Carbon $created_at\n * @method static Builder active(bool $flag)\n * @mixin Q\n */\nclass C {}",
       {"decl classdecl C «C»", "doc class Carbon bare «Carbon»", "doc memberdecl 0 created_at/1 «created_at»",
        "doc class Builder bare «Builder»", "doc memberdecl 0 active/0 «active»", "doc class Q bare «Q»"}},
      {"class D { /** @see Foo::bar() @see self::$items */ }", {"decl classdecl D «D»", "doc class Foo bare «Foo»",
                                                                "doc member I:Foo bar/0 «bar»"}},
      {"class E {\n/**\n * @see self::$items\n * @see parent::foo()\n * @template T of Model\n * @template U\n * Use @param here\n */\nfunction f() {} }",
       {"decl classdecl E «E»", "decl memberdecl 0 f/0 «f»", "doc member I:E items/1 «items»", "doc class Model bare «Model»"}},
      {"/** @var int */ $a; /** @var Foo */ $b;", {"code var a@0 «a»", "code var b@0 «b»", "doc class Foo bare «Foo»"}},
      // Text before the "@": no tag. Of two doc comments in a row only the second is attached.
      {"/** first @var A $a */ /** @var B $b */ class K {}", {"decl classdecl K «K»", "doc class B bare «B»"}},
  });
  // A doc comment at the end of the file has no code token after it and is still read, which is
  // where the last two occurrences come from.
  auto m = model("<?php /** @var A $a */ /** @var B $b */ $x; /** @var C $c */");
  EXPECT_EQ(occurrences(m), (Lines{"code var x@0 «x»", "doc class B bare «B»", "doc var b@0 «b»", "doc class C bare «C»",
                                   "doc var c@0 «c»"}));
  auto p = model("<?php class P { /** @var Foo */ public $f; }");
  ASSERT_EQ(p.classes[0].members.size(), 1u);
  // The property has no declared type, so the one in its doc comment is taken.
  EXPECT_EQ(p.classes[0].members[0].type, "Foo");
}

TEST(PhpModel, StringRulesUnderTheProfiles) {
  // A string counts only where a rule applies. In with() the path is cut at dots and the column
  // list after ":" is dropped, so 'posts.comments:id,body' gives posts and comments. The
  // controller of a route group holds only inside the group's closure, so the second 'index' names
  // nothing. The type of $a->b is unknown, so its method_exists string gives nothing. 'Foo bar',
  // '1Foo' and a lone 'UserController' are not taken for classes.
  expect_cases({
      {"array_map('App\\Util\\trim_all', $x); call_user_func('Foo::bar'); function_exists('f');",
       {"code function array_map «array_map»", "scall function App\\Util\\trim_all «trim_all»", "code var x@0 «x»",
        "code function call_user_func «call_user_func»", "code function function_exists «function_exists»",
        "sname function f «f»"}},
      {"compact('user', 'posts'); compact(['user']);",
       {"code function compact «compact»", "sname var user@0 «user»", "sname var posts@0 «posts»",
        "code function compact «compact»", "sname var user@0 «user»"}},
      {"class T { function f($a) { method_exists($this, 'save'); property_exists(new User(), 'name'); method_exists($a->b, 'x'); } }",
       {"decl classdecl T «T»", "decl memberdecl 0 f/0 «f»", "code var a@1 «a»", "code function method_exists «method_exists»",
        "scall member I:T save/0 «save»", "code function property_exists «property_exists»", "code class User bare «User»",
        "scall member I:User name/1 «name»", "code function method_exists «method_exists»", "code var a@1 «a»",
        "code member U:a b/1 «b»"}},
      {"$q->with('posts.comments:id,body');",
       {"code var q@0 «q»", "code member U:q with/0 «with»", "scall member U:relation posts/0 «posts»",
        "scall member U:relation comments/0 «comments»"}},
      {"class UC { function f() { $this->middleware('auth')->only(['index', 'show']); } }",
       {"decl classdecl UC «UC»", "decl memberdecl 0 f/0 «f»", "code member I:UC middleware/0 «middleware»",
        "code member U:middleware only/0 «only»", "scall member I:UC index/0 «index»", "scall member I:UC show/0 «show»"}},
      {"Route::controller(UserController::class)->group(function () { Route::get('/u', 'index'); }); Route::get('/v', 'index');",
       {"code class Route bare «Route»", "code member I:Route controller/0 «controller»", "code class UserController bare «UserController»",
        "code member U:Route group/0 «group»", "code class Route bare «Route»", "code member I:Route get/0 «get»",
        "conv member I:UserController index/0 «index»", "code class Route bare «Route»", "code member I:Route get/0 «get»"}},
      {"$a = 'UserController@index'; $b = 'App\\Models\\User'; $c = '\\App\\Foo'; $d = 'Foo bar'; $e = '1Foo'; $f = 'UserController';",
       {"code var a@0 «a»", "conv classstring App\\Http\\Controllers\\UserController «UserController»",
        "conv member I:App\\Http\\Controllers\\UserController index/0 «index»", "code var b@0 «b»",
        "sname class App\\Models\\User «User»", "code var c@0 «c»", "sname class App\\Foo «Foo»", "code var d@0 «d»",
        "code var e@0 «e»", "code var f@0 «f»"}},
  },
               laravel());
  // The same string as in the table above, but in a file below routes/, which the profile lists:
  // the class is now marked certain.
  expect_cases({{"$a = 'UserController@index';",
                 {"code var a@0 «a»", "conv classstring App\\Http\\Controllers\\UserController certain «UserController»",
                  "conv member I:App\\Http\\Controllers\\UserController index/0 «index»"}}},
               laravel(), "/srv/app/routes/web.php");
  // The slash path can be read in two ways, and both are recorded: admin with method users, and
  // users with method list. Only the first is certain. The loader string keeps its last part,
  // Post_model, without a namespace, while the model() function puts App\Models in front.
  expect_cases({{"$route['x'] = 'admin/users/list'; $this->load->model('Blog/Post_model'); model('Post_model');",
                 {"code var route@0 «route»", "conv classstring admin certain «admin»", "conv classstring users «users»",
                  "conv member I:admin users/0 «users»", "conv member I:users list/0 «list»",
                  "code member U load/1 «load»", "code member U:load model/0 «model»", "sname classstring Post_model certain «Post_model»",
                  "code function model «model»", "sname classstring App\\Models\\Post_model certain «Post_model»"}}},
               codeigniter(), "/p/application/config/routes.php");
}

TEST(PhpModel, BladeTemplates) {
  // The alias U from @use serves the echo further down, so U::find leads to App\Models\User. The
  // @livewire name gets the prefix "livewire:" and is then treated like a tag. A component's range
  // covers only its last part, such as "info" or "user-list".
  const std::string text =
      "@use('App\\Models\\User', 'U')\n<x-alert.info :user=\"$u\"/>\n@livewire('admin.user-list')\n{{ U::find($id) }}";
  // The path ending in .blade.php is what has the text read as a template. The text has no open
  // tag, so read as plain PHP it would hold no code.
  auto m = model(text, laravel(), "views/a.blade.php");
  EXPECT_EQ(occurrences(m), (Lines{"sname class App\\Models\\User «User»", "comp component x-alert.info «info»", "code var u@0 «u»",
                                   "comp component livewire:admin.user-list «user-list»",
                                   "code class App\\Models\\User «U»", "code member I:App\\Models\\User find/0 «find»",
                                   "code var id@0 «id»"}));
}

TEST(PhpModel, TablesAndHelpers) {
  auto m = model("<?php ( [ ) ) #[A] \"${x}\"");
  // After the open tag: "(" matches the first ")", "[" stays open, the second ")" has no
  // partner; "#[" pairs with "]", "${" with "}".
  std::vector<std::string> partners;
  // Each partner must point back: index 1 holds 3 and index 3 holds 1. A dash stands for a token
  // without a partner, such as the "[" at 2.
  for (uint64_t i = 0; i < m.zova_tokens.size(); ++i)
    partners.push_back(m.bracket_match[i] == kNoIndex ? "-" : std::to_string(m.bracket_match[i]));
  EXPECT_EQ(partners, (std::vector<std::string>{"-", "3", "-", "1", "-", "7", "-", "5", "-", "11", "-", "9", "-"}));
  // The walk reads the dense copies of the code tokens: they are the tokens the indexes name,
  // and a doc comment is recorded before the code token that follows it.
  auto d = model("<?php /** @var A */ $a; // c\n$b;");
  ASSERT_EQ(d.code_tokens.size(), d.zova_tokens.size());
  for (uint64_t i = 0; i < d.zova_tokens.size(); ++i) EXPECT_EQ(d.code_tokens[i], d.tokens[d.zova_tokens[i]]) << i;
  std::vector<std::string> docs;
  // There is one entry for each code token, here the open tag and the four tokens of the two
  // statements. The ordinary comment before $b leaves no mark, because only doc comments are
  // recorded.
  for (uint32_t t : d.doc_before)
    docs.push_back(t == kNoDoc ? "-" : std::string(d.source.substr(d.tokens[t].start, d.tokens[t].end - d.tokens[t].start)));
  EXPECT_EQ(docs, (std::vector<std::string>{"-", "/** @var A */", "-", "-", "-"}));
  // Two fields filled by hand are enough for name resolution. The import is stored under its
  // lowercased alias.
  PhpFileModel r;
  r.namespace_name = "App";
  r.class_imports["u"] = "App\\Models\\User";
  // Only the first part of a name is looked up among the imports, and the rest is appended as it
  // stands.
  EXPECT_EQ(resolve_class_name(r, "u\\Profile"), "App\\Models\\User\\Profile");
  EXPECT_EQ(resolve_class_name(r, "\\Foo"), "Foo");
  EXPECT_EQ(resolve_class_name(r, "namespace\\Foo"), "App\\Foo");
  EXPECT_EQ(resolve_class_name(r, "Foo"), "App\\Foo");
  PhpFileModel g;
  EXPECT_EQ(resolve_class_name(g, "Foo"), "Foo");
  // Only ASCII letters are folded: the G matches g, while the last letter matches because its
  // bytes are the same on both sides.
  EXPECT_TRUE(ascii_caseless_eq("GetÄ", "getÄ"));
  EXPECT_FALSE(ascii_caseless_eq("a", "ab"));
  // Methods are found without regard to case and properties only by exact case, as in PHP itself.
  // So "RUN" finds the method "Run" but not the property "run".
  std::vector<PhpMember> members = {{{}, "Run", {}, false, PhpMemberKind::Method}, {{}, "run", {}, false, PhpMemberKind::Property}};
  EXPECT_EQ(find_php_symbol(members, PhpMemberKind::Method, "RUN"), &members[0]);
  EXPECT_EQ(find_php_symbol(members, PhpMemberKind::Property, "RUN"), nullptr);
  // Two assignments of the same class keep the type. Two different classes leave the entry in the
  // map with no type, so $v counts as ambiguous instead of taking the last class.
  auto two = model("<?php $u = new User(); $u = new User(); $u->a(); $v = new A(); $v = new B(); $v->b();");
  EXPECT_EQ(two.variable_types.at({0, "u"}), "User");
  EXPECT_FALSE(two.variable_types.at({0, "v"}));
}

// A fault of the model's own ends that model as an exception, never the program.
TEST(PhpModel, OwnFaultsEndOnlyTheModel) {
  const std::string text = "<?php $a;";
  // The token claims to end at byte 99 of a nine-byte text.
  EXPECT_THROW(build_php_file_model(text, {{0, 99, PhpTokenKind::Text}}, "a.php", nullptr), PhpModelError);
  auto m = model(text);
  EXPECT_THROW(parse_php_docblock(m, 1000, 3, 0), PhpModelError);
  // The file has only scope 0, so a stack that names scope 7 is broken and the lookup must throw
  // instead of reading past the list.
  m.scope_stack = {7};
  EXPECT_THROW(variable_scope(m, "a"), PhpModelError);
}

// Deep nesting of every kind, and hostile shapes, model without a fault.
TEST(PhpModel, DeepNestingAndHostileFiles) {
  // At a hundred thousand levels, code that called itself once per level would be likely to run
  // out of stack, so the depth itself is the test.
  const size_t kDeep = 100000;
  // The order of the entries matters: the template run after the loop picks entries 3 and 5, the
  // arrow functions and the mismatched brackets, by index.
  std::vector<std::string> texts;
  // The parameter lists are never closed, so the file ends with every level still open.
  std::string fns = "<?php ";
  for (size_t k = 0; k < kDeep; ++k) fns += "function($a = ";
  texts.push_back(fns);
  std::string anon = "<?php ";
  for (size_t k = 0; k < kDeep; ++k) anon += "new class(";
  texts.push_back(anon + std::string(kDeep, ')'));
  std::string consts = "<?php class A { const X = ";
  for (size_t k = 0; k < kDeep; ++k) consts += "new class { const Y = ";
  texts.push_back(consts);
  std::string arrows = "<?php ";
  for (size_t k = 0; k < kDeep; ++k) arrows += "fn() => ";
  texts.push_back(arrows + "1;");
  std::string params = "<?php ";
  for (size_t k = 0; k < kDeep; ++k) params += "function f(callable $a = function(";
  texts.push_back(params);
  // The brackets and braces that close here never fit the parentheses that were opened.
  texts.push_back("<?php " + std::string(kDeep, '(') + std::string(kDeep, ']') + std::string(kDeep, '}'));
  std::string interp = "<?php \"";
  for (size_t k = 0; k < kDeep; ++k) interp += "{$a[";
  texts.push_back(interp);
  // Properties without a semicolon between them, so the member list never reaches a proper end.
  std::string props = "<?php class P { ";
  for (size_t k = 0; k < kDeep; ++k) props += "$p ";
  texts.push_back(props);
  // A single union type with a hundred thousand names, long instead of deep.
  std::string types = "<?php function f(";
  for (size_t k = 0; k < kDeep; ++k) types += "A|";
  texts.push_back(types + "$x) {}");
  // Each group() call looks like the end of a route group, and all of them hang on one chain.
  std::string groups = "<?php Route::get('/')";
  for (size_t k = 0; k < kDeep / 5; ++k) groups += "->group(1)";
  texts.push_back(groups + ";");
  std::string lists = "<?php class C { function f() { $this->middleware('a')->only([f(1, 2), ";
  for (size_t k = 0; k < kDeep / 2; ++k) lists += "'x', ";
  texts.push_back(lists + "]); } }");
  for (const auto& t : texts) {
    // The model borrows t, which outlives it here. Coming back without an exception or a crash is
    // the real check, and the count below only shows that the open tag was kept.
    auto m = model_php_source("a.php", t, laravel());
    EXPECT_GE(m.zova_tokens.size(), 1u);
  }
  // The same code inside a template.
  for (size_t k : {size_t{3}, size_t{5}}) EXPECT_GE(model_php_source("a.blade.php", texts[k], laravel()).tokens.size(), 1u);
  std::string blade;
  for (size_t k = 0; k < kDeep / 4; ++k) blade += "@if( {{ fn() => <x-a :b=\"(";
  EXPECT_GE(model_php_source("a.blade.php", blade, laravel()).tokens.size(), 1u);
}

// Hostile shapes of valid-looking code cost the model's walk a constant factor of what a flat
// file of the same size costs, and grow linearly: counted in the walk's own steps.
TEST(PhpModel, WorkStaysLinearOnDeepCode) {
  using Make = std::string (*)(size_t);
  // Adds whole units until the text with its tail reaches the wanted size, so the result may
  // exceed it by less than one unit.
  const auto repeat = [](std::string head, std::string unit, std::string tail, size_t bytes) {
    std::string s = std::move(head);
    while (s.size() + tail.size() < bytes) s += unit;
    return s + tail;
  };
  struct Shape {
    const char* name;
    // Some makers capture the repeat helper, which a plain function pointer could not hold.
    std::function<std::string(size_t)> make;
  };
  const Shape flat{"flat statements", [&](size_t n) { return repeat("<?php ", "$a = foo($b, 'x')->bar();\n", "", n); }};
  const Shape shapes[] = {
      {"nested closures taking $a",
       [](size_t n) {
         std::string s = "<?php ";
         size_t depth = 0;
         // The closing braces still to come are counted too. A level costs 27 bytes plus one
         // brace, so 128 KB gives about 4,680 nested closures.
         while (s.size() + depth < n) {
           s += "function () use ($a) { $a; ";
           ++depth;
         }
         return s + std::string(depth, '}');
       }},
      {"arrow functions with a free variable", [&](size_t n) { return repeat("<?php ", "fn($x) => $y + ", "1;", n); }},
      {"arrow functions, then many free variables",
       [](size_t n) {
         std::string s = "<?php ";
         while (s.size() < n / 2) s += "fn($x) => ";
         // Each variable has a new name, so no lookup can be answered from an earlier one, and
         // each would have to climb through all the arrow functions if scopes were walked one by
         // one.
         for (size_t k = 0; s.size() < n; ++k) s += "$v" + std::to_string(k) + " + ";
         return s + "1;";
       }},
      {"closures inside arrow functions",
       [&](size_t n) { return repeat("<?php ", "fn($x) => function () use ($y) { return ", "1;", n); }},
      {"a long method-list chain",
       [&](size_t n) { return repeat("<?php class C { function f() { $this->middleware('a')", "->only('x')", "; } }", n); }},
      {"a long call chain", [&](size_t n) { return repeat("<?php foo()", "->bar($a)", ";", n); }},
      {"route groups in one chain", [&](size_t n) { return repeat("<?php Route::get('/')", "->group(1)", ";", n); }},
      {"deep arrays of strings", [&](size_t n) { return repeat("<?php $a = ", "['k', ", "", n); }},
      {"closures as parameter defaults",
       [](size_t n) {
         std::string s = "<?php ";
         size_t depth = 0;
         while (s.size() + 5 * depth < n) {
           s += "function ($a = ";
           ++depth;
         }
         s += "1";
         for (size_t k = 0; k < depth; ++k) s += ") {}";
         return s;
       }},
      {"a type of many optional names", [&](size_t n) { return repeat("<?php function f(", "?A ", "$x) {}", n); }},
  };
  // Divides by the real length, since the makers meet the wanted size only roughly. Counted steps
  // do not depend on the machine's speed, so the limits below can be tight.
  const auto work_per_byte = [&](const Shape& shape, size_t bytes) {
    const std::string text = shape.make(bytes);
    const auto m = model_php_source("a.php", text, laravel());
    return static_cast<double>(php_model_work(m)) / static_cast<double>(text.size());
  };
  // The large text is four times the small one. Quadratic work would raise the steps per byte
  // about fourfold, far above the 1.25 allowed, while linear work keeps them level.
  const size_t small = 32 << 10, large = 128 << 10;
  const double baseline = work_per_byte(flat, large);
  // With a baseline of zero the limit of eight times the baseline would be zero as well and say
  // nothing.
  ASSERT_GT(baseline, 0);
  for (const auto& shape : shapes) {
    const double a = work_per_byte(shape, small), b = work_per_byte(shape, large);
    // The first limit bounds the cost against flat code and the second bounds its growth. A shape
    // could pass one and fail the other: costly but linear, or cheap at 32 KB and growing.
    EXPECT_LE(b, 8 * baseline) << shape.name << ": " << b << " steps a byte against " << baseline << " for flat code";
    EXPECT_LE(b, 1.25 * a) << shape.name << ": " << a << " steps a byte at 32 KB, " << b << " at 128 KB";
  }
}

// Lookups through nested closures and arrow functions answer as a walk up the scopes does.
TEST(PhpModel, VariableScopesThroughDeepNests) {
  // In the inner closure $b leads to 2 and $c to 1, because both are captured, but $a is not and
  // becomes its own variable in 3. The fn($a) inside it has its own $a in 4 and reaches $b in 2
  // through the closure's capture. In fn($b) the name $c stops at the outer closure, which does
  // not capture it, and so belongs to 1.
  const std::string text =
      "<?php $a; $b; $c;\n"
      "function () use ($a) { fn($b) => $a + $b + $c + function () use ($b, $c) { $a; $b; $c; fn($a) => $a + $b; }; };\n"
      "fn($c) => $c + $a;\n";
  const auto m = model_php_source("a.php", text, nullptr);
  std::vector<std::string> got;
  for (const auto& o : m.occurrences)
    if (o.target.kind == PhpTarget::Kind::Variable)
      got.push_back(o.target.name + std::to_string(o.target.index));
  // Scopes: 1 the outer closure, 2 fn($b), 3 the inner closure, 4 fn($a), 5 fn($c).
  EXPECT_EQ(got, (std::vector<std::string>{"a0", "b0", "c0", "a0", "b2", "a0", "b2", "c1", "b2", "c1", "a3", "b2", "c1",
                                           "a4", "a4", "b2", "c5", "c5", "a0"}));
}

}  // namespace
}  // namespace core::php
