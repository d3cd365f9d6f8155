/*
 * Reads and writes the desktop clipboard as plain text and offers both as commands to the page.
 * The commands call text and set_text, and these turn a failure of the clipboard library into a
 * "copy.failed" error through copy_failed, so the page meets a single error code whatever went
 * wrong.
 */
#include "app/clipboard.h"

#include <chrono>

namespace app::clipboard {

namespace {

// How long another program may take to hand over its text.
constexpr std::chrono::milliseconds kReadDeadline{100};

}  // namespace

CommandError copy_failed(const framework::ClipboardError& e) {
  using Kind = framework::ClipboardError::Kind;
  switch (e.kind) {
    case Kind::Empty:
      return CommandError::with_text(
          "copy.failed", "The clipboard contents were not available in the requested format or the clipboard is empty.");
    case Kind::Unsupported:
      return CommandError::with_text("copy.failed",
                                     "The selected clipboard is not supported with the current system configuration.");
    case Kind::Occupied:
      return CommandError::with_text("copy.failed",
                                     "The native clipboard is not accessible due to being held by another party.");
    case Kind::Conversion:
      return CommandError::with_text("copy.failed",
                                     "The image or the text that was about the be transferred to/from the clipboard "
                                     "could not be converted to the appropriate format.");
    // Leaves the switch for the general message below, the only one that carries the library's own
    // description.
    case Kind::Other:
      break;
  }
  return CommandError::with_text("copy.failed", "Unknown error while interacting with the clipboard: " + e.description);
}

std::expected<void, CommandError> set_text(large::Clipboard& clipboard, const std::string& text) {
  if (auto r = clipboard.desktop.set_text(text); !r) return std::unexpected(copy_failed(r.error()));
  return {};
}

std::expected<std::string, CommandError> text(large::Clipboard& clipboard) {
  // The text comes from whichever program owns the selection, so the wait needs a bound.
  auto r = clipboard.desktop.text(kReadDeadline);
  if (!r) return std::unexpected(copy_failed(r.error()));
  // Moved out of the local result, which saves a copy of a possibly long text.
  return std::move(*r);
}

// The handlers keep a reference to `clipboard`, so it must outlive the returned commands.
std::vector<Command> commands(large::Clipboard& clipboard) {
  return {
      {"clipboard_text", CommandKind::Async,
       [&clipboard](CommandContext&) -> Result {
         auto t = text(clipboard);
         if (!t) return std::unexpected(t.error());
         // Wrapped explicitly so that the text is answered as a JSON string.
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
