// What every benchmark shares: child processes timed to their exit with their peak memory,
// ours and the peer alternated pair by pair, ratios reported by their minimum and median,
// goals printed as met or MISSED, and the machine's load beside the figures.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
inline double ms_since(Clock::time_point t) { return 1000 * seconds_since(t); }

// This program, for running a part of a benchmark as a fresh process of its own.
inline std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

struct Run {
  double seconds = 0;
  uint64_t max_rss_kb = 0;  // peak resident memory of the child
  int status = -1;          // exit code, or -1 when it did not exit normally
  uint64_t out_bytes = 0;
  uint64_t out_lines = 0;
  std::string out;  // what it printed, when asked to keep it
};

struct RunSpec {
  std::vector<std::string> argv;
  std::string stdin_path;    // empty: /dev/null
  bool keep_output = false;  // else only counted
};

// The measuring step of run_process, in a fresh image of this program (so that the measured
// child is forked from a small process: a child's peak memory counts the pages of the
// process it was forked from). Runs argv[2..] with the inherited standard input and output,
// and writes its time, peak memory and status to descriptor 3. Every benchmark's main calls
// this first.
inline bool measure_main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--kiv-measure") return false;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(3);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const std::string report = fmt::format("{} {} {}", seconds_since(start), usage.ru_maxrss,
                                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (::write(3, report.data(), report.size()) < 0) std::_Exit(1);
  std::_Exit(0);
}

// Runs the program to its end, reading everything it prints as it prints it (as a pipe to a
// terminal or to another program would); timed from its fork to its exit.
inline Run run_process(const RunSpec& spec) {
  int out[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const std::string self = self_exe();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(spec.stdin_path.empty() ? "/dev/null" : spec.stdin_path.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(report[1], 3);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--kiv-measure")};
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(report[1]);
  Run r;
  std::vector<char> buf(1 << 16);
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) {
    r.out_bytes += static_cast<uint64_t>(n);
    r.out_lines += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    if (spec.keep_output) r.out.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(out[0]);
  std::string text;
  for (ssize_t n; (n = ::read(report[0], buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<size_t>(n));
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  long long rss = 0;
  if (std::sscanf(text.c_str(), "%lf %lld %d", &r.seconds, &rss, &r.status) != 3) r.status = -1;
  r.max_rss_kb = static_cast<uint64_t>(rss);
  return r;
}

// Exits with a message when a program could not run or failed.
inline Run run_checked(const RunSpec& spec, int allowed_status = 0) {
  Run r = run_process(spec);
  if (r.status != 0 && r.status != allowed_status) {
    std::fprintf(stderr, "%s ended with status %d (is it installed?)\n", spec.argv[0].c_str(), r.status);
    std::exit(1);
  }
  return r;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

// The figures of ours against a peer over alternated pairs: the times of each and the ratio
// of every pair (ours / peer, lower is better for ours), never a best-of.
struct Pairs {
  std::vector<double> ours, peer, ratio;
  double ratio_min() const { return ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end()); }
  double ratio_max() const { return ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end()); }
  double ratio_median() const { return median(ratio); }
};

inline constexpr int kPairs = 5;

// Runs `ours` and `peer` one after the other `pairs` times, the order swapping every pair so
// neither always runs first; each answers its time in seconds.
inline Pairs alternate(int pairs, const std::function<double()>& ours, const std::function<double()>& peer) {
  Pairs p;
  for (int i = 0; i < pairs; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    p.ours.push_back(a);
    p.peer.push_back(b);
    p.ratio.push_back(a / b);
  }
  return p;
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The load of the machine when figures were measured: other engineers build and test on it.
inline std::string machine_load() {
  double l1 = 0, l5 = 0, l15 = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &l1, &l5, &l15) != 3) l1 = l5 = l15 = 0;
    std::fclose(f);
  }
  return fmt::format("{} processors, load average {:.1f} {:.1f} {:.1f}", std::thread::hardware_concurrency(), l1,
                     l5, l15);
}

// A temporary folder for a benchmark's data, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Reads a file once so that it is in the page cache.
inline void warm_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(1 << 20);
  while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

// Drops a file's pages from the page cache (only that file's: the programs that read it stay
// cached, as they do for a user whose editor is already running).
inline void drop_file_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace bench
