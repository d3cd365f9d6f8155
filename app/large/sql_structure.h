// The outline of the tables of an SQL dump open as a large document (`large_sql_structure`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

// The tables found so far, fed one line (its start, head and length) at a time.
class DumpOutline {
 public:
  struct Table {
    std::string name;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> create;
    std::optional<std::uint64_t> first_insert;
    std::uint64_t end = 0;
    std::uint64_t inserts = 0;
  };
  void line(std::uint64_t start, std::string_view head, std::uint64_t length);
  std::vector<Table> tables;

 private:
  struct PendingDrop {
    std::optional<std::string> name;
    std::uint64_t offset = 0;
  };
  std::optional<PendingDrop> pending_drop_;
};

std::vector<Command> sql_commands(Sessions& sessions);

}  // namespace app::large
