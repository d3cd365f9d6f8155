#include "app/desktop/fonts.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <memory>
#include <system_error>
#include <thread>

namespace app::desktop {
namespace {

using Json = nlohmann::ordered_json;

// A font list in a style sheet is short; a longer one is not the interface's.
constexpr size_t kMaxFamilies = 64;

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8* fc_text(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

// Whether `found` is the pattern's first family or an alias the configuration binds to it
// "same" or "strong", before the first weak one.
bool strongly_named(FcPattern* substituted, const FcChar8* found) {
  for (int i = 0;; ++i) {
    FcValue value;
    FcValueBinding binding;
    if (FcPatternGetWithBinding(substituted, FC_FAMILY, i, &value, &binding) != FcResultMatch) return false;
    if (binding == FcValueBindingWeak) return false;
    if (value.type == FcTypeString && FcStrCmpIgnoreCase(value.u.s, found) == 0) return true;
  }
}

Pattern matched(FcConfig* config, FcPattern* pattern) {
  if (!FcConfigSubstitute(config, pattern, FcMatchPattern)) return nullptr;
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  return Pattern(FcFontMatch(config, pattern, &result));
}

bool same_face(FcPattern* a, FcPattern* b) {
  FcChar8* file_a = nullptr;
  FcChar8* file_b = nullptr;
  int index_a = 0, index_b = 0;
  if (FcPatternGetString(a, FC_FILE, 0, &file_a) != FcResultMatch ||
      FcPatternGetString(b, FC_FILE, 0, &file_b) != FcResultMatch)
    return false;
  (void)FcPatternGetInteger(a, FC_INDEX, 0, &index_a);
  (void)FcPatternGetInteger(b, FC_INDEX, 0, &index_b);
  return FcStrCmp(file_a, file_b) == 0 && index_a == index_b;
}

// Whether the family has a font: fontconfig names it (or a strong alias of it) in its match,
// or at least matches another font than it gives a list without the family. Generous on
// purpose: a family taken for found that the web view then misses costs what it costs
// today, while one taken for missing would drop a family the view could draw with.
bool installed(FcConfig* config, const std::string& family, FcPattern* fallback) {
  if (family.empty() || family.find('\0') != std::string::npos) return false;
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family))) return false;
  Pattern match = matched(config, pattern.get());
  if (!match) return false;
  FcChar8* found = nullptr;
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &found) == FcResultMatch; ++i)
    if (strongly_named(pattern.get(), found)) return true;
  return !fallback || !same_face(match.get(), fallback);
}

Result ui_font_family(CommandContext& c) {
  auto families = c.args.required<std::vector<std::string>>("families");
  if (!families) return std::unexpected(families.error());
  if (families->size() > kMaxFamilies)
    return std::unexpected(core::io_error_text(fmt::format("a font list of more than {} families", kMaxFamilies)));
  const auto first = first_installed_family(*families);
  return first ? Json(*first) : Json(nullptr);
}

}  // namespace

std::optional<size_t> first_installed_family(std::span<const std::string> families, FcConfig* config) {
  if (families.empty()) return std::nullopt;
  Pattern none(FcPatternCreate());
  Pattern fallback = none ? matched(config, none.get()) : nullptr;
  for (size_t i = 0; i < families.size(); ++i)
    if (installed(config, families[i], fallback.get())) return i;
  return std::nullopt;
}

void load_fonts_early() {
  try {
    std::thread([] { (void)FcInit(); }).detach();
  } catch (const std::system_error&) {
    // The first question loads it then.
  }
}

std::vector<Command> font_commands() { return {{"ui_font_family", CommandKind::Async, ui_font_family}}; }

}  // namespace app::desktop
