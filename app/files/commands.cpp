/*
 * Turns calls from the page into local file operations and desktop actions. Each handler reads its
 * arguments, hands them to core::files, core::git or a helper of this namespace, and shapes the
 * outcome as JSON. with_args does the reading and refusing for all but one of them, while done and
 * nothing turn an expected value into a Result. The handlers keep no state between calls, and the
 * table in commands() ties each one to its name, its kind and, for most, the blocking pool.
 */
#include "app/files/commands.h"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/files/drag_out.h"
#include "app/files/trash.h"
#include "app/files/xdg_open.h"
#include "app/lib/app_dirs.h"
#include "core/git/repos.h"
#include "core/files/lookups.h"
#include "core/files/operations.h"

namespace app::files {

namespace {

using json = nlohmann::ordered_json;
using Paths = std::vector<std::string>;

// Passes an error on unchanged and gives a value to `to_json`. With a void T there is no value to
// pass, so `to_json` is called without one; `if constexpr` keeps the other branch from being
// instantiated, where it would not compile.
template <typename T>
Result done(const std::expected<T, CommandError>& r, auto&& to_json) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>) return to_json();
  else return to_json(*r);
}

// For operations with no value to report: success becomes the null result.
Result nothing(const std::expected<void, CommandError>& r) {
  return done(r, [] { return null_result(); });
}

// Reads the arguments in order and calls `run` with their values, or answers the first
// refusal.
template <typename... T, typename F, size_t... I>
Result with_args_at(CommandContext& c, const std::array<std::string_view, sizeof...(T)>& names, F&& run,
                    std::index_sequence<I...>) {
  // A braced list is evaluated from left to right, so the arguments are read in the order of
  // `names`. All of them are read, even after one has failed.
  std::tuple<std::expected<T, ArgError>...> values{c.args.required<T>(names[I])...};
  // The fold below keeps the first error only: once `refusal` is set, the later terms do nothing.
  // With both "from" and "to" missing, the answer is about "from".
  std::optional<ArgError> refusal;
  ((!refusal && !std::get<I>(values) ? (void)(refusal = std::get<I>(values).error()) : (void)0), ...);
  if (refusal) return std::unexpected(*refusal);
  // Every value is present here, since a failed one would have set `refusal`.
  return run(*std::get<I>(values)...);
}

// The caller lists the types and the function's type is deduced. Names and types are paired by
// position, so both lists need the same order and length: a name left out would be read as an
// empty one.
template <typename... T, typename F>
Result with_args(CommandContext& c, const std::array<std::string_view, sizeof...(T)>& names, F&& run) {
  return with_args_at<T...>(c, names, std::forward<F>(run), std::index_sequence_for<T...>{});
}

Result fs_create_file(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) { return nothing(core::files::create_file(path)); });
}

Result fs_create_dir(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) { return nothing(core::files::create_dir(path)); });
}

Result fs_rename(CommandContext& c) {
  return with_args<Path, Path>(c, {"from", "to"}, [](const std::string& from, const std::string& to) {
    return nothing(core::files::rename_path(from, to));
  });
}

Result fs_move(CommandContext& c) {
  return with_args<PathList, Path>(c, {"paths", "target"}, [](const Paths& paths, const std::string& target) {
    return nothing(core::files::move_into(paths, target));
  });
}

// `pathsHex`: more paths, as the hex of their bytes, for names that are not UTF-8.
Result fs_trash(CommandContext& c) {
  // Read by hand because with_args takes every argument as required, and "pathsHex" may be absent.
  auto paths = c.args.required<PathList>("paths");
  if (!paths) return std::unexpected(paths.error());
  auto hex = c.args.optional<std::vector<std::string>>("pathsHex");
  if (!hex) return std::unexpected(hex.error());
  Paths all = std::move(*paths);
  // Every entry is decoded and checked before trash() runs, so one bad entry refuses the call with
  // nothing trashed. As an example, "2f61ff" stands for the bytes of "/a" followed by 0xff, which
  // JSON text could not carry as they are.
  for (const auto& digits : hex->value_or(std::vector<std::string>{})) {
    auto bytes = bytes_of_hex(digits);
    if (!bytes) return std::unexpected(c.args.refusal("pathsHex", "expected lower-case hex digits in pairs"));
    // A NUL would end the path early in a system call and so name another file.
    if (auto nul = nul_path_error(*bytes)) return std::unexpected(c.args.unusable("pathsHex", std::move(*nul)));
    all.push_back(std::move(*bytes));
  }
  // Both lists go in one call, the plain paths first.
  return nothing(trash(all));
}

Result fs_duplicate(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) {
    return done(core::files::duplicate(path), [](const std::string& copy) -> Result { return json(copy); });
  });
}

Result fs_copy(CommandContext& c) {
  return with_args<PathList, Path>(c, {"paths", "target"}, [](const Paths& paths, const std::string& target) {
    return done(core::files::copy_paths(paths, target), [](const Paths& copies) -> Result { return json(copies); });
  });
}

Result fs_copy_into(CommandContext& c) {
  return with_args<PathList, Path, bool>(
      c, {"paths", "target", "overwrite"}, [](const Paths& paths, const std::string& target, bool overwrite) {
        return done(core::files::copy_into(paths, target, overwrite), [](const core::files::CopyIntoResult& r) -> Result {
          // Conflicts are part of a successful answer, not an error, so the page has to look at
          // them even when the command succeeds.
          return json{{"copied", r.copied}, {"conflicts", r.conflicts}};
        });
      });
}

Result fs_copy_to(CommandContext& c) {
  return with_args<Path, Path, bool>(
      c, {"from", "to", "overwrite"}, [](const std::string& from, const std::string& to, bool overwrite) {
        // False is a successful answer too; only a failure comes back as an error.
        return done(core::files::copy_to(from, to, overwrite), [](bool copied) -> Result { return json(copied); });
      });
}

Result fs_exists(CommandContext& c) {
  return with_args<PathList>(c, {"paths"}, [](const Paths& paths) -> Result {
    json out = json::array();
    // An entry without a kind becomes null instead of being left out, so it does not shift the
    // ones after it.
    for (const auto& kind : core::files::kinds(paths)) out.push_back(kind ? json(*kind) : json(nullptr));
    return out;
  });
}

Result fs_reveal(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) -> Result {
    // What gets opened is the folder reveal_target gives for the path, not the path as it came.
    auto folder = reveal_target(path);
    if (!folder) return std::unexpected(folder.error());
    return nothing(xdg_open(*folder));
  });
}

Result drag_out_command(CommandContext& c) {
  // Capturing `c` by reference holds because with_args calls the lambda before it returns.
  return with_args<PathList>(c, {"paths"}, [&](const Paths& paths) { return nothing(drag_out(c.app, c.call.window, paths)); });
}

Result image_read(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) -> Result {
    auto bytes = core::files::read_image(path);
    if (!bytes) return std::unexpected(bytes.error());
    // Moved rather than copied, since an image can be large.
    return std::move(*bytes);
  });
}

Result open_url(CommandContext& c) {
  return with_args<std::string>(c, {"url"}, [](const std::string& url) -> Result {
    // xdg_open gets what url_target returns, not the raw argument; a refusal there means nothing
    // is opened.
    auto target = url_target(url);
    if (!target) return std::unexpected(target.error());
    return nothing(xdg_open(*target));
  });
}

Result open_site(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) -> Result {
    auto target = site_target(path);
    if (!target) return std::unexpected(target.error());
    return nothing(xdg_open(*target));
  });
}

Result open_contact(CommandContext& c) {
  // The page gives only a version. contact_target makes the target from it and has no error to
  // pass on.
  return with_args<std::string>(c, {"version"},
                                [](const std::string& version) { return nothing(xdg_open(contact_target(version))); });
}

Result nearest_folder(CommandContext& c) {
  return with_args<Path>(c, {"path"}, [](const std::string& path) {
    return done(core::files::nearest_folder(path, home_folder()), [](const core::files::NearestFolder& n) -> Result {
      return json{{"folder", n.folder}, {"parentExists", n.parent_exists}};
    });
  });
}

Result git_repositories(CommandContext& c) {
  // git_repositories gives a plain value with no error to unwrap, so `done` is not needed here.
  return with_args<Path>(c, {"dir"},
                                [](const std::string& dir) -> Result { return json(core::git::git_repositories(dir)); });
}

}  // namespace

// The span points into a static table and stays valid after the return; a local array would be
// gone by then. A handler can be called by name only if it has a row here. drag_out is the one
// Sync command, and the rows that end in xdg_open name no pool.
std::span<const Command> commands() {
  static const Command kTable[] = {
      {"fs_create_file", CommandKind::Async, fs_create_file, WorkPool::Blocking},
      {"fs_create_dir", CommandKind::Async, fs_create_dir, WorkPool::Blocking},
      {"fs_rename", CommandKind::Async, fs_rename, WorkPool::Blocking},
      {"fs_move", CommandKind::Async, fs_move, WorkPool::Blocking},
      {"fs_trash", CommandKind::Async, fs_trash, WorkPool::Blocking},
      {"fs_duplicate", CommandKind::Async, fs_duplicate, WorkPool::Blocking},
      {"fs_copy", CommandKind::Async, fs_copy, WorkPool::Blocking},
      {"fs_copy_into", CommandKind::Async, fs_copy_into, WorkPool::Blocking},
      {"fs_copy_to", CommandKind::Async, fs_copy_to, WorkPool::Blocking},
      {"fs_exists", CommandKind::Async, fs_exists, WorkPool::Blocking},
      {"fs_reveal", CommandKind::Async, fs_reveal},
      {"drag_out", CommandKind::Sync, drag_out_command},
      {"image_read", CommandKind::Async, image_read, WorkPool::Blocking},
      {"open_url", CommandKind::Async, open_url},
      {"open_site", CommandKind::Async, open_site},
      {"open_contact", CommandKind::Async, open_contact},
      {"nearest_folder", CommandKind::Async, nearest_folder, WorkPool::Blocking},
      {"git_repositories", CommandKind::Async, git_repositories, WorkPool::Blocking},
  };
  return kTable;
}

}  // namespace app::files
