// The menu event that closes the main window: "quit" exactly, nothing for ids that only look
// like it or for the tray's own items.
#include <gtest/gtest.h>

#include "app/tray.h"

namespace app::tray {
namespace {

TEST(MenuEvents, OnlyQuitClosesTheMainWindow) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"quit", "main"}, {"Quit", std::nullopt}, {"quit ", std::nullopt}, {" quit", std::nullopt},
      {"", std::nullopt}, {"tray-exit", std::nullopt}, {"tray-open", std::nullopt}, {"quit-all", std::nullopt},
  };
  for (const auto& [id, closed] : cases) EXPECT_EQ(window_closed_by_menu_item(id), closed) << '"' << id << '"';
}

}  // namespace
}  // namespace app::tray
