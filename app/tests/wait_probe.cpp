// Test program: as a launcher, the real waiting launcher; as its child (started with
// "--wait-token"), records its arguments, waits a little and removes the token.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/launch/launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--wait-token") {
      std::ofstream out(std::getenv("KIV_PROBE_RECORD"));
      for (size_t k = 1; k < args.size(); ++k) out << args[k] << "\n";
      out.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      app::launch::wait_done(args[i + 1]);
      return 0;
    }
  }
  auto status = app::launch::run_wait_launcher(args, app::launch::system_wait_launcher());
  return status ? *status : 42;
}
