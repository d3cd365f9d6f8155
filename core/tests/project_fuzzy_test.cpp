// The quick-open query: atom syntax, smart case, accents, scores and positions, ranking order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/project/fuzzy.h"

namespace core::project {
namespace {

using Kind = QueryAtom::Kind;

TEST(FuzzyQuery, AtomSyntax) {
  struct Case {
    const char* query;
    Kind kind;
    bool negative, case_sensitive;
    std::u32string text;
  } cases[] = {
      {"abc", Kind::Fuzzy, false, false, U"abc"},
      {"^abc", Kind::Prefix, false, false, U"abc"},
      {"'abc", Kind::Substring, false, false, U"abc"},
      {"abc$", Kind::Suffix, false, false, U"abc"},
      {"^abc$", Kind::Exact, false, false, U"abc"},
      {"'abc$", Kind::Exact, false, false, U"abc"},
      {"!abc", Kind::Substring, true, false, U"abc"},
      {"!^abc", Kind::Prefix, true, false, U"abc"},
      {"!abc$", Kind::Suffix, true, false, U"abc"},
      {"\\!abc", Kind::Fuzzy, false, false, U"!abc"},
      {"\\^abc", Kind::Fuzzy, false, false, U"^abc"},
      {"\\'abc", Kind::Fuzzy, false, false, U"'abc"},
      {"abc\\$", Kind::Fuzzy, false, false, U"abc$"},
      {"Abc", Kind::Fuzzy, false, true, U"Abc"},
      {"a\\ b", Kind::Fuzzy, false, false, U"a b"},
      {"a\tb", Kind::Fuzzy, false, false, U"a\tb"},
  };
  for (const auto& c : cases) {
    const auto atoms = parse_query(c.query);
    ASSERT_EQ(atoms.size(), 1u) << c.query;
    EXPECT_EQ(atoms[0].kind, c.kind) << c.query;
    EXPECT_EQ(atoms[0].negative, c.negative) << c.query;
    EXPECT_EQ(atoms[0].case_sensitive, c.case_sensitive) << c.query;
    EXPECT_EQ(atoms[0].text, c.text) << c.query;
  }
  EXPECT_TRUE(parse_query("   ").empty());
  EXPECT_TRUE(parse_query("").empty());
  EXPECT_EQ(parse_query("main rs").size(), 2u);
  EXPECT_FALSE(parse_query("caf\xC3\xA9")[0].normalize);
  EXPECT_TRUE(parse_query("cafe")[0].normalize);
}

std::vector<FileHit> rank(const std::vector<std::string>& index, std::string_view query, std::size_t limit) {
  return fuzzy_rank_files(index, query, limit);
}

std::vector<std::string> paths(const std::vector<FileHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST(FuzzyRank, FiltersAndOrders) {
  const std::vector<std::string> index = {"/home/p/README.md", "/home/p/a.php", "/home/p/src/main.rs",
                                          "/home/p/src/test_main.rs", "/home/p/test/x.txt", "/p/B.txt", "/p/a.txt"};
  EXPECT_EQ(paths(fuzzy_rank_files(index, "^/home", 10)).size(), 5u);
  EXPECT_TRUE(fuzzy_rank_files(index, "Readme", 10).empty());
  EXPECT_EQ(paths(fuzzy_rank_files(index, "readme", 10)), (std::vector<std::string>{"/home/p/README.md"}));
  EXPECT_EQ(paths(fuzzy_rank_files(index, ".php$", 10)), (std::vector<std::string>{"/home/p/a.php"}));
  // Equal scores keep the index order.
  EXPECT_EQ(paths(rank({"/p/B.txt", "/p/a.txt"}, "txt", 10)),
            (std::vector<std::string>{"/p/B.txt", "/p/a.txt"}));
  const auto neg = fuzzy_rank_files(index, "!test", 10);
  EXPECT_EQ(paths(neg), (std::vector<std::string>{"/home/p/README.md", "/home/p/a.php", "/home/p/src/main.rs",
                                                 "/p/B.txt", "/p/a.txt"}));
  for (const auto& h : neg) {
    EXPECT_EQ(h.score, 0u);
    EXPECT_TRUE(h.indices.empty());
  }
  const auto empty = fuzzy_rank_files(index, "  ", 3);
  EXPECT_EQ(paths(empty), (std::vector<std::string>{index[0], index[1], index[2]}));
  EXPECT_TRUE(fuzzy_rank_files(index, "main", 0).empty());
  // A boundary match ranks above a scattered one.
  const auto main = fuzzy_rank_files(index, "main", 10);
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0].path, "/home/p/src/main.rs");
  EXPECT_GT(main[0].score, main[1].score);
}

TEST(FuzzyRank, PositionsOfEveryAtomMerged) {
  const auto hits = rank({"/p/src/main.rs"}, "main rs", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].indices, (std::vector<std::uint32_t>{7, 8, 9, 10, 12, 13}));
  // The score is the sum of the atoms' scores.
  const auto a = rank({"/p/src/main.rs"}, "main", 5)[0].score;
  const auto b = rank({"/p/src/main.rs"}, "rs", 5)[0].score;
  EXPECT_EQ(hits[0].score, a + b);
  // Overlapping atoms report each position once.
  EXPECT_EQ(rank({"/p/ab"}, "ab b", 5)[0].indices, (std::vector<std::uint32_t>{3, 4}));
}

TEST(FuzzyRank, GraphemesAndAccents) {
  const auto hits = rank({"/p/\xC3\xA9/x.txt"}, "x", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].indices, (std::vector<std::uint32_t>{5}));
  // A decomposed letter is one character too.
  EXPECT_EQ(rank({"/e\xCC\x81/x"}, "x", 5)[0].indices, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(rank({"/p/caf\xC3\xA9.txt"}, "cafe", 5).size(), 1u);
  EXPECT_EQ(rank({"/p/CAF\xC3\x89.txt"}, "cafe", 5).size(), 1u);
  EXPECT_TRUE(rank({"/p/cafe.txt"}, "caf\xC3\xA9", 5).empty());
  EXPECT_EQ(rank({"/p/caf\xC3\xA9.txt"}, "caf\xC3\xA9", 5).size(), 1u);
}

TEST(FuzzyRank, LongPathsUseTheGreedyMatcherAndStillMatch) {
  std::string path = "/";
  for (int i = 0; i < 3000; ++i) path += static_cast<char>('a' + i % 26);
  path += "/target.txt";
  const auto hits = rank({path}, "abctarget", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].indices.size(), 9u);
  EXPECT_GT(hits[0].score, 0u);
}

TEST(FuzzyRank, ParallelScoringGivesTheSameAnswer) {
  std::vector<std::string> index;
  for (int i = 0; i < 40000; ++i) index.push_back("/p/d" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".rs");
  std::sort(index.begin(), index.end());
  const auto all = fuzzy_rank_files(index, "d9file1", 60);
  ASSERT_EQ(all.size(), 60u);
  // The same ranking from the first half alone, restricted to those paths, agrees in order.
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_GE(all[i - 1].score, all[i].score);
    if (all[i - 1].score == all[i].score) {
      EXPECT_LT(all[i - 1].path, all[i].path);
    }
  }
  std::vector<std::string> small(index.begin(), index.begin() + 19999);
  const auto part = fuzzy_rank_files(small, "d9file1", 60);
  for (size_t i = 1; i < part.size(); ++i) ASSERT_GE(part[i - 1].score, part[i].score);
  // Exactly the ranking of every path scored one by one (score, then index order), however
  // the threads shared the slices.
  for (const char* q : {"d9file1", "file", "p/d1 !7", "rs$"}) {
    const auto atoms = parse_query(q);
    std::vector<std::pair<std::uint32_t, size_t>> scored;
    for (size_t i = 0; i < index.size(); ++i)
      if (auto s = score_path(index[i], atoms)) scored.emplace_back(*s, i);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    scored.resize(std::min<size_t>(scored.size(), 60));
    const auto got = fuzzy_rank_files(index, q, 60);
    ASSERT_EQ(got.size(), scored.size()) << q;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, index[scored[i].second]) << q << " #" << i;
      EXPECT_EQ(got[i].score, scored[i].first) << q << " #" << i;
    }
  }
}


// The ranking skips paths by the characters they hold before scoring them: every path that
// scores by itself is still found, for ASCII and other paths, either case, and every kind
// of atom.
TEST(FuzzyRank, SkippingByCharactersLosesNoMatch) {
  const std::vector<std::string> index = {
      "/usr/include/stdio.h", "/usr/include/STDIO.H", "/usr/share/doc/caf\xC3\xA9/README", "/usr/lib/x_y-z.so.1",
      "/src/Main.rs",         "/src/main_test.rs",    "/Cafe/menu.txt",                        "/usr/bin/ls",
      "/a/b/c",               "/d\xC3\xA9j\xC3\xA0/vu.md", "/usr/lib/python3/json/__init__.py", "/x/QZ.q"};
  const char* queries[] = {"stdio", "STDIO", "cafe", "caf\xC3\xA9", "x_y-z", "main !test", "'json", "^/usr",
                           ".h$",   "usrbinls", "deja", "qz", "Qz", "zz", "/ c", "!usr", "py json"};
  for (const char* q : queries) {
    const auto atoms = parse_query(q);
    std::vector<std::string> want;
    for (const auto& p : index)
      if (score_path(p, atoms)) want.push_back(p);
    std::vector<std::string> got;
    for (const auto& hit : fuzzy_rank_files(index, q, 100)) got.push_back(hit.path);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << q;
  }
  // The index read from a text of lines (empty lines between, no final line break) holds the
  // same paths and ranks them the same.
  std::string text = "\n";
  for (const auto& p : index) text += p + "\n\n";
  text.pop_back();
  text.pop_back();
  const PathList lines = PathList::from_lines(text);
  ASSERT_EQ(lines.size(), index.size());
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(lines[i], index[i]);
    EXPECT_EQ(lines.chars(i), PathList(index).chars(i));
  }
  for (const char* q : queries) EXPECT_EQ(fuzzy_rank_files(lines, q, 100), fuzzy_rank_files(index, q, 100)) << q;
}

// ASCII paths are aligned through the places of the query's characters, other paths
// character by character: a path and the same path with a trailing arrow (no letter, so it
// changes no bonus and matches nothing) score alike, with the same positions.
TEST(FuzzyRank, AsciiPathsScoreAsTheCharacterByCharacterAlignment) {
  std::mt19937 rng(11);
  const std::string alphabet = "abcAB/_.-1 xyz";
  int matched = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string path, query;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 40); i < n; ++i) path += alphabet[rng() % alphabet.size()];
    for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) {
      const char c = alphabet[rng() % alphabet.size()];
      if (c != ' ') query += c;
    }
    const auto atoms = parse_query(query);
    std::vector<std::uint32_t> a, b;
    const auto plain = score_path(path, atoms, &a);
    const auto other = score_path(path + "\xE2\x86\x92", atoms, &b);
    ASSERT_EQ(plain, other) << path << " / " << query;
    ASSERT_EQ(a, b) << path << " / " << query;
    matched += plain.has_value();
  }
  EXPECT_GT(matched, 400);
}

}  // namespace
}  // namespace core::project

namespace core::project {
namespace {

// A list long enough to be read in parts on several threads holds the same paths, in order,
// as one read path by path: empty lines (runs of them at the cuts too), a last line without a
// break, non-ASCII paths.
TEST(FuzzyIndex, LongListReadInPartsKeepsEveryPathInOrder) {
  std::vector<std::string> want;
  std::string text;
  for (int i = 0; text.size() < (13u << 20); ++i) {
    std::string p = "/srv/tree/" + std::to_string(i % 977) + "/dir-" + std::to_string(i);
    if (i % 101 == 0) p += "/caf\xC3\xA9";
    p += i % 3 ? "/main.rs" : "/README.md";
    want.push_back(p);
    text += p;
    text += i % 17 == 0 ? "\n\n\n" : "\n";
  }
  text += "/last/line";
  want.push_back("/last/line");
  const PathList lines = PathList::from_lines(text);
  const PathList one(want);
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(lines[i], want[i]) << i;
    ASSERT_EQ(lines.ascii(i), one.ascii(i)) << i;
    ASSERT_EQ(lines.chars(i), one.chars(i)) << i;
  }
  EXPECT_EQ(fuzzy_rank_files(lines, "977 caf", 20), fuzzy_rank_files(one, "977 caf", 20));
}

}  // namespace
}  // namespace core::project
