/*
 * Collects the PHP rename conventions and analyzer rules of the named packages. Each id goes
 * through a chain in which a failing step skips just that package: load its manifest, get the
 * profile text, parse it, prepare its conventions, check the language, load its analyzer.
 */
#include "app/rename/profiles.h"

#include <optional>

#include "base/utf8.h"
#include "core/packages/installed.h"

namespace app::rename {

namespace {

// A profile is a page of JSON; the bound only stops a broken package from filling memory.
constexpr uint64_t kMaxProfileBytes = 16ull << 20;

std::optional<std::string> profile_text(const analysis::PackageJson& manifest, const std::string& id) {
  const auto& value = manifest.value;
  // A manifest whose "rename" is a string decides alone: a bad path, a failed read or invalid
  // UTF-8 gives nothing, even for the two ids with a built-in text. A missing or non-string
  // "rename" falls through to those ids.
  if (value.is_object()) {
    auto it = value.find("rename");
    if (it != value.end() && it->is_string()) {
      auto rel = core::packages::validate_package_relpath(it->get_ref<const std::string&>());
      if (!rel) return std::nullopt;
      auto text = core::packages::read_whole(manifest.dir / *rel, kMaxProfileBytes);
      if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
      return std::move(*text);
    }
  }
  if (id == "kiv-laravel") return std::string(core::php::kLaravelProfile);
  if (id == "kiv-codeigniter") return std::string(core::php::kCodeIgniterProfile);
  return std::nullopt;
}

}  // namespace

std::vector<core::rename::LoadedProfile> load_rename_profiles(const analysis::Config& config,
                                                              const std::vector<std::string>& packages) {
  std::vector<core::rename::LoadedProfile> out;
  for (const auto& id : packages) {
    auto manifest = analysis::load_installed_package_json(config, id);
    if (!manifest) continue;
    auto text = profile_text(*manifest, id);
    if (!text) continue;
    auto profile = core::php::read_convention_profile(*text);
    if (!profile) continue;
    auto prepared = core::php::prepare_conventions(std::move(profile->conventions));
    if (!prepared) continue;
    // Only the conventions were moved out of the profile above, so its language can still be read
    // here.
    if (profile->language != "php") continue;
    auto rules = analysis::load_package_analyzer(config, id);
    if (!rules) continue;
    out.push_back({std::move(*prepared), std::move(*rules)});
  }
  return out;
}

}  // namespace app::rename
