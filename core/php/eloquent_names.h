// The names Laravel's Eloquent derives from a model's class name, by the framework's own rules
// (Str::snake, Str::pluralStudly with its English inflector). Knows nothing of PHP sources.
#pragma once

#include <string>
#include <string_view>

namespace core::php {

// Str::snake: "_" before every ASCII capital that follows a character, then lower case.
std::string laravel_snake(std::string_view s);

// Str::plural of one word: Laravel's uncountable words, then the inflector's uninflected words,
// irregular words and regular rules; the result takes the word's letter case.
std::string laravel_plural(std::string_view word);

// Str::pluralStudly: the last capitalised word made plural.
std::string laravel_plural_studly(std::string_view s);

}  // namespace core::php
