// The ceiling of a terminal's output: `cat <file>` on a bare pseudo-terminal of 80 x 24, read
// in 64 KiB chunks by a plain loop until the end. Prints {"bytes":N,"seconds":S}.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kiv-bench-pty <file>\n");
    return 2;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  const auto start = std::chrono::steady_clock::now();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return 1;
  if (pid == 0) {
    ::execlp("cat", "cat", argv[1], static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<char> buffer(65536);
  unsigned long long bytes = 0;
  for (;;) {
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += static_cast<unsigned long long>(n);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"bytes\":%llu,\"seconds\":%.6f}\n", bytes, seconds);
  return 0;
}
