// The menu event that closes the main window: "quit" exactly, nothing for ids that only look
// like it or for the tray's own items. And when a hidden window's page saves power.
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

TEST(PowerSetting, SavesAsTheSettingSays) {
  const struct {
    std::string_view power;
    bool mcp, saves;
  } cases[] = {
      {"on", false, true},   {"on", true, true},    {"off", false, false}, {"off", true, false},
      {"auto", false, true}, {"auto", true, false}, {"", false, true},     {"On", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(saves_power(c.power, c.mcp), c.saves) << '"' << c.power << "\" " << c.mcp;
}

}  // namespace
}  // namespace app::tray
