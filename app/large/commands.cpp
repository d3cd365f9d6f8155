/*
 * Joins the six command tables of the large-file module into one list, document commands first;
 * handlers made by document_commands capture the registry by reference, so `sessions` must outlive
 * the returned list.
 */
#include "app/large/commands.h"

#include "app/large/document_commands.h"
#include "app/large/edit_commands.h"
#include "app/large/save_commands.h"
#include "app/large/search_commands.h"
#include "app/large/sql_structure.h"
#include "app/large/text_commands.h"

namespace app::large {

std::vector<Command> commands(Sessions& sessions, Clipboard& clipboard) {
  std::vector<Command> all = document_commands(sessions);
  for (auto& c : edit_commands(sessions)) all.push_back(std::move(c));
  for (auto& c : text_commands(sessions, clipboard)) all.push_back(std::move(c));
  for (auto& c : search_commands(sessions)) all.push_back(std::move(c));
  for (auto& c : save_commands(sessions)) all.push_back(std::move(c));
  for (auto& c : sql_commands(sessions)) all.push_back(std::move(c));
  return all;
}

}  // namespace app::large
