// Plain text on the desktop's "CLIPBOARD" selection.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/large/sessions.h"
#include "framework/clipboard.h"
#include "app/lib/dispatcher.h"

namespace app::clipboard {

// The clipboard failure as "copy.failed", its text (message and detail) by its kind.
CommandError copy_failed(const framework::ClipboardError& e);

// Puts `text` on offer and returns at once; "copy.failed" without a window system.
std::expected<void, CommandError> set_text(large::Clipboard& clipboard, const std::string& text);
// The selection's text, "" when it holds none or its owner does not answer in time;
// "copy.failed" only without a window system.
std::expected<std::string, CommandError> text(large::Clipboard& clipboard);

std::vector<Command> commands(large::Clipboard& clipboard);

}  // namespace app::clipboard
