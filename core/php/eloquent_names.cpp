// Eloquent's derived names. The word lists and rules are those of the inflector Laravel uses
// (Doctrine's English rules) and of Laravel's Pluralizer, in the order they are tried.

#include "core/php/eloquent_names.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "core/strings.h"

namespace core::php {

namespace {

// ASCII only, so the result has the same length as the input. regular_plural counts on that when
// it tests the lowered copy but cuts the original.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// Compared with the whole lower-cased word, so entries must be lower case. A hit returns the word
// exactly as given, before another rule is tried; "recommended" would otherwise gain an "s".
constexpr std::string_view kLaravelUncountable[] = {
      "audio", "bison", "cattle", "chassis", "compensation", "coreopsis", "data", "deer",
      "education", "emoji", "equipment", "evidence", "feedback", "firmware", "fish", "furniture",
      "gold", "hardware", "information", "jedi", "kin", "knowledge", "love", "metadata",
      "money", "moose", "news", "nutrition", "offspring", "plankton", "pokemon", "police",
      "rain", "recommended", "related", "rice", "series", "sheep", "software", "species",
      "swine", "traffic", "wheat",
};

// Consulted ahead of kIrregular, so a word found in both stays unchanged. Entries must be lower
// case. Some are plurals already: without its entry, "people" would become "peoples".
constexpr std::string_view kUninflected[] = {
      "advice", "aircraft", "amoyese", "art", "audio", "baggage", "bison", "borghese",
      "bream", "breeches", "britches", "buffalo", "butter", "cantus", "carp", "cattle",
      "chassis", "clippers", "clothing", "coal", "cod", "coitus", "compensation", "congoese",
      "contretemps", "coreopsis", "corps", "cotton", "data", "debris", "deer", "diabetes",
      "djinn", "education", "eland", "elk", "emoji", "equipment", "evidence", "faroese",
      "feedback", "fish", "flounder", "flour", "foochowese", "food", "furniture", "gallows",
      "genevese", "genoese", "gilbertese", "gold", "headquarters", "herpes", "hijinks", "homework",
      "hottentotese", "impatience", "information", "innings", "jackanapes", "jeans", "jedi", "kin",
      "kiplingese", "knowledge", "kongoese", "leather", "love", "lucchese", "luggage", "mackerel",
      "maltese", "management", "media", "metadata", "mews", "money", "moose", "mumps",
      "music", "nankingese", "news", "nexus", "niasese", "nutrition", "offspring", "oil",
      "patience", "pekingese", "people", "piedmontese", "pincers", "pistoiese", "plankton", "pliers",
      "pokemon", "police", "polish", "portuguese", "proceedings", "progress", "rabies", "rain",
      "research", "rhinoceros", "rice", "salmon", "sand", "sarawakese", "scissors", "series",
      "shavese", "shears", "sheep", "siemens", "silk", "sms", "soap", "spam",
      "species", "staff", "sugar", "swine", "talent", "toothpaste", "traffic", "travel",
      "trivia", "trousers", "trout", "tuna", "us", "vermontese", "vinegar", "weather",
      "wenchowese", "wheat", "whiting", "wildebeest", "wood", "wool", "yengeese",
};

// Singular and plural, matched on the whole lower-cased word from the top, where the first hit
// wins; entries that occur twice agree on the plural. Each plural must begin with a lower-case
// ASCII letter, because laravel_plural capitalises it by subtracting 32. Compounds do not match
// here: "woman" gets its plural from the "man" rule in regular_plural.
constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
      {"atlas", "atlases"},
      {"axe", "axes"},
      {"beef", "beefs"},
      {"blouse", "blouses"},
      {"brother", "brothers"},
      {"cafe", "cafes"},
      {"chateau", "chateaux"},
      {"niveau", "niveaux"},
      {"child", "children"},
      {"canvas", "canvases"},
      {"cookie", "cookies"},
      {"corpus", "corpuses"},
      {"cow", "cows"},
      {"criterion", "criteria"},
      {"curriculum", "curricula"},
      {"demo", "demos"},
      {"domino", "dominoes"},
      {"echo", "echoes"},
      {"foot", "feet"},
      {"fungus", "fungi"},
      {"ganglion", "ganglions"},
      {"gas", "gases"},
      {"genie", "genies"},
      {"genus", "genera"},
      {"goose", "geese"},
      {"graffito", "graffiti"},
      {"hippopotamus", "hippopotami"},
      {"hoof", "hoofs"},
      {"human", "humans"},
      {"iris", "irises"},
      {"larva", "larvae"},
      {"leaf", "leaves"},
      {"lens", "lenses"},
      {"loaf", "loaves"},
      {"man", "men"},
      {"medium", "media"},
      {"memorandum", "memoranda"},
      {"money", "monies"},
      {"mongoose", "mongooses"},
      {"motto", "mottoes"},
      {"move", "moves"},
      {"mythos", "mythoi"},
      {"niche", "niches"},
      {"nucleus", "nuclei"},
      {"numen", "numina"},
      {"occiput", "occiputs"},
      {"octopus", "octopuses"},
      {"opus", "opuses"},
      {"ox", "oxen"},
      {"passerby", "passersby"},
      {"penis", "penises"},
      {"person", "people"},
      {"plateau", "plateaux"},
      {"runner-up", "runners-up"},
      {"safe", "safes"},
      {"sex", "sexes"},
      {"sieve", "sieves"},
      {"soliloquy", "soliloquies"},
      {"son-in-law", "sons-in-law"},
      {"syllabus", "syllabi"},
      {"testis", "testes"},
      {"thief", "thieves"},
      {"tooth", "teeth"},
      {"tornado", "tornadoes"},
      {"trilby", "trilbys"},
      {"turf", "turfs"},
      {"valve", "valves"},
      {"volcano", "volcanoes"},
      {"abuse", "abuses"},
      {"avalanche", "avalanches"},
      {"cache", "caches"},
      {"criterion", "criteria"},
      {"curve", "curves"},
      {"emphasis", "emphases"},
      {"foe", "foes"},
      {"grave", "graves"},
      {"hoax", "hoaxes"},
      {"medium", "media"},
      {"neurosis", "neuroses"},
      {"save", "saves"},
      {"wave", "waves"},
      {"oasis", "oases"},
      {"valve", "valves"},
      {"zombie", "zombies"},
};

bool ends_caseless(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// The regular rules, the first that applies: the word's part that stays, then the new ending.
std::string regular_plural(std::string_view w) {
  const std::string l = lower(w);
  // Drops bytes from the end of the original word and adds the new ending, so the stem keeps its
  // case: "Category" with 1 and "ies" gives "Categories". The drop must not exceed the matched
  // ending, or the unsigned subtraction wraps.
  const auto keep = [&](size_t drop, std::string_view add) { return std::string(w.substr(0, w.size() - drop)) + std::string(add); };
  const auto ends = [&](std::string_view s) { return l.ends_with(s); };
  const auto ends_one_of = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view s) { return l.ends_with(s); });
  };
  if (ends("status")) return keep(0, "es");
  if (ends("quiz")) return keep(0, "zes");
  if (l == "ox") return keep(0, "en");
  // "mouse" gives "mice". "blouse" also ends in "louse" and would become "blice" here, but its
  // kIrregular entry answers first.
  if (ends("mouse") || ends("louse") || ends("|ouse")) return keep(4, "ice");
  // Has to precede the "x" rule: "index" gives "indices" here and would give "indexes" there.
  if (ends_one_of({"matrix", "matrex", "vertix", "vertex", "indix", "index"})) return keep(2, "ices");
  // "class" gives "classes". The "ss" must be caught before the later rule that leaves words
  // ending in "s" alone.
  if (ends_one_of({"x", "ch", "ss", "sh"})) return keep(0, "es");
  if (l.size() >= 2 && l.back() == 'y') {
    const char b = l[l.size() - 2];
    // "category" gives "categories", while "day" falls through to a plain "s". "quy" is named
    // separately because its "u" would otherwise count as a vowel.
    if (std::string_view("aeiouy").find(b) == std::string_view::npos || ends("quy")) return keep(1, "ies");
  }
  // Must stand before the "f" rules, which would turn "gulf" into "gulves".
  if (ends("hive") || ends("gulf")) return keep(0, "s");
  // "wife" gives "wives"; the check on the letter before keeps "giraffe" out, so it ends as
  // "giraffes".
  if (l.size() >= 3 && ends("fe") && l[l.size() - 3] != 'f') return keep(2, "ves");
  // Only "lf" and "rf" change: "shelf" gives "shelves", while "roof" becomes "roofs".
  if (l.size() >= 2 && l.back() == 'f' && (l[l.size() - 2] == 'l' || l[l.size() - 2] == 'r')) return keep(1, "ves");
  if (ends("sis")) return keep(3, "ses");
  if (ends("tum") || ends("ium")) return keep(2, "a");
  if (ends("taxon")) return keep(2, "a");
  if (ends("criterion")) return keep(8, "riteria");
  // The first letter of the ending is kept from the word, so its case survives: "salesperson"
  // gives "salespeople".
  if (ends("person")) return keep(5, "eople");
  // Takes any word with this ending. "human" escapes only through its kIrregular entry, "humans".
  if (ends("man")) return keep(2, "en");
  if (ends("child")) return keep(4, "hildren");
  if (ends("foot")) return keep(3, "eet");
  if (ends_one_of({"buffalo", "hero", "potato", "tomato", "volcano"})) return keep(0, "es");
  // These must be tested before the general "us" rule below: "cactus" gives "cacti", but "bonus"
  // gives "bonuses".
  if (ends_one_of({"alumnus", "bacillus", "cactus", "focus", "fungus", "nucleus", "radius", "stimulus", "syllabus",
                   "terminus", "virus"}))
    return keep(2, "i");
  if (ends("us")) return keep(0, "es");
  if (ends("alias")) return keep(0, "es");
  if (ends_one_of({"analysis", "axis", "crisis", "testis", "thesis"})) return keep(2, "es");
  // Any other word ending in "s" is taken to be plural already, so "users" stays "users". The
  // rules for "ss", "sis" and "us" therefore have to come earlier.
  if (ends("s")) return std::string(w);
  if (w.empty()) return {};
  return keep(0, "s");
}

bool uninflected(std::string_view w) {
  const std::string l = lower(w);
  if (std::find(std::begin(kUninflected), std::end(kUninflected), l) != std::end(kUninflected)) return true;
  // The two patterns a single word can meet: \w+media and \w+ware.
  const auto word_before = [&](size_t n) {
    // At least one character must stand before the ending: "glassware" is left unchanged, but
    // "ware" alone goes on to become "wares". A hyphen or a non-ASCII byte in front also prevents
    // a match.
    if (l.size() <= n) return false;
    return std::all_of(l.begin(), l.end() - static_cast<long>(n), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  return (l.ends_with("media") && word_before(5)) || (l.ends_with("ware") && word_before(4));
}

// Pluralizer::matchCase: the word's case, tried as all lower, all upper, then a first capital.
std::string match_case(std::string value, std::string_view like) {
  // True when the word has no ASCII capital, which includes words without letters.
  if (lower(like) == like) return lower(value);
  std::string up(like);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // A single capital counts as all upper case, so "A" gives "AS" rather than "As".
  if (up == like) {
    for (char& c : value)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return value;
  }
  // For other mixed case only the first letter is adjusted; the rest of the plural stays as the
  // rules built it.
  if (!like.empty() && upper_ascii(like[0]) && !value.empty() && value[0] >= 'a' && value[0] <= 'z')
    value[0] = static_cast<char>(value[0] - 32);
  return value;
}

}  // namespace

// Works in two passes, since the capitals that mark the breaks disappear on lowering:
// "UserProfile" becomes "User_Profile", then "user_profile". Runs of capitals are split letter by
// letter, so "HTMLPage" gives "h_t_m_l_page", and an existing underscore is not merged:
// "User_Name" gives "user__name".
std::string laravel_snake(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (upper_ascii(s[i]) && i > 0) out += '_';
    out += s[i];
  }
  std::string lowered;
  for (size_t i = 0; i < out.size();) {
    const size_t start = i;
    const char32_t c = base::next_code_point(out, i);
    // A real U+FFFD takes three bytes in UTF-8, so a step of one byte marks a malformed one. That
    // byte is copied as it is instead of being replaced.
    if (c == 0xFFFD && i == start + 1 && static_cast<unsigned char>(out[start]) >= 0x80) {
      lowered += out[start];
      continue;
    }
    // Full lower case may give several code points for one, hence the loop.
    for (char32_t l : lower_full(c)) base::append_utf8(lowered, l);
  }
  return lowered;
}

std::string laravel_plural(std::string_view word) {
  const std::string l = lower(word);
  if (std::find(std::begin(kLaravelUncountable), std::end(kLaravelUncountable), l) != std::end(kLaravelUncountable))
    return std::string(word);
  // An empty word has to leave before word[0] is read below.
  if (word.empty()) return {};
  std::string plural;
  if (uninflected(word)) {
    plural = std::string(word);
  } else {
    std::optional<std::string> irregular;
    for (const auto& [from, to] : kIrregular)
      if (from == l) {
        irregular = std::string(to);
        if (upper_ascii(word[0])) (*irregular)[0] = static_cast<char>((*irregular)[0] - 32);
        break;
      }
    // An irregular form wins over the regular rules; one of the two always supplies a plural.
    plural = irregular ? *irregular : regular_plural(word);
  }
  // Settles the case after the ending is added: "USER" first becomes "USERs", then "USERS".
  return match_case(std::move(plural), word);
}

std::string laravel_plural_studly(std::string_view s) {
  size_t cut = 0;
  // Starts at 1 because a capital in first place does not split anything; without a later one, cut
  // stays 0 and the whole text is the word. "UserProfile" gives "User" and "Profiles", while
  // "userAPI" is cut before its last letter and gives "userAPIS".
  for (size_t i = 1; i < s.size(); ++i)
    if (upper_ascii(s[i])) cut = i;
  return std::string(s.substr(0, cut)) + laravel_plural(s.substr(cut));
}

}  // namespace core::php
