// Renaming an Eloquent model: the table, key, pivot tables and morph type Laravel derives from
// its class name, and the edits that keep them, applied beside the rename's own edits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/php/conventions.h"
#include "core/php/rename.h"
#include "core/rename/source.h"

namespace core::php {
namespace {

namespace fs = std::filesystem;

// Each test writes a small application to a temporary directory, renames a class with the cursor
// on its declaration, and compares the warnings, derived names and edits that come back. App owns
// the directory and its find method makes the query, with conventions prepared anew for each call.
// The outcome keeps the rename's own edits apart from the pins, which hold on to names derived
// from the old class name. The helper edited applies chosen groups to text in memory, so the files
// on disk stay unchanged and one outcome can be tried with and without its pins.
std::shared_ptr<const Conventions> laravel() {
  auto profile = read_convention_profile(kLaravelProfile);
  EXPECT_TRUE(profile) << profile.error();
  auto prepared = prepare_conventions(profile->conventions);
  EXPECT_TRUE(prepared) << prepared.error();
  return std::make_shared<const Conventions>(std::move(*prepared));
}

// Owns the directory from construction to destruction. Pass it by reference, since a copy would
// delete the directory when it went out of scope.
class App {
 public:
  explicit App(const std::map<std::string, std::string>& files) {
    std::string t = (fs::temp_directory_path() / "kiv-php-eloquent-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    // rel cuts this prefix off by its length alone, so the root is kept in resolved form, without
    // symbolic links in it.
    root_ = fs::canonical(t).string();
    put("composer.json", R"({"autoload":{"psr-4":{"App\\":"app/"}}})");
    for (const auto& [rel, text] : files) put(rel, text);
  }
  ~App() { fs::remove_all(root_); }
  // Makes the parent directories and replaces a file that is already there. Binary mode keeps CRLF
  // line ends as the test wrote them.
  void put(const std::string& rel, std::string_view text) const {
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(fs::path(root_) / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The rename of the class declared in `rel`, the cursor on its name.
  RenameOutcome find(const std::string& rel, const std::string& cls) const {
    const std::string text = read(rel);
    // The 6 is the length of "class ", which puts the offset on the first letter of the name. The
    // first match is taken, so the declaration must be in the file and come before any longer name
    // that starts the same way.
    const size_t at = text.find("class " + cls) + 6;
    PhpRenameQuery q;
    q.roots = {root_};
    q.path = root_ + "/" + rel;
    q.line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
    // On the first line rfind finds nothing, and npos + 1 wraps to 0, so the column is the offset
    // itself.
    q.col = static_cast<uint32_t>(at - (text.rfind('\n', at) + 1));
    q.conventions_by_folder = {{root_, laravel()}};
    rename::LocalRenameSource source(q.roots, {}, {"*.php"});
    return find_php_rename(q, source);
  }
  // The path must start with the root and a slash; nothing here checks it.
  std::string rel(const std::string& path) const { return path.substr(root_.size() + 1); }

 private:
  std::string root_;
};

// "file:line:place:old=>new" of every pin.
std::vector<std::string> pins(const App& app, const RenameOutcome& o) {
  std::vector<std::string> out;
  // The rename's own hits carry no replacement text, because they take whatever name is chosen
  // later. Pins do carry theirs, which is what tells the two groups apart.
  for (const auto& f : o.files) EXPECT_TRUE(std::all_of(f.hits.begin(), f.hits.end(), [](const RenameHit& h) { return !h.new_text; }));
  for (const auto& f : o.pins)
    for (const auto& h : f.hits) {
      EXPECT_EQ(h.certainty, HitCertainty::Certain);
      // A pin without a replacement text shows as "?", so it would fail a comparison instead of
      // passing unseen.
      out.push_back(app.rel(f.path) + ":" + std::to_string(h.line) + ":" + std::string(h.place) + ":" + h.old_text + "=>" +
                    h.new_text.value_or("?"));
    }
  return out;
}

// The file's text after the edits of `groups` for `path` (ASCII lines: columns are bytes).
std::string edited(const App& app, const std::string& rel, const std::vector<const std::vector<RenameFileHits>*>& groups,
                   const std::string& name) {
  std::string text = app.read(rel);
  std::vector<uint64_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> edits;
  for (const auto* list : groups)
    for (const auto& f : *list)
      if (app.rel(f.path) == rel)
        for (const auto& h : f.hits) {
          const uint64_t at = starts[h.line - 1];
          // Checks that the hit's range really holds the text it claims to replace, which catches
          // a column that is off before the edit hides it.
          EXPECT_EQ(text.substr(at + h.from, h.to - h.from), h.old_text);
          // A hit takes its own text if it has one, else the new name. Parts override both and are
          // joined with the name between them: the parts "" and "Policy" with the name Purchase
          // give PurchasePolicy.
          std::string with = h.new_text.value_or(name);
          if (!h.new_parts.empty()) {
            with = h.new_parts[0];
            for (size_t i = 1; i < h.new_parts.size(); ++i) with += name + h.new_parts[i];
          }
          edits.emplace_back(at + h.from, at + h.to, with);
        }
  // Applied from the end of the file backwards, so an edit that changes the length doesn't shift
  // the offsets of those still to come. Edits must not overlap, and two at the same start would
  // have no fixed order.
  std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  for (const auto& [from, to, with] : edits) text.replace(from, to - from, with);
  return text;
}

const std::string kHead = "<?php\nnamespace App\\Models;\nuse Illuminate\\Database\\Eloquent\\Model;\n";

// The shop of the usual case: a model without $table, with hasMany, belongsToMany to a class
// whose pivot is derived, and morphMany; the models around it relate to it.
std::map<std::string, std::string> shop() {
  return {
      {"app/Models/Order.php", kHead +
                                   "class Order extends Model\n{\n    use HasFactory;\n\n"
                                   "    public function lines() { return $this->hasMany(OrderLine::class); }\n"
                                   "    public function customer() { return $this->belongsTo(Customer::class); }\n"
                                   "    public function products() { return $this->belongsToMany(Product::class); }\n"
                                   "    public function comments() { return $this->morphMany(Comment::class, 'commentable'); }\n}\n"},
      {"app/Models/OrderLine.php", kHead + "class OrderLine extends Model\n{\n"
                                           "    public function order() { return $this->belongsTo(Order::class); }\n}\n"},
      {"app/Models/Product.php", kHead + "class Product extends Model\n{\n"
                                         "    public function orders() { return $this->belongsToMany(Order::class); }\n}\n"},
      {"app/Models/Customer.php", kHead + "class Customer extends Model\n{\n"
                                          "    public function orders() { return $this->hasMany(Order::class); }\n"
                                          "    public function lines() { return $this->hasManyThrough(OrderLine::class, Order::class); }\n}\n"},
  };
}

// A pin replaces a very short piece of text: the class's opening brace takes in the table, and a
// call's closing parenthesis takes in the further arguments. A null stands for an earlier argument
// that goes on deriving. In Customer, hasManyThrough gets null for the first key, which comes from
// Customer's own name, and 'order_id' for the second, which comes from Order's.
TEST(PhpRenameEloquent, AModelWithoutItsTableNamesWhatChangesAndTheEditsThatKeepIt) {
  App app(shop());
  const auto o = app.find("app/Models/Order.php", "Order");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(o.warnings, (std::vector<std::string>{"eloquentNames", "eloquentPivots", "eloquentMorph"}));
  // The outcome's optional is read in the next lines, so the test has to stop here if it is empty.
  ASSERT_TRUE(o.derived_table_and_key);
  EXPECT_EQ(o.derived_table_and_key->first, "orders");
  EXPECT_EQ(o.derived_table_and_key->second, "order_id");
  // Laravel names a pivot table after both models in snake case, singular and in alphabetical
  // order: order and product give order_product from whichever side the relation is declared.
  EXPECT_EQ(o.derived_pivots, std::vector<std::string>{"order_product"});
  // The full class name is what Laravel stores in morph columns. No pin answers for it in this
  // application, while the one in companions, which has an AppServiceProvider with a boot method,
  // gets a morph map entry.
  EXPECT_EQ(o.morph_type, "App\\Models\\Order");
  // belongsTo keys on the method's name, hasMany(Order::class) on the customer's: neither moves.
  EXPECT_EQ(pins(app, o), (std::vector<std::string>{
                              "app/Models/Order.php:5:table:{=>{\n    protected $table = 'orders';\n",
                              "app/Models/Order.php:8:key:)=>, 'order_id')",
                              "app/Models/Order.php:10:pivot:)=>, 'order_product', 'order_id')",
                              "app/Models/Customer.php:7:key:)=>, null, 'order_id')",
                              "app/Models/Product.php:6:pivot:)=>, 'order_product', null, 'order_id')",
                          }));

  // Pinning off: only the name changes. On: the model reads what it read before.
  EXPECT_EQ(edited(app, "app/Models/Order.php", {&o.files}, "Invoice"),
            kHead + "class Invoice extends Model\n{\n    use HasFactory;\n\n"
                    "    public function lines() { return $this->hasMany(OrderLine::class); }\n"
                    "    public function customer() { return $this->belongsTo(Customer::class); }\n"
                    "    public function products() { return $this->belongsToMany(Product::class); }\n"
                    "    public function comments() { return $this->morphMany(Comment::class, 'commentable'); }\n}\n");
  // The table's text ends with a line end and the one that followed the brace stays, which leaves
  // a blank line before the trait.
  EXPECT_EQ(edited(app, "app/Models/Order.php", {&o.files, &o.pins}, "Invoice"),
            kHead + "class Invoice extends Model\n{\n    protected $table = 'orders';\n\n    use HasFactory;\n\n"
                    "    public function lines() { return $this->hasMany(OrderLine::class, 'order_id'); }\n"
                    "    public function customer() { return $this->belongsTo(Customer::class); }\n"
                    "    public function products() { return $this->belongsToMany(Product::class, 'order_product', 'order_id'); }\n"
                    "    public function comments() { return $this->morphMany(Comment::class, 'commentable'); }\n}\n");
  // The class name and the closing parenthesis are edited on the same line, so this also checks
  // that both columns refer to the text before any edit.
  EXPECT_EQ(edited(app, "app/Models/Product.php", {&o.files, &o.pins}, "Invoice"),
            kHead + "class Product extends Model\n{\n"
                    "    public function orders() { return $this->belongsToMany(Invoice::class, 'order_product', null, 'order_id'); }\n}\n");
  // The key of this relation comes from the method name order, which the rename leaves alone, so
  // the class name is all that changes.
  EXPECT_EQ(edited(app, "app/Models/OrderLine.php", {&o.files, &o.pins}, "Invoice"),
            kHead + "class OrderLine extends Model\n{\n"
                    "    public function order() { return $this->belongsTo(Invoice::class); }\n}\n");
}

TEST(PhpRenameEloquent, WhatTheModelAlreadyNamesIsLeftAsItIs) {
  // Each row is an application of its own: Order with the given body, plus the files in more. The
  // warnings and pins must match in full and in order, so an empty list means that none may
  // appear.
  struct Row {
    const char* what;
    std::string order;  // the body of class Order
    std::map<std::string, std::string> more;
    std::vector<std::string> warnings;
    std::vector<std::string> pins;
  };
  // Names the pivot table and both of its keys, so Product's side of the relation has nothing left
  // to pin.
  const std::string product_named = kHead + "class Product extends Model\n{\n"
                                            "    public function orders() { return $this->belongsToMany(Order::class, 'sales', 'product_id', 'order_id'); }\n}\n";
  const std::vector<Row> rows = {
      {"table, keys and pivot written out", "    protected $table = 'orders';\n"
                                            "    public function lines() { return $this->hasMany(OrderLine::class, 'order_id'); }\n"
                                            "    public function products() { return $this->belongsToMany(Product::class, 'sales', 'order_id'); }\n",
       {{"app/Models/Product.php", product_named}}, {}, {}},
      {"a table of its own, a key still derived", "    protected $table = 'sales';\n"
                                                  "    public function lines() { return $this->hasMany(OrderLine::class); }\n",
       {}, {"eloquentKey"}, {"app/Models/Order.php:7:key:)=>, 'order_id')"}},
      {"a table of its own, the pivot and its key derived", "    protected $table = 'orders';\n"
                                                             "    public function products() { return $this->belongsToMany(Product::class); }\n",
       {}, {"eloquentKey", "eloquentPivots"}, {"app/Models/Order.php:7:pivot:)=>, 'order_product', 'order_id')"}},
      {"a null key is written over", "    protected $table = 'orders';\n"
                                     "    public function lines() { return $this->hasOne(OrderLine::class, null, 'id'); }\n",
       {}, {"eloquentKey"}, {"app/Models/Order.php:7:key:null=>'order_id'"}},
      {"its own primary key", "    protected $table = 'orders';\n    protected $primaryKey = 'code';\n"
                              "    public function lines() { return $this->hasMany(OrderLine::class); }\n",
       {}, {"eloquentKey"}, {"app/Models/Order.php:8:key:)=>, 'order_code')"}},
      {"its own foreign key method", "    protected $table = 'orders';\n"
                                     "    public function getForeignKey() { return 'ref'; }\n"
                                     "    public function lines() { return $this->hasMany(OrderLine::class); }\n",
       {}, {}, {}},
      {"named arguments are left to their writer", "    protected $table = 'orders';\n"
                                                   "    public function lines() { return $this->hasMany(related: OrderLine::class); }\n",
       {}, {}, {}},
      {"a morph map names the class", "    protected $table = 'orders';\n"
                                      "    public function comments() { return $this->morphMany(Comment::class, 'commentable'); }\n",
       {{"app/Providers/AppServiceProvider.php",
         "<?php\nnamespace App\\Providers;\nuse App\\Models\\Order;\nuse Illuminate\\Database\\Eloquent\\Relations\\Relation;\n"
         "class AppServiceProvider {\n  public function boot() { Relation::enforceMorphMap(['order' => Order::class]); }\n}\n"}},
       {}, {}},
      {"morphedByMany elsewhere stores the class", "    protected $table = 'orders';\n",
       {{"app/Models/Tag.php", kHead + "class Tag extends Model\n{\n"
                                       "    public function orders() { return $this->morphedByMany(Order::class, 'taggable'); }\n}\n"}},
       {"eloquentMorph"}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A copy, because the rows are const and Order's file has yet to be added.
    auto files = r.more;
    files["app/Models/Order.php"] = kHead + "class Order extends Model\n{\n" + r.order + "}\n";
    // A new directory for each row, removed at the end of the pass, so no file of one row is seen
    // by the next.
    App app(files);
    const auto o = app.find("app/Models/Order.php", "Order");
    ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
    EXPECT_EQ(o.warnings, r.warnings);
    // Every row sets $table, so the pair of table and key must be absent; a key that still derives
    // is reported by itself in derived_key.
    EXPECT_FALSE(o.derived_table_and_key);
    EXPECT_EQ(pins(app, o), r.pins);
    // In these rows a pin appears just where a key still derives, whether it is pinned alone or
    // together with a pivot table.
    EXPECT_EQ(o.derived_key.has_value(), !r.pins.empty());
  }
}

// With subclasses, a key written into User's relations would be wrong for Admin, which inherits
// those calls but derives admin_id. So the class gets methods that return the old values, and the
// calls stay as they are. The subclasses then need the same, or they would inherit them: once User
// says $table = 'users', Admin would read users instead of admins.
TEST(PhpRenameEloquent, ASubclassKeepsTheTableKeyAndPivotOfItsOwnName) {
  // Admin inherits User's relations; Guest names its own table and key; Root extends Admin.
  App app({
      {"app/Models/User.php", kHead + "class User extends Model\n{\n"
                                      "    public function orders() { return $this->hasMany(Order::class); }\n"
                                      "    public function roles() { return $this->belongsToMany(Role::class); }\n}\n"},
      {"app/Models/Admin.php", kHead + "class Admin extends User\n{\n}\n"},
      {"app/Models/Root.php", kHead + "class Root extends Admin\n{\n}\n"},
      {"app/Models/Guest.php", kHead + "class Guest extends User\n{\n    protected $table = 'visitors';\n"
                                       "    public function getForeignKey() { return 'visitor_id'; }\n}\n"},
      {"app/Models/Role.php", kHead + "class Role extends Model\n{\n"
                                      "    public function users() { return $this->belongsToMany(User::class); }\n}\n"},
  });
  // Guest already has a table and a foreign key method, so the one thing it could still inherit
  // wrongly is the pivot segment, and its pin holds nothing else. Root is pinned too, although it
  // extends User only through Admin.
  const auto o = app.find("app/Models/User.php", "User");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  EXPECT_EQ(o.warnings, (std::vector<std::string>{"eloquentNames", "eloquentPivots"}));
  // The key is put together from getKeyName() at run time, so it follows the primary key: user_id
  // when that is id. The string has no indent of its own, because the expected texts below put it
  // in front.
  const std::string own = "public function getForeignKey() { return 'user_' . $this->getKeyName(); }\n";
  EXPECT_EQ(pins(app, o), (std::vector<std::string>{
                              "app/Models/User.php:5:table:{=>{\n    protected $table = 'users';\n    " + own +
                                  "    public function joiningTableSegment() { return 'user'; }\n",
                              "app/Models/Admin.php:5:table:{=>{\n    protected $table = 'admins';\n"
                              "    public function getForeignKey() { return 'admin_' . $this->getKeyName(); }\n"
                              "    public function joiningTableSegment() { return 'admin'; }\n",
                              "app/Models/Guest.php:5:pivot:{=>{\n    public function joiningTableSegment() { return 'guest'; }\n",
                              "app/Models/Role.php:6:pivot:)=>, 'role_user', null, 'user_id')",
                              "app/Models/Root.php:5:table:{=>{\n    protected $table = 'roots';\n"
                              "    public function getForeignKey() { return 'root_' . $this->getKeyName(); }\n"
                              "    public function joiningTableSegment() { return 'root'; }\n",
                          }));
  // The model's relations keep deriving: each class answers with its own name's values.
  EXPECT_EQ(edited(app, "app/Models/User.php", {&o.files, &o.pins}, "Member"),
            kHead + "class Member extends Model\n{\n    protected $table = 'users';\n    " + own +
                    "    public function joiningTableSegment() { return 'user'; }\n\n"
                    "    public function orders() { return $this->hasMany(Order::class); }\n"
                    "    public function roles() { return $this->belongsToMany(Role::class); }\n}\n");
  // Two kinds of edit meet in this file: the parent's name after extends comes from the rename,
  // the body from the pins. The class was empty, so the blank line ends up just before the closing
  // brace.
  EXPECT_EQ(edited(app, "app/Models/Admin.php", {&o.files, &o.pins}, "Member"),
            kHead + "class Admin extends Member\n{\n    protected $table = 'admins';\n"
                    "    public function getForeignKey() { return 'admin_' . $this->getKeyName(); }\n"
                    "    public function joiningTableSegment() { return 'admin'; }\n\n}\n");
  // Root names Admin and not the renamed class, so the pins are the sole change here.
  EXPECT_EQ(edited(app, "app/Models/Root.php", {&o.files, &o.pins}, "Member"),
            kHead + "class Root extends Admin\n{\n    protected $table = 'roots';\n"
                    "    public function getForeignKey() { return 'root_' . $this->getKeyName(); }\n"
                    "    public function joiningTableSegment() { return 'root'; }\n\n}\n");
}

TEST(PhpRenameEloquent, TheDerivedTableFollowsLaravelsRules) {
  // A null key marks a pivot model, for which the table is expected without a key.
  struct Row {
    const char* cls;
    const char* parent;
    const char* table;
    const char* key;
  };
  // Snake case comes first, then the plural of the last word: SalesPerson becomes sales_person and
  // then sales_people, while the key keeps the singular. A pivot model's table stays singular. Its
  // parent is written as a full name with a leading backslash because kHead imports Model alone.
  const Row rows[] = {
      {"OrderLine", "Model", "order_lines", "order_line_id"},
      {"Category", "Model", "categories", "category_id"},
      {"SalesPerson", "Model", "sales_people", "sales_person_id"},
      {"HTMLPage", "Model", "h_t_m_l_pages", "h_t_m_l_page_id"},  // Str::snake splits every capital
      {"OrderProduct", "\\Illuminate\\Database\\Eloquent\\Relations\\Pivot", "order_product", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cls);
    App app(std::map<std::string, std::string>{
        {std::string("app/Models/") + r.cls + ".php", kHead + "class " + r.cls + " extends " + r.parent + "\n{\n}\n"}});
    const auto o = app.find(std::string("app/Models/") + r.cls + ".php", r.cls);
    if (r.key) {
      // These models have no relations, so neither pivot tables nor morph types are warned about.
      EXPECT_EQ(o.warnings, std::vector<std::string>{"eloquentNames"});
      ASSERT_TRUE(o.derived_table_and_key);
      EXPECT_EQ(o.derived_table_and_key->first, r.table);
      EXPECT_EQ(o.derived_table_and_key->second, r.key);
    } else {
      // A pivot model's table comes from its name, its key from its relation.
      EXPECT_EQ(o.warnings, std::vector<std::string>{"eloquentTable"});
      // A pivot model reports through derived_table, not through the pair used for other models.
      EXPECT_EQ(o.derived_table, r.table);
    }
    // The model's own file is the only one in the application, so one entry is expected; the
    // ASSERT guards the indexing on the next line.
    ASSERT_EQ(o.pins.size(), 1u);
    EXPECT_EQ(o.pins[0].hits[0].new_text, std::string("{\n    protected $table = '") + r.table + "';\n");
  }
  // A class that is no model, and a file with CRLF lines and tabs.
  App plain(std::map<std::string, std::string>{{"app/Models/Money.php", "<?php\nnamespace App\\Models;\nclass Money\n{\n}\n"},
             {"app/Models/Tab.php", kHead + "class Tab extends Model {\r\n\tuse HasFactory;\r\n}\r\n"}});
  // Money extends nothing, so Laravel derives nothing from its name and the rename is an ordinary
  // one.
  const auto money = plain.find("app/Models/Money.php", "Money");
  EXPECT_TRUE(money.warnings.empty());
  EXPECT_TRUE(money.pins.empty());
  // kHead ends its lines with a bare line feed, so this file mixes both kinds. The pin still has
  // to use CRLF and a tab, as the lines of the class itself do, and to find a brace that stands on
  // the line of the class name.
  const auto tab = plain.find("app/Models/Tab.php", "Tab");
  ASSERT_EQ(tab.pins.size(), 1u);
  EXPECT_EQ(tab.pins[0].hits[0].new_text, "{\r\n\tprotected $table = 'tabs';\r\n");
}

// What Laravel finds by the model's name beside Eloquent: the policy discovery guesses, the
// factory HasFactory looks for, and the stored morph type. Each is renamed along or pinned.
std::map<std::string, std::string> companions() {
  const std::string provider = "<?php\nnamespace App\\Providers;\n";
  // Here composer.json replaces the one App writes, adding the namespace of the factories. The
  // names follow Laravel's guesses: App\Models\Order leads to App\Policies\OrderPolicy and to
  // Database\Factories\OrderFactory. Rush extends Order but has its own table, so pinning Order's
  // table can't change what it reads. The $policies array holds just a comment, which must not
  // count as an entry for Order.
  return {
      {"composer.json", R"({"autoload":{"psr-4":{"App\\":"app/","Database\\Factories\\":"database/factories/"}}})"},
      {"app/Models/Order.php", kHead + "use Illuminate\\Database\\Eloquent\\Factories\\HasFactory;\n"
                                       "class Order extends Model\n{\n    use HasFactory;\n"
                                       "    public function notes() { return $this->morphMany(Note::class, 'notable'); }\n}\n"},
      {"app/Models/Rush.php", kHead + "class Rush extends Order\n{\n    protected $table = 'rushes';\n}\n"},
      {"app/Policies/OrderPolicy.php", "<?php\nnamespace App\\Policies;\nuse App\\Models\\Order;\n"
                                       "class OrderPolicy\n{\n    public function view($user, Order $order) { return true; }\n}\n"},
      {"database/factories/OrderFactory.php", "<?php\nnamespace Database\\Factories;\nuse Illuminate\\Database\\Eloquent\\Factories\\Factory;\n"
                                              "class OrderFactory extends Factory\n{\n    public function definition() { return []; }\n}\n"},
      {"app/Console/Seed.php", "<?php\nnamespace App\\Console;\nuse Database\\Factories\\OrderFactory;\n"
                               "class Seed\n{\n    public function run() { OrderFactory::new()->make(); }\n}\n"},
      {"app/Providers/AuthServiceProvider.php", provider + "class AuthServiceProvider extends ServiceProvider\n{\n"
                                                           "    protected $policies = [\n        // 'App\\Models\\Model' => 'App\\Policies\\ModelPolicy',\n    ];\n}\n"},
      {"app/Providers/AppServiceProvider.php", provider + "class AppServiceProvider extends ServiceProvider\n{\n"
                                                          "    public function boot()\n    {\n    }\n}\n"},
  };
}

// Applies one group alone. The main rename's edits are not part of it, so the expected texts below
// still say Order in places that rename would have changed.
std::string renamed(const App& app, const std::string& rel, const std::vector<RenameFileHits>& groups) {
  return edited(app, rel, {&groups}, "Purchase");
}

TEST(PhpRenameEloquent, APolicyAndAFactoryFoundByTheNameAreRenamedAlongOrPinned) {
  App app(companions());
  const auto o = app.find("app/Models/Order.php", "Order");
  ASSERT_EQ(o.kind, RenameOutcome::Kind::Found);
  // The policy comes first and the factory second; the references below rely on that order and on
  // there being two.
  ASSERT_EQ(o.companions.size(), 2u);
  const auto& policy = o.companions[0];
  const auto& factory = o.companions[1];
  EXPECT_EQ(policy.kind, "policy");
  EXPECT_EQ(policy.name, "App\\Policies\\OrderPolicy");
  EXPECT_EQ(factory.kind, "factory");
  EXPECT_EQ(factory.name, "Database\\Factories\\OrderFactory");

  // Along: the class, every place naming it, and its file take the new name with the suffix.
  ASSERT_TRUE(policy.file_rename);
  // The name here is the file's present one, not the one it will get.
  EXPECT_EQ(policy.file_rename->name, "OrderPolicy.php");
  // The import and the parameter type still say Order, since those places belong to the model's
  // own rename and not to the policy's.
  EXPECT_EQ(renamed(app, "app/Policies/OrderPolicy.php", policy.files),
            "<?php\nnamespace App\\Policies;\nuse App\\Models\\Order;\n"
            "class PurchasePolicy\n{\n    public function view($user, Order $order) { return true; }\n}\n");
  ASSERT_TRUE(factory.file_rename);
  EXPECT_EQ(factory.file_rename->name, "OrderFactory.php");
  // The factory's group reaches files other than its own: both the import and the call in Seed
  // change.
  EXPECT_EQ(renamed(app, "app/Console/Seed.php", factory.files),
            "<?php\nnamespace App\\Console;\nuse Database\\Factories\\PurchaseFactory;\n"
            "class Seed\n{\n    public function run() { PurchaseFactory::new()->make(); }\n}\n");

  // Pinned: a $policies entry Laravel reads before it guesses; the model names its factory
  // (its subclass still finds its own by name) and the factory names its model.
  EXPECT_EQ(renamed(app, "app/Providers/AuthServiceProvider.php", policy.pins),
            "<?php\nnamespace App\\Providers;\nclass AuthServiceProvider extends ServiceProvider\n{\n"
            "    protected $policies = [\n        \\App\\Models\\Purchase::class => \\App\\Policies\\OrderPolicy::class,\n"
            "        // 'App\\Models\\Model' => 'App\\Policies\\ModelPolicy',\n    ];\n}\n");
  // newFactory is inherited, so it answers for Order alone. Order gets OrderFactory; for Rush
  // static::class differs from self::class, the method returns null, and Laravel goes on to look
  // for a factory by Rush's name.
  EXPECT_EQ(renamed(app, "app/Models/Order.php", factory.pins),
            kHead + "use Illuminate\\Database\\Eloquent\\Factories\\HasFactory;\nclass Order extends Model\n{\n    use HasFactory;\n"
                    "    public function notes() { return $this->morphMany(Note::class, 'notable'); }\n\n"
                    "    protected static function newFactory() { return static::class === self::class ? "
                    "\\Database\\Factories\\OrderFactory::new() : null; }\n}\n");
  // A factory without $model works out its model from its own name, and OrderFactory would lead to
  // a class Order that is gone. The pin therefore names Purchase, the model's new name.
  EXPECT_EQ(renamed(app, "database/factories/OrderFactory.php", factory.pins),
            "<?php\nnamespace Database\\Factories;\nuse Illuminate\\Database\\Eloquent\\Factories\\Factory;\n"
            "class OrderFactory extends Factory\n{\n    protected $model = \\App\\Models\\Purchase::class;\n\n"
            "    public function definition() { return []; }\n}\n");

  // Stored morph types are offered a morph map entry among the names kept.
  EXPECT_EQ(o.warnings, (std::vector<std::string>{"eloquentNames", "eloquentMorphMap"}));
  // The key is the type already stored in the database and the value is the renamed class, so old
  // rows still find their model and new rows get the same type. The backslashes are doubled once
  // more in the PHP text, where each pair in single quotes stands for one.
  EXPECT_EQ(renamed(app, "app/Providers/AppServiceProvider.php", o.pins),
            "<?php\nnamespace App\\Providers;\nclass AppServiceProvider extends ServiceProvider\n{\n    public function boot()\n    {\n"
            "        \\Illuminate\\Database\\Eloquent\\Relations\\Relation::morphMap(['App\\\\Models\\\\Order' => "
            "\\App\\Models\\Purchase::class]);\n    }\n}\n");
}

// Each row changes the companions application in one place and lists the kinds that are left. A
// companion is something Laravel finds by guessing from the model's name, so a policy the
// application maps or registers drops out, and so does a factory that the model names itself or
// has no trait to look for.
TEST(PhpRenameEloquent, WhatTheApplicationNamesItselfIsNoCompanion) {
  struct Row {
    const char* name;
    // Laid over the common files by path: an existing path is replaced as a whole, a new one is
    // added.
    std::map<std::string, std::string> changes;
    std::vector<std::string> kinds;
  };
  const std::string provider = "<?php\nnamespace App\\Providers;\nuse App\\Models\\Order;\nuse App\\Policies\\OrderPolicy;\n";
  // In the last row OrderPolicy exists both in App\Models\Policies and in App\Policies, so it
  // tests which of the two is taken.
  const Row rows[] = {
      {"mapped in $policies", {{"app/Providers/AuthServiceProvider.php", provider + "class AuthServiceProvider\n{\n"
                                                                                    "    protected $policies = [Order::class => OrderPolicy::class];\n}\n"}},
       {"factory"}},
      {"registered by Gate::policy", {{"app/Providers/AuthServiceProvider.php", provider + "class AuthServiceProvider\n{\n"
                                                                                          "    public function boot() { Gate::policy(Order::class, OrderPolicy::class); }\n}\n"}},
       {"factory"}},
      {"a model naming its factory", {{"app/Models/Order.php", kHead + "use Illuminate\\Database\\Eloquent\\Factories\\HasFactory;\n"
                                                                        "class Order extends Model\n{\n    use HasFactory;\n"
                                                                        "    protected static function newFactory() { return null; }\n}\n"}},
       {"policy"}},
      {"no HasFactory", {{"app/Models/Order.php", kHead + "class Order extends Model\n{\n}\n"}}, {"policy"}},
      // The deepest namespace is guessed first.
      {"a policy beside the models", {{"app/Models/Policies/OrderPolicy.php", "<?php\nnamespace App\\Models\\Policies;\nclass OrderPolicy\n{\n}\n"}},
       {"policy", "factory"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts again from the full set, so a change made for one row doesn't carry over
    // into the next.
    auto files = companions();
    for (const auto& [k, v] : r.changes) files[k] = v;
    App app(files);
    const auto o = app.find("app/Models/Order.php", "Order");
    std::vector<std::string> kinds;
    for (const auto& c : o.companions) kinds.emplace_back(c.kind);
    EXPECT_EQ(kinds, r.kinds);
    // The kinds of this row are the same as for the unchanged application, so they can't show
    // which policy was found; its full name can.
    if (std::string(r.name) == "a policy beside the models") {
      EXPECT_EQ(o.companions[0].name, "App\\Models\\Policies\\OrderPolicy");
    }
  }
}

}  // namespace
}  // namespace core::php
