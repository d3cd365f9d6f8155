// Helpers of the app tests: a call with JSON arguments, run through a module's command
// table on the test's own thread, and a temporary folder by its canonical path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "app/lib/dispatcher.h"
#include "app/lib/state.h"

namespace app::testing {

inline framework::Call json_call(std::string_view name, const nlohmann::ordered_json& args,
                                 std::string window = "main") {
  framework::Call call;
  call.name = std::string(name);
  const std::string body = args.dump();
  call.body.assign(body.begin(), body.end());
  call.content_type = "application/json";
  call.window = std::move(window);
  return call;
}

// Runs the command that `call` names from `table`, as the dispatcher would but here.
inline Result run_command(std::span<const Command> table, ManagedState& state, const framework::Call& call) {
  Args args(call);
  CommandContext context{call, args, state, nullptr};
  for (const auto& command : table)
    if (command.name == call.name) return command.run(context);
  ADD_FAILURE() << "no command " << call.name;
  return null_result();
}

// A failure as the page sees it: an argument refusal's text or the error's JSON form.
inline std::string failure_text(const Result& r) {
  if (r) return "(success)";
  if (auto* refusal = std::get_if<ArgError>(&r.error())) return refusal->text;
  return command_error_to_json(std::get<CommandError>(r.error())).dump();
}

// A temporary folder, by its canonical path, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-app-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace app::testing
