// The table names Eloquent derives from model class names, checked against what Laravel 8's
// Str::snake(Str::pluralStudly()) answers for the same names (irregular, uninflected and
// regular words, several words, capitals in a row).
#include <gtest/gtest.h>

#include "core/php/eloquent_names.h"

namespace core::php {
namespace {

// The plural is formed first and the underscores come second: OrderLine becomes OrderLines, then
// order_lines. Only the last word is inflected, as sales_people shows.
TEST(PhpRenameEloquentNames, TablesAreTheOnesLaravelDerives) {
  // Each capital after the start opens a new word, so HTMLPage gives h_t_m_l_pages. The plural of
  // an all-capital name takes a capital S: URL becomes URLS and then u_r_l_s, where URLs would
  // have given u_r_ls. A name already plural, such as Products, stays as it is. A digit opens no
  // word, but the capital after it does.
  const std::pair<const char*, const char*> rows[] = {
      {"Address", "addresses"}, {"Status", "statuses"}, {"Box", "boxes"}, {"Quiz", "quizzes"}, {"Leaf", "leaves"},
      {"Life", "lives"}, {"Knife", "knives"}, {"Hero", "heroes"}, {"Photo", "photos"}, {"Analysis", "analyses"},
      {"Company", "companies"}, {"Day", "days"}, {"Bus", "buses"}, {"Child", "children"}, {"Person", "people"},
      {"Sheep", "sheep"}, {"Equipment", "equipment"}, {"Criterion", "criteria"}, {"Medium", "media"}, {"Index", "indices"},
      {"Matrix", "matrices"}, {"Vertex", "vertices"}, {"Alias", "aliases"}, {"Tax", "taxes"}, {"Wish", "wishes"},
      {"Church", "churches"}, {"Potato", "potatoes"}, {"Echo", "echoes"}, {"Cactus", "cacti"}, {"Thesis", "theses"},
      {"Crisis", "crises"}, {"Ox", "oxen"}, {"Goose", "geese"}, {"Mouse", "mice"}, {"House", "houses"}, {"News", "news"},
      {"Staff", "staff"}, {"Cookie", "cookies"}, {"Movie", "movies"}, {"Wolf", "wolves"}, {"Half", "halves"},
      {"Roof", "roofs"}, {"Giraffe", "giraffes"}, {"Campus", "campuses"}, {"Virus", "viri"}, {"Stadium", "stadia"},
      {"Album", "albums"}, {"Human", "humans"}, {"Woman", "women"}, {"Software", "software"}, {"Multimedia", "multimedia"},
      {"Art", "art"}, {"Money", "money"}, {"Gas", "gases"}, {"Soliloquy", "soliloquies"}, {"Axis", "axes"},
      {"Hive", "hives"}, {"Gulf", "gulfs"}, {"Taxon", "taxa"}, {"Foot", "feet"}, {"Safe", "safes"}, {"Valve", "valves"},
      {"OrderLine", "order_lines"}, {"SalesPerson", "sales_people"}, {"HTMLPage", "h_t_m_l_pages"}, {"URL", "u_r_l_s"},
      {"Products", "products"}, {"order", "orders"}, {"Order2Line", "order2_lines"},
  };
  for (const auto& [cls, table] : rows) EXPECT_EQ(laravel_snake(laravel_plural_studly(cls)), table) << cls;
  // On its own the snake step leaves the number alone; the plural comes wholly from the other
  // call.
  EXPECT_EQ(laravel_snake("OrderLine"), "order_line");
  // Letters of more than one byte pass through whole and bring no underscore.
  EXPECT_EQ(laravel_snake("Ação"), "ação");
}

}  // namespace
}  // namespace core::php
