#include "app/clipboard.h"

#include <chrono>

namespace app::clipboard {

namespace {

// How long another program may take to hand over its text.
constexpr std::chrono::milliseconds kReadDeadline{100};

CommandError copy_failed(const std::string& why) {
  return CommandError::with_text("copy.failed", "Unknown error while interacting with the clipboard: " + why);
}

}  // namespace

std::expected<void, CommandError> set_text(large::Clipboard& clipboard, const std::string& text) {
  if (auto r = clipboard.desktop.set_text(text); !r) return std::unexpected(copy_failed(r.error()));
  return {};
}

std::expected<std::string, CommandError> text(large::Clipboard& clipboard) {
  auto r = clipboard.desktop.text(kReadDeadline);
  if (!r) return std::unexpected(copy_failed(r.error()));
  return std::move(*r);
}

std::vector<Command> commands(large::Clipboard& clipboard) {
  return {
      {"clipboard_text", CommandKind::Async,
       [&clipboard](CommandContext&) -> Result {
         auto t = text(clipboard);
         if (!t) return std::unexpected(t.error());
         return nlohmann::ordered_json(*t);
       }},
      {"clipboard_set_text", CommandKind::Async,
       [&clipboard](CommandContext& c) -> Result {
         auto t = c.args.required<std::string>("text");
         if (!t) return std::unexpected(t.error());
         auto r = set_text(clipboard, *t);
         if (!r) return std::unexpected(r.error());
         return null_result();
       }},
  };
}

}  // namespace app::clipboard
