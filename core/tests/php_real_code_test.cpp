// The PHP lexer over the real code of the packages under /usr/share/php, held against PHP's
// own token_get_all (run once through php-cli for all files), the model built over each with
// its class declarations counted as PHP's tokens count them, and the Blade templates there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/php/lexer.h"
#include "core/php/model.h"
#include "base/tests/test_util.h"

namespace core::php {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;

// The tests read installed PHP sources and hold the lexer's tokens to three references: PHP's own
// tokenizer, the rule that tokens cover the text without gaps, and a plain text search for Blade
// variables. files_under gathers the paths, php_views runs one PHP process over them and returns
// its answers by path, and expect_cover checks each token list. The PHP ranges and ours are both
// byte offsets into the same file, so they compare without conversion. A test is skipped when the
// sources it needs are absent.
const fs::path kPhpRoot = "/usr/share/php";

std::vector<fs::path> files_under(const fs::path& root, bool blade) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overloads keep a missing root from throwing: ec is set, the loop never runs and
  // the list is empty. An error while advancing ends the walk with the files found so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().string();
    if (!name.ends_with(".php")) continue;
    if (is_blade_path(name) == blade) out.push_back(it->path());
  }
  // Directory order is unspecified, so sorting is what makes the files picked by index further
  // down repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Each token must start where the last one ended and hold at least one byte, and the last must end
// at the text's end. Empty text with no tokens passes, as 0 equals 0. A failed ASSERT returns from
// this helper, not from the test that called it.
void expect_cover(std::string_view text, const std::vector<PhpToken>& tokens, const std::string& what) {
  uint64_t at = 0;
  for (const auto& t : tokens) {
    ASSERT_EQ(t.start, at) << what;
    ASSERT_LT(t.start, t.end) << what;
    at = t.end;
  }
  ASSERT_EQ(at, text.size()) << what;
}

// What PHP's tokens say of one file: ranges by letter (V variable, C comment, D doc comment,
// S quoted string, N number) and where __halt_compiler stops the code.
struct PhpView {
  // Half-open byte ranges in file order, the end being one past the last byte.
  std::map<char, std::vector<std::pair<uint64_t, uint64_t>>> ranges;
  // The maximum stands for a file without the halt token, so that every token starts below it.
  uint64_t halt = UINT64_MAX;
  uint64_t classes = 0;
};

// Writes one line per fact: F path, K class count, H halt offset, or a letter with start and end.
// The first pass drops whitespace and comments so that a token's neighbours can be judged: "new
// class" counts, "Foo::class" does not, and a named class needs a name after it. The second pass
// adds up byte lengths to get offsets. Strings with a b prefix get no line.
constexpr const char* kTokenScript = R"php(<?php
$files = explode("\n", trim(stream_get_contents(STDIN)));
foreach ($files as $f) {
  $src = file_get_contents($f);
  echo "F $f\n";
  $off = 0;
  $sig = [];
  foreach (token_get_all($src) as $t) {
    if (is_array($t) && $t[0] === T_HALT_COMPILER) break;
    if (is_array($t) && in_array($t[0], [T_WHITESPACE, T_COMMENT, T_DOC_COMMENT, T_OPEN_TAG, T_INLINE_HTML], true)) continue;
    $sig[] = is_array($t) ? $t[0] : $t;
  }
  $classes = 0;
  foreach ($sig as $k => $id) {
    $prev = $sig[$k - 1] ?? null;
    $next = $sig[$k + 1] ?? null;
    if ($id === T_CLASS) {
      if ($prev === T_NEW) $classes++;
      elseif ($prev !== T_DOUBLE_COLON && $next === T_STRING) $classes++;
    } elseif (($id === T_INTERFACE || $id === T_TRAIT || $id === T_ENUM) && $next === T_STRING) {
      $classes++;
    }
  }
  echo "K $classes\n";
  foreach (token_get_all($src) as $t) {
    if (is_array($t)) { $id = $t[0]; $text = $t[1]; } else { $id = 0; $text = $t; }
    $len = strlen($text);
    if ($id === T_HALT_COMPILER) { echo "H $off\n"; break; }
    $k = '';
    if ($id === T_VARIABLE) $k = 'V';
    elseif ($id === T_COMMENT) $k = 'C';
    elseif ($id === T_DOC_COMMENT) $k = 'D';
    elseif ($id === T_CONSTANT_ENCAPSED_STRING && $text[0] !== 'b' && $text[0] !== 'B') $k = 'S';
    elseif ($id === T_LNUMBER || $id === T_DNUMBER) $k = 'N';
    if ($k !== '') echo $k, ' ', $off, ' ', $off + $len, "\n";
    $off += $len;
  }
}
)php";

// Runs PHP over the files; short open tags on, as the lexer reads them.
std::map<std::string, PhpView> php_views(const std::vector<fs::path>& files) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-php-real-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before PHP starts.
  std::ofstream(dir / "tokens.php") << kTokenScript;
  {
    // The inner scope closes the list before the command below reads it.
    std::ofstream list(dir / "files.txt");
    for (const auto& f : files) list << f.string() << "\n";
  }
  const std::string cmd = "php -d short_open_tag=1 -d memory_limit=1G '" + (dir / "tokens.php").string() + "' < '" +
                          (dir / "files.txt").string() + "'";
  std::map<std::string, PhpView> out;
  // If the process can't be started the map stays empty, and the caller's check on its size fails.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[8192];
  PhpView* cur = nullptr;
  while (std::fgets(line, sizeof line, p)) {
    std::string_view l(line);
    if (l.ends_with('\n')) l.remove_suffix(1);
    // Shorter lines are dropped so that reading from the third character on stays inside the line.
    if (l.size() < 2) continue;
    if (l[0] == 'F') {
      // Later insertions into a std::map leave its elements in place, so this pointer stays valid
      // while other files are added.
      cur = &out[std::string(l.substr(2))];
      continue;
    }
    // Output ahead of the first F line belongs to no file.
    if (!cur) continue;
    unsigned long long a = 0, b = 0;
    if (l[0] == 'K') {
      std::sscanf(line + 2, "%llu", &a);
      cur->classes = a;
    } else if (l[0] == 'H') {
      std::sscanf(line + 2, "%llu", &a);
      cur->halt = a;
    } else if (std::sscanf(line + 2, "%llu %llu", &a, &b) == 2) {
      cur->ranges[l[0]].push_back({a, b});
    }
  }
  ::pclose(p);
  fs::remove_all(dir);
  return out;
}

// Kinds that are not compared give 0, which the caller's condition drops.
char letter_of(PhpTokenKind k) {
  switch (k) {
    case PhpTokenKind::Variable: return 'V';
    case PhpTokenKind::Comment: return 'C';
    case PhpTokenKind::DocComment: return 'D';
    case PhpTokenKind::String: return 'S';
    case PhpTokenKind::Number: return 'N';
    default: return 0;
  }
}

TEST(PhpRealCode, TokensAgreeWithPhpOverEveryFile) {
  if (!fs::exists(kPhpRoot) || std::system("php -v > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "php-cli and the packages of scripts/deps.sh are not installed";
  const auto files = files_under(kPhpRoot, false);
  ASSERT_GT(files.size(), 1000u);
  const auto views = php_views(files);
  // If PHP stops before it reaches the last file, the sizes differ here, before views.at could
  // throw for a missing path.
  ASSERT_EQ(views.size(), files.size());
  size_t compared = 0, classes = 0;
  std::map<char, size_t> counts;
  // Read and prepared once, then shared read-only by the models of all files.
  const auto laravel = prepare_conventions(read_convention_profile(kLaravelProfile)->conventions);
  const auto conventions = std::make_shared<const Conventions>(*laravel);
  for (const auto& f : files) {
    const std::string text = read_file(f);
    const auto tokens = tokenize_php_text(text);
    expect_cover(text, tokens, f.string());
    const PhpView& php = views.at(f.string());
    // Tokens from the halt offset on are left out, because the script stops there too. With the
    // halt at 120, a token starting at 118 is kept and one at 120 is not.
    std::map<char, std::vector<std::pair<uint64_t, uint64_t>>> ours;
    for (const auto& t : tokens)
      if (char k = letter_of(t.kind); k && t.start < php.halt) ours[k].push_back({t.start, t.end});
    // Variables and comments must match as whole lists, so a range too many fails as well as one
    // missing.
    for (char k : {'V', 'C', 'D'}) {
      // One branch is a temporary, so the conditional yields a copy, and the reference keeps that
      // copy alive for the loop body.
      const auto& want = php.ranges.count(k) ? php.ranges.at(k) : std::vector<std::pair<uint64_t, uint64_t>>{};
      EXPECT_EQ(ours[k], want) << f << " kind " << k;
      counts[k] += want.size();
    }
    // Strings and numbers are checked one way: PHP's ranges must be among ours, but ours may hold
    // more, such as the b-prefixed strings the script leaves out.
    for (char k : {'S', 'N'}) {
      if (!php.ranges.count(k)) continue;
      const std::set<std::pair<uint64_t, uint64_t>> mine(ours[k].begin(), ours[k].end());
      for (const auto& r : php.ranges.at(k)) {
        EXPECT_TRUE(mine.count(r)) << f << " kind " << k << " at " << r.first << ": " << text.substr(r.first, r.second - r.first);
        ++counts[k];
      }
    }
    // The model builds, and declares the classes PHP's tokens declare.
    const auto model = model_php_source(f.string(), text, conventions);
    EXPECT_EQ(model.classes.size(), php.classes) << f;
    classes += php.classes;
    ++compared;
  }
  EXPECT_GT(classes, 3000u);
  EXPECT_EQ(compared, files.size());
  // The packages hold plenty of each kind (so the comparison compared something).
  for (char k : {'V', 'C', 'D', 'S', 'N'}) EXPECT_GT(counts[k], 1000u) << k;
}

// Prefixes and flipped bytes of real files: every token list still covers the text, and the
// model builds over it.
TEST(PhpRealCode, PrefixesAndByteFlipsCoverTheText) {
  if (!fs::exists(kPhpRoot)) GTEST_SKIP() << "the packages of scripts/deps.sh are not installed";
  auto files = files_under(kPhpRoot, false);
  auto blades = files_under(kPhpRoot, true);
  ASSERT_FALSE(files.empty());
  std::vector<fs::path> picked;
  // Takes up to three files spread over the sorted list: with 1200 files the step is 401 and the
  // indexes are 0, 401 and 802. The added 1 keeps the step above zero for short lists.
  for (size_t k = 0; k < files.size() && picked.size() < 3; k += files.size() / 3 + 1) picked.push_back(files[k]);
  if (!blades.empty()) picked.push_back(blades.front());
  // A fixed seed gives the same flips on each run, so a failure can be repeated.
  std::mt19937 rng(44);
  const auto laravel = prepare_conventions(read_convention_profile(kLaravelProfile)->conventions);
  const auto conventions = std::make_shared<const Conventions>(*laravel);
  for (const auto& f : picked) {
    std::string text = read_file(f);
    // Each prefix is lexed from its start, so the work grows with the square of the length; 1500
    // bytes already make 1501 prefixes.
    if (text.size() > 1500) text.resize(1500);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string_view prefix(text.data(), n);
      expect_cover(prefix, tokenize_php_text(prefix), f.string());
      expect_cover(prefix, tokenize_blade_text(prefix), f.string());
      // The results are dropped: what is tested is that building a model over broken text returns
      // at all.
      model_php_source("a.php", prefix, conventions);
      model_php_source("a.blade.php", prefix, conventions);
    }
    for (int round = 0; round < 100; ++round) {
      std::string flipped = text;
      // Up to eight bytes change, as a position may be drawn twice. The new value can be any byte,
      // including zero and bytes that are not valid UTF-8.
      for (int k = 0; k < 8 && !flipped.empty(); ++k) flipped[rng() % flipped.size()] = static_cast<char>(rng() % 256);
      expect_cover(flipped, tokenize_php_text(flipped), f.string());
      expect_cover(flipped, tokenize_blade_text(flipped), f.string());
      model_php_source("a.php", flipped, conventions);
      model_php_source("a.blade.php", flipped, conventions);
    }
  }
}

// The Blade templates of the pagination and mail packages: an exact cover, and every
// variable of an echo or a directive's arguments found, none in the HTML around them.
TEST(PhpRealCode, BladeTemplatesFindTheirVariables) {
  // Only those two packages: what other packages the machine holds changes nothing here.
  auto blades = files_under(kPhpRoot / "Illuminate" / "Pagination", true);
  const auto mail = files_under(kPhpRoot / "Illuminate" / "Mail", true);
  blades.insert(blades.end(), mail.begin(), mail.end());
  if (blades.empty()) GTEST_SKIP() << "the Illuminate packages of scripts/deps.sh are not installed";
  // The count is tied to the installed packages and has to change when they add or drop a
  // template.
  EXPECT_EQ(blades.size(), 23u);
  size_t found = 0;
  for (const auto& f : blades) {
    const std::string text = read_file(f);
    const auto tokens = tokenize_blade_text(text);
    expect_cover(text, tokens, f.string());
    std::set<uint64_t> variables;
    for (const auto& t : tokens)
      if (t.kind == PhpTokenKind::Variable) variables.insert(t.start);
    // Independently: the "$name"s between "{{" and "}}" (or "{!!" and "!!}"), and inside
    // "@word (" ... ")" on one line, are all variables; every variable lies in such a place.
    std::set<uint64_t> expected;
    // The bound k + 1 < to keeps the look at the next character inside the range. A dollar before
    // a digit or a space is not taken for a variable.
    const auto add_dollars = [&](size_t from, size_t to) {
      for (size_t k = from; k + 1 < to; ++k)
        if (text[k] == '$' && (std::isalpha(static_cast<unsigned char>(text[k + 1])) || text[k + 1] == '_')) expected.insert(k);
    };
    for (const auto& [open, shut] : {std::pair{"{{", "}}"}, std::pair{"{!!", "!!}"}}) {
      for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 2)) {
        const size_t close = text.find(shut, at + 2);
        if (close == std::string::npos) break;
        add_dollars(at + 2, close);
        // The search goes on from the closing marks, so text inside an echo is not read as a new
        // opening.
        at = close;
      }
    }
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
      size_t k = at + 1;
      while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]))) ++k;
      if (k == at + 1) continue;
      while (k < text.size() && text[k] == ' ') ++k;
      if (k >= text.size() || text[k] != '(') continue;
      const size_t eol = text.find('\n', k);
      // The last parenthesis on the line is taken because arguments can nest: in "@if (count($a) >
      // $b)" the first one would cut off $b. Searching backwards can run onto an earlier line,
      // which the check against k rules out.
      const size_t close = text.rfind(')', eol == std::string::npos ? std::string::npos : eol);
      if (close != std::string::npos && close > k) add_dollars(k, close);
    }
    EXPECT_EQ(variables, expected) << f;
    // The comparison above already fails on a difference; these loops add the text around it, from
    // up to 30 bytes before the variable.
    for (uint64_t v : variables)
      if (!expected.count(v)) ADD_FAILURE() << f << ": ours only " << text.substr(v > 30 ? v - 30 : 0, 45);
    for (uint64_t v : expected)
      if (!variables.count(v)) ADD_FAILURE() << f << ": reference only " << text.substr(v > 30 ? v - 30 : 0, 45);
    found += variables.size();
  }
  EXPECT_GT(found, 50u);
}

}  // namespace
}  // namespace core::php
