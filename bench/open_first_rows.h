// The open that the open benchmark times, shared by its two programs: the benchmark itself
// (linked as the editor's libraries are) and the same open linked statically.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "large/session/open.h"
#include "large/view/viewport_render.h"

namespace bench {

constexpr uint32_t kFirstRows = 60;

// Opens the file, asks for the first viewport until its 60 rows are known (an interface asks
// again on its next frame; here every 100 µs) and prints them. Exits without waiting for the
// scan, as a process that has what it wanted does.
// With KIV_BENCH_OPEN_SPLIT set, the times (steady clock, ns) at entry, once opened and once the
// rows are known go to stderr with the number of viewport calls, so that a driver that knows
// when it started the process and when it was reaped can split a run.
inline int open_first_rows(const std::string& path) {
  auto now_ns = [] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  };
  const bool split = std::getenv("KIV_BENCH_OPEN_SPLIT") != nullptr;
  const long long entered = split ? now_ns() : 0;
  auto session = large::open_large_document(path, std::nullopt, std::nullopt);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().display().c_str());
    return 1;
  }
  const long long opened = split ? now_ns() : 0;
  int calls = 0;
  large::ViewportReq req;
  req.rows = kFirstRows;
  req.cols = 200;
  for (;;) {
    auto reply = large::render_viewport(**session, req);
    ++calls;
    if (!reply) {
      std::fprintf(stderr, "viewport failed: %s\n", reply.error().display().c_str());
      return 1;
    }
    if (reply->lines.size() >= kFirstRows) {
      std::string out;
      for (const auto& line : reply->lines) {
        out += line.text;
        out += '\n';
      }
      if (split) std::fprintf(stderr, "split %lld %lld %lld %d\n", entered, opened, now_ns(), calls);
      // One write, as head makes.
      for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
      }
      std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace bench
