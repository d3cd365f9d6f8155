// Data for the benchmarks made at run time: the source-like lines of the generator, and
// real-shaped data built from files every Debian machine has (text lines of /usr/include and
// /usr/share/doc turned into log lines of 20 to 400 bytes and into lines of 0 to 14 bytes, a
// source tree copied from /usr/include, /usr/share/doc, the Python library and the
// interface's node_modules, and the paths below /usr).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/source_lines.h"

namespace bench {

namespace fs = std::filesystem;

inline constexpr uint64_t kMiB = 1ull << 20;
inline constexpr uint64_t kGiB = 1ull << 30;

// Text lines of the system's headers and package documents, in a fixed order, without
// leading blanks and without empty ones: about `limit` bytes of them.
inline std::vector<std::string> real_text_lines(uint64_t limit = 24 * kMiB) {
  std::vector<fs::path> files;
  for (const char* root : {"/usr/include", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& p = it->path();
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const auto ext = p.extension().string();
      if (ext == ".gz" || ext == ".png" || ext == ".jpg" || ext == ".pdf") continue;
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  // Every fourth file, so that both folders take part before the limit is reached.
  std::vector<std::string> lines;
  uint64_t total = 0;
  for (size_t i = 0; i < files.size() && total < limit; i += 4) {
    std::ifstream in(files[i], std::ios::binary);
    std::string line;
    while (std::getline(in, line) && total < limit) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      if (line.find('\0') != std::string::npos) break;  // not text after all
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line.erase(0, start);
      if (line.empty()) continue;
      total += line.size() + 1;
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) lines.push_back("no text files were found below /usr/include and /usr/share/doc");
  return lines;
}

// Cuts `s` to at most `n` bytes at a character boundary.
inline void cut_to(std::string& s, size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

// Log lines of 20 to 400 bytes: a time, a host, a level and a program with its process id,
// and a message made of one real text line or (now and then) several.
inline std::string log_lines(std::mt19937_64& rng, uint64_t size, const std::vector<std::string>& text) {
  static const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  static const char* kPrograms[] = {"sshd", "cron", "nginx", "kernel", "systemd", "app", "postgres", "dockerd"};
  std::string block;
  block.reserve(size + 4096);
  std::string line;
  while (block.size() < size) {
    const uint64_t t = rng() % 86'400'000;
    line = fmt::format("2024-05-{:02} {:02}:{:02}:{:02}.{:03} web-{} {} {}[{}]: ", 1 + rng() % 28, t / 3'600'000,
                       t / 60'000 % 60, t / 1000 % 60, t % 1000, rng() % 12, kLevels[rng() % std::size(kLevels)],
                       kPrograms[rng() % std::size(kPrograms)], 100 + rng() % 30'000);
    const uint64_t r = rng() % 100;
    const int parts = r < 70 ? 1 : r < 95 ? 2 + static_cast<int>(rng() % 2) : 4 + static_cast<int>(rng() % 5);
    for (int k = 0; k < parts; ++k) {
      if (k) line += "; ";
      line += text[rng() % text.size()];
    }
    cut_to(line, 400);
    block += line;
    block += '\n';
  }
  return block;
}

// Lines of 0 to 14 bytes: the words of real text lines, cut, with an empty line now and then.
inline std::string short_lines(std::mt19937_64& rng, uint64_t size, const std::vector<std::string>& text) {
  std::string block;
  block.reserve(size + 4096);
  while (block.size() < size) {
    const std::string& t = text[rng() % text.size()];
    size_t pos = 0;
    while (pos < t.size() && block.size() < size) {
      const size_t end = std::min(t.find(' ', pos), t.size());
      std::string word = t.substr(pos, end - pos);
      pos = end + 1;
      if (word.empty()) continue;
      cut_to(word, 14);
      if (rng() % 20 == 0) block += '\n';
      block += word;
      block += '\n';
    }
  }
  return block;
}

// Writes `block` again and again up to `size` bytes.
inline void write_repeated(const std::string& path, const std::string& block, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (uint64_t written = 0; written < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    written += n;
  }
  ::close(fd);
}

// A kind of line file: its name and a maker of a 64 MiB block of it.
struct LineData {
  std::string name;
  std::function<std::string(std::mt19937_64&, uint64_t)> make;
};

// The generator's lines, real log lines and real short lines.
inline std::vector<LineData> line_data_sets() {
  static const std::vector<std::string> text = real_text_lines();
  return {
      {"source-like (generated)", [](std::mt19937_64& rng, uint64_t n) { return source_like_lines(rng, n); }},
      {"log lines, 20-400 B", [](std::mt19937_64& rng, uint64_t n) { return log_lines(rng, n, text); }},
      {"lines of 0-14 B", [](std::mt19937_64& rng, uint64_t n) { return short_lines(rng, n, text); }},
  };
}

// Runs a shell command line made by the benchmark itself (no outside text in it).
inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// The Python library of this machine (/usr/lib/python3.N), or none.
inline std::string python_library() {
  std::string best;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("python3.") && fs::exists(e.path() / "os.py")) best = std::max(best, e.path().string());
  }
  return best;
}

// A source tree of real files: copies of /usr/include, /usr/share/doc, the Python library and
// `node_modules` (the interface's), with .gitignore files that leave parts out, a few binary
// files and a few large text files. Made once; a ".ready" file marks it complete.
inline void make_real_tree(const fs::path& root, const fs::path& node_modules) {
  if (fs::exists(root / ".ready")) return;
  fs::remove_all(root);
  fs::create_directories(root);
  auto quoted = [](const fs::path& p) { return "'" + p.string() + "'"; };
  fmt::print("copying /usr/include, /usr/share/doc, the Python library and node_modules to {} ...\n", root.string());
  shell("cp -a /usr/include " + quoted(root / "include"));
  shell("cp -a /usr/share/doc " + quoted(root / "doc"));
  if (const std::string py = python_library(); !py.empty()) shell("cp -a " + quoted(py) + " " + quoted(root / "python"));
  if (fs::exists(node_modules)) shell("cp -a " + quoted(node_modules) + " " + quoted(root / "web-node_modules"));
  std::ofstream(root / ".gitignore") << "*.pyc\n__pycache__/\n*.o\nbuild/\n";
  std::ofstream(root / "doc" / ".gitignore") << "*.gz\n";
  std::ofstream(root / "include" / ".gitignore") << "*.in\nllvm*/\n";
  std::ofstream(root / "web-node_modules" / ".gitignore") << "*.map\n";
  // Binary files, and large text files of real-shaped lines.
  fs::create_directories(root / "data");
  for (const char* bin : {"/usr/bin/bash", "/usr/bin/ls", "/usr/bin/find"})
    if (fs::exists(bin)) fs::copy_file(bin, root / "data" / (fs::path(bin).filename().string() + ".bin"));
  std::mt19937_64 rng(5);
  const auto text = real_text_lines(8 * kMiB);
  write_repeated((root / "data" / "server.log").string(), log_lines(rng, 16 * kMiB, text), 64 * kMiB);
  write_repeated((root / "data" / "generated.c").string(), source_like_lines(rng, 8 * kMiB), 24 * kMiB);
  std::ofstream(root / ".ready") << "ok\n";
}

// Half a million paths from `find /usr`: its regular files, and when there are fewer, the
// same again below other roots (as a machine with several copies of a tree has).
inline std::vector<std::string> usr_paths(size_t want = 500'000) {
  std::vector<std::string> base;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) base.push_back(it->path().string());
  }
  std::sort(base.begin(), base.end());
  std::vector<std::string> out;
  out.reserve(want);
  static const char* kRoots[] = {"", "/srv/mirror", "/home/user/sysroot", "/opt/chroot", "/var/lib/lxc/ct"};
  for (size_t r = 0; out.size() < want && r < 64 && !base.empty(); ++r) {
    const std::string prefix = r < std::size(kRoots) ? kRoots[r] : fmt::format("/srv/copy{}", r);
    for (const auto& p : base) {
      if (out.size() == want) break;
      out.push_back(prefix + p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bench
