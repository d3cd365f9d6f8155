// The PHP rename search: the symbol under a cursor resolved against the whole project (class
// lookup through PSR-4 maps, the class hierarchy, the member family), then every place that
// names it found, graded and grouped by file. Reads files only through a rename source and
// changes none; every dead end is an answer, never an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/php/conventions.h"
#include "core/php/model.h"
#include "core/project/filters.h"
#include "core/rename/source.h"

namespace core::php {

// A model holds up to about a hundred bytes for each byte of its text (a file of nothing but
// short names); the budget allows a search some thousands of ordinary files.
inline constexpr uint64_t kRenameModelBudget = 2ull << 30;
inline constexpr uint64_t kModelBuildBytesPerByte = 100;

struct PhpRenameQuery {
  std::vector<std::string> roots;
  project::PathFilters filters;
  std::string path;
  std::vector<std::pair<std::string, std::string>> open;
  std::vector<std::pair<std::string, std::shared_ptr<const Conventions>>> conventions_by_folder;
  std::optional<std::string> choice;
  uint64_t hit_limit = 20000;
  uint32_t line = 0;
  uint32_t col = 0;
  // The bytes the search may hold in file models, those being built counted at their worst.
  uint64_t model_budget = kRenameModelBudget;
};

// A search whose file models would pass its budget: it stops instead of taking the machine's memory.
struct RenameTooLarge : std::runtime_error {
  RenameTooLarge(uint64_t budget, std::string path);
  uint64_t budget;
  std::string path;  // the file whose model did not fit
};

struct RenameTarget {
  enum class Kind : uint8_t { Class, Member, Function, Variable };
  Kind kind = Kind::Class;
  std::string name;        // class, member, function or variable name
  std::string class_name;  // Member: the declaring class
  PhpClassKind class_kind = PhpClassKind::Class;
  PhpMemberKind member_kind = PhpMemberKind::Method;
  uint64_t scope = 0;  // Variable
};

enum class HitCertainty : uint8_t { Certain = 0, Probable = 1, Maybe = 2 };
enum class HitForm : uint8_t { Name = 0, Kebab = 1, Lower = 2 };

struct RenameHit {
  uint32_t line = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  std::string old_text;
  HitForm form = HitForm::Name;
  HitCertainty certainty = HitCertainty::Certain;
  std::string_view place;
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint32_t offset = 0;
  // A fixed replacement instead of the new name (the edits that keep Eloquent's names).
  std::optional<std::string> new_text;
  // A replacement that names the class: these parts joined by the new name.
  std::vector<std::string> new_parts;
};

struct RenameFileHits {
  std::string path;
  std::vector<RenameHit> hits;
};

struct FileRename {
  std::string from;
  std::string dir;
  std::string name;
  std::string suffix = ".php";
};

// A class Laravel finds by the model's name (a policy by discovery, a factory by HasFactory):
// renamed along with the model, or kept by an edit that names it to Laravel.
struct RenameCompanion {
  std::string_view kind;  // "policy", "factory"
  std::string name;       // fully qualified
  std::string suffix;     // its short name past the model's
  std::vector<RenameFileHits> files;  // renamed along: every place that names it
  std::optional<FileRename> file_rename;
  std::vector<RenameFileHits> pins;  // kept: the edits that point Laravel to it
};

struct RenameOutcome {
  enum class Kind : uint8_t { Nothing, Choose, Found };
  Kind kind = Kind::Nothing;
  std::string reason;  // Nothing
  std::string name;    // all three
  std::string member;  // Choose
  std::vector<std::string> classes;
  std::string symbol;  // Found
  std::string display;
  std::vector<RenameFileHits> files;
  std::optional<FileRename> file_rename;
  std::vector<std::string> warnings;
  // An Eloquent model that names no table: the table and the relations' key that Laravel reads
  // from its class name today, which a rename changes at run time.
  std::optional<std::pair<std::string, std::string>> derived_table_and_key;
  // The key alone, for a model that names its table while its relations still take the key
  // from the class name; the table alone, for a pivot model (its key is its relation's).
  std::optional<std::string> derived_key;
  std::optional<std::string> derived_table;
  // Pivot tables Laravel joins from the class name, sorted.
  std::vector<std::string> derived_pivots;
  // The class name polymorphic relations store in their *_type columns (no morph map names it).
  std::optional<std::string> morph_type;
  // The edits that write today's derived names into the code, for the user to take or leave.
  std::vector<RenameFileHits> pins;
  std::vector<RenameCompanion> companions;
  bool truncated = false;

  static RenameOutcome nothing(std::string reason, std::string name = {}) {
    RenameOutcome o;
    o.reason = std::move(reason);
    o.name = std::move(name);
    return o;
  }
};

std::string_view hit_certainty_word(HitCertainty c);
std::string_view hit_form_word(HitForm f);
std::string_view member_kind_word(PhpMemberKind k);
std::string_view role_place_word(PhpRole r);

// One file as the search keeps it: its text owned here, the model borrowing it.
struct ModeledFile {
  std::string path;
  std::string source;
  std::vector<uint64_t> line_starts;
  PhpFileModel model;
  std::shared_ptr<const Conventions> conventions;
};
using ModeledFilePtr = std::shared_ptr<const ModeledFile>;

struct RenameContext {
  RenameContext(const PhpRenameQuery& q, rename::RenameSource& s) : query(q), source(s) {}
  const PhpRenameQuery& query;
  rename::RenameSource& source;
  std::shared_ptr<const Conventions> file_conventions;
  std::string query_key;
  std::unordered_map<std::string, std::pair<std::string, std::string>> open_texts;
  std::unordered_map<std::string, ModeledFilePtr> model_cache;  // null: unreadable
  // The classes the cached models declare, by lower-case name, in the order their files
  // entered the cache: a class lookup reads it instead of every model.
  std::unordered_map<std::string, std::pair<ModeledFilePtr, size_t>> declared_classes;
  std::unordered_map<std::string, std::vector<std::string>> word_search_cache;
  std::unordered_map<std::string, std::optional<std::pair<ModeledFilePtr, size_t>>> class_lookup_cache;
  std::unordered_map<std::string, std::vector<std::string>> descendants_cache;
  uint64_t models_held = 0;  // bytes of the models in model_cache
};

// The bytes a kept model takes, near enough to budget by.
uint64_t modeled_bytes(const ModeledFile& file);

struct Psr4Mapping {
  std::string prefix;
  std::string folder;
};

bool path_inside_root(const RenameContext& ctx, std::string_view path, std::string_view folder);
std::shared_ptr<const Conventions> conventions_for_file(const RenameContext& ctx, std::string_view path);
ModeledFilePtr model_php_file(RenameContext& ctx, const std::string& path);
// Models the files not yet in the cache, side by side; the cache then holds what one
// model_php_file after the other would have put there.
void prefetch_models(RenameContext& ctx, const std::vector<std::string>& paths);
// Enters a model (null: unreadable) into the cache and its classes into the class index.
void cache_model(RenameContext& ctx, const std::string& norm, ModeledFilePtr file);
// Hands `each` the model of every file of `paths` (its index in the list), side by side, in no
// order: the cache's own, else one built for the call and freed as soon as `each` returns; the
// cache keeps no new model. `each` runs on several threads at once.
void scan_models(RenameContext& ctx, const std::vector<std::string>& paths,
                 const std::function<void(size_t, const ModeledFile&)>& each);
// The models a finished search built: its answer holds none of them. Freeing thousands takes
// a good part of the search, so a caller may keep them to free after it has answered.
using SpentModels = std::vector<ModeledFilePtr>;
// Lets go of the context's models: into `spent` when given, else freed here.
void release_models(RenameContext& ctx, SpentModels* spent);
std::vector<std::string> files_mentioning(RenameContext& ctx, const std::vector<std::string>& names);
std::vector<Psr4Mapping> read_psr4_map(RenameContext& ctx, const std::string& folder);
std::optional<std::pair<ModeledFilePtr, size_t>> find_class_declaration(RenameContext& ctx, const std::string& name);
std::optional<FileRename> propose_file_rename(RenameContext& ctx, const std::string& fqn, const std::string& short_name);
std::vector<std::string> class_ancestors(RenameContext& ctx, const std::string& name);
std::vector<std::string> class_descendants(RenameContext& ctx, const std::string& root);
std::vector<std::string> member_family(RenameContext& ctx, const std::string& cls, PhpMemberKind kind,
                                       const std::string& name);
bool descends_from_relation_base(RenameContext& ctx, const std::string& cls);
RenameOutcome scan_rename_workspace(RenameContext& ctx, const ModeledFilePtr& file, const RenameTarget& target);

// `spent`, when given, receives the search's models instead of their being freed before it returns.
RenameOutcome find_php_rename(const PhpRenameQuery& query, rename::RenameSource& source, SpentModels* spent = nullptr);

}  // namespace core::php
