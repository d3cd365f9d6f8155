// The line diff against git: a generated pair of files (2,000,000 lines of about 30 bytes by
// default, 1 % of the lines replaced, inserted or deleted), timed as `line_hunks` over the two
// texts in memory and as the large-file compare job over the files, each beside
// `git diff --no-index --histogram` of the same files in the same run, alternated. Prints the
// ratios' minimum and median, both sides' removed and added totals, and the peak memory of
// each of ours, measured in a child process of its own.
//   kiv-bench-compare [lines] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/compare/large_compare.h"
#include "core/diff/line_diff.h"

// Both spawns below pass it on, which is how the variables run_git sets with setenv reach git.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string random_line(std::mt19937_64& rng) {
  static const char* words[] = {"select", "from", "where", "value", "count", "order", "user", "item", "price", "name"};
  std::string line = fmt::format("{} {} {} {:08}", words[rng() % 10], words[rng() % 10], words[rng() % 10], rng() % 100000000);
  // Only ever pads: three words of at most six letters, three spaces and eight digits make 29 at
  // the longest, 23 at the shortest. With its newline each line is 30 bytes, as the reserve in
  // generate assumes.
  line.resize(29, '.');
  return line;
}

void generate(const fs::path& left, const fs::path& right, std::size_t lines) {
  std::mt19937_64 rng(7);
  std::string a, b;
  a.reserve(lines * 30);
  b.reserve(lines * 30);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = random_line(rng);
    a += line + "\n";
    // Three of 300 values change something, which gives the 1 %. The left text gets the line in
    // every case; only the right one differs.
    const auto r = rng() % 300;
    if (r == 0) b += random_line(rng) + "\n";                      // replaced
    else if (r == 1) b += line + "\n" + random_line(rng) + "\n";  // inserted
    else if (r != 2) b += line + "\n";                           // r == 2: deleted
  }
  std::ofstream(left, std::ios::binary) << a;
  std::ofstream(right, std::ios::binary) << b;
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string out(fs::file_size(p), '\0');
  f.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Runs git with the user's settings left out; its output to `out` (a path) and its time.
double run_git(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {"git", "diff", "--no-index", "--histogram"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  // The pointers lead into the strings of `argv`, which must not change or grow until the spawn is
  // done.
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes straight to a file, so no reading of a pipe by this process falls into the
  // measured time.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "git", &actions, nullptr, ptrs.data(), environ) != 0) {
    fmt::print(stderr, "git could not start\n");
    std::exit(1);
  }
  // git diff --no-index exits with 1 when the files differ, so a status other than 0 is the normal
  // outcome here.
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename F>
double timed(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of this process (its own mapping since exec), in MB.
double own_peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// Peak resident memory in MB of this program run again with `args`, a fresh process that
// reports its own peak, so that nothing of this one counts.
double peak_mb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "/proc/self/exe");
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, so the one figure it prints is all that arrives
  // here.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's own write end is closed by now; were it open, the loop below would never see the
  // end of the pipe.
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Looked at only after both ends are closed, so a failed start leaves no descriptor behind. The
  // read has then simply ended at once, as nobody holds the write end.
  if (rc != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  return out.empty() ? -1 : std::stod(out);
}

struct Totals {
  std::uint64_t removed = 0, added = 0;
};

// A replaced line counts on both sides, one removed and one added, just as git prints it with "-"
// and "+".
Totals totals_of(const std::vector<core::diff::Hunk>& hunks) {
  Totals t;
  for (const auto& h : hunks) {
    t.removed += h.left_count;
    t.added += h.right_count;
  }
  return t;
}

Totals git_totals(const std::string& patch) {
  Totals t;
  // Nothing counts before the first "@@", or the "---" and "+++" header lines would be taken for
  // changes. It is never reset, so the patch must cover a single pair of files.
  bool body = false;
  std::size_t pos = 0;
  while (pos < patch.size()) {
    std::size_t end = patch.find('\n', pos);
    if (end == std::string::npos) end = patch.size();
    const std::string_view line(patch.data() + pos, end - pos);
    if (line.starts_with("@@")) body = true;
    else if (body && line.starts_with("-")) ++t.removed;
    else if (body && line.starts_with("+")) ++t.added;
    pos = end + 1;
  }
  return t;
}

struct Figures {
  std::vector<double> ratios;
  // A diff whose totals differ from git's fails whatever its time.
  void print(const char* what, bool same_answer) {
    // Sorting puts the minimum first and the median in the middle; for an even number it is the
    // mean of the two middle ratios. There must be at least one.
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    fmt::print("  {}: ratio to git min {:.3f}, median {:.3f}; goal <= 0.25: {}{}\n", what, ratios.front(), median,
               same_answer && median <= 0.25 ? "met" : "MISSED", same_answer ? "" : " (totals differ from git's)");
  }
};

std::string machine_load() {
  double l[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3) l[0] = l[1] = l[2] = 0;
    std::fclose(f);
  }
  return fmt::format("{} processors, load average {:.1f} {:.1f} {:.1f}", std::thread::hardware_concurrency(), l[0],
                     l[1], l[2]);
}

}  // namespace

int main(int argc, char** argv) {
  // The measured runs of peak_mb.
  if (argc == 4 && std::string_view(argv[1]) == "--hunks") {
    // Both texts stay in memory throughout, so the peak reported for this mode includes them.
    const std::string ca = read_all(argv[2]), cb = read_all(argv[3]);
    // The result is used for the exit code, so the diff cannot be dropped as unused work.
    const bool found = !core::diff::line_hunks(ca, cb, {}).empty();
    fmt::print("{}\n", own_peak_mb());
    return found ? 0 : 1;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--job") {
    std::atomic<bool> cancel{false};
    core::compare::run_large_compare(argv[2], argv[3], {}, cancel, [](std::string) {});
    fmt::print("{}\n", own_peak_mb());
    return 0;
  }
  const std::size_t lines = argc > 1 ? std::stoull(argv[1]) : 2000000;
  // Five rounds at the least: asking for 3 still runs 5.
  const int rounds = std::max(5, argc > 2 ? std::stoi(argv[2]) : 5);
  std::string tmpl = (fs::temp_directory_path() / "kiv-bench-compare-XXXXXX").string();
  // mkdtemp writes the final name over the X's in `tmpl` itself, so the path is taken from it only
  // afterwards.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path left = dir / "left.txt", right = dir / "right.txt";
  generate(left, right, lines);
  // Read once, outside the clock: line_hunks is timed without file reading, while git and the
  // compare job read the files themselves.
  const std::string a = read_all(left), b = read_all(right);
  fmt::print("compare of {} lines ({:.0f} MB and {:.0f} MB), 1 % of the lines replaced, inserted or deleted, {} "
             "alternated pairs; {}\n",
             lines, a.size() / 1e6, b.size() / 1e6, rounds, machine_load());

  // -U0 leaves out context lines, which the totals do not need. The timed runs further down keep
  // git's default context.
  run_git({"-U0", left.string(), right.string()}, (dir / "git.diff").string());
  const Totals theirs = git_totals(read_all(dir / "git.diff"));
  const Totals ours = totals_of(core::diff::line_hunks(a, b, {}));
  fmt::print("  totals: ours removed {} added {}; git --histogram removed {} added {}\n", ours.removed, ours.added,
             theirs.removed, theirs.added);

  Figures in_memory, job;
  const std::string sink = (dir / "out.diff").string();
  for (int r = 0; r < rounds; ++r) {
    // git goes first in even rounds and last in odd ones, so that a machine growing slower or
    // warmer does not favour one side.
    const bool git_first = r % 2 == 0;
    double git_time = 0, hunks_time = 0, job_time = 0;
    const auto ours_now = [&] {
      hunks_time = timed([&] { (void)core::diff::line_hunks(a, b, {}); });
      job_time = timed([&] {
        std::atomic<bool> cancel{false};
        core::compare::run_large_compare(left.string(), right.string(), {}, cancel, [](std::string) {});
      });
    };
    if (!git_first) ours_now();
    git_time = run_git({left.string(), right.string()}, sink);
    if (git_first) ours_now();
    fmt::print("  round {}: git {:.3f} s, line_hunks {:.3f} s, compare job {:.3f} s\n", r + 1, git_time, hunks_time, job_time);
    // Both of ours are divided by the same git run, the one of their own round.
    in_memory.ratios.push_back(hunks_time / git_time);
    job.ratios.push_back(job_time / git_time);
  }
  // Equal totals are the test, not equal hunks: two diffs may place a change differently and still
  // both be right.
  const bool same = ours.removed == theirs.removed && ours.added == theirs.added;
  in_memory.print("line_hunks in memory", same);
  job.print("compare job on the files", same);

  const double hunks_peak = peak_mb({"--hunks", left.string(), right.string()});
  const double job_peak = peak_mb({"--job", left.string(), right.string()});
  // The texts are counted in units of 1,048,576 bytes, like the peaks beside them; the sizes in
  // the heading are in millions of bytes.
  fmt::print("  peak memory: line_hunks {:.0f} MB with the two texts ({:.0f} MB of them), compare job {:.0f} MB; "
             "goal <= 300 MB: {}\n",
             hunks_peak, (a.size() + b.size()) / 1048576.0, job_peak,
             std::max(hunks_peak, job_peak) <= 300 ? "met" : "MISSED");
  // Printed again at the end: a load far from the one in the heading means the machine was not
  // quiet throughout.
  fmt::print("  ({})\n", machine_load());
  fs::remove_all(dir);
  return 0;
}
