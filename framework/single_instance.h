// One running process per program and desktop session, over the D-Bus session bus: a
// second launch hands its command line and working folder to the running process through
// an action of the registered GApplication, and a restart gives up the bus name before
// the new process starts. Knows nothing of windows.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GVariant GVariant;

namespace framework::single_instance {

using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Adds the hand-over action to `app` before it registers; `handler` runs on the main
// thread of the running process.
void install(GApplication* app, Handler handler);

// This process's command line as it was started (program name first), and its working folder.
std::vector<std::string> own_command_line();
std::string own_working_folder();

// Hands `args` and `cwd` to the running process that `app` (registered, remote) names,
// and waits until it took them.
std::expected<void, std::string> hand_over(GApplication* app, const std::vector<std::string>& args,
                                           const std::string& cwd);

// Gives up the application's bus name, so a new process can take it; false when it cannot.
bool release_name(GApplication* app);
// Takes the name again after a restart that did not start.
void reclaim_name(GApplication* app);

// The action's parameter: the arguments and the folder as byte strings, kept exactly.
GVariant* encode(const std::vector<std::string>& args, const std::string& cwd);
std::optional<std::pair<std::vector<std::string>, std::string>> decode(GVariant* value);

}  // namespace framework::single_instance
