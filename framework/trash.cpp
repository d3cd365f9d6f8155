/*
 * Calls GIO synchronously, so the caller waits for the move; a GError's message is copied out
 * before the error is freed.
 */
#include "framework/trash.h"

#include <gio/gio.h>

namespace framework {

std::expected<void, std::string> move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error ? error->message : path;
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace framework
