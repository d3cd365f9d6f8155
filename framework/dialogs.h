// The native open and save dialogs (GTK's file chooser, or the desktop portal's when
// there is one), modal to a window. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/dialog_options.h"

typedef struct _GtkWindow GtkWindow;

namespace framework {

// `done` gets the chosen paths, or nothing when the dialog was cancelled.
void run_open_dialog(GtkWindow* parent, const OpenOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done);
void run_save_dialog(GtkWindow* parent, const SaveOptions& options,
                     std::function<void(std::optional<std::string>)> done);

}  // namespace framework
