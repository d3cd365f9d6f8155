// Helpers of the tests of every library: a temporary folder removed afterwards, whole-file reads
// and writes, folder listings, and an environment variable or a locale set for one test.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace base::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// A test with a temporary folder of its own: `p` names a path inside it, `present` whether
// anything (a dangling link too) stands there.
class FolderTest : public ::testing::Test {
 protected:
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
  bool present(const std::string& rel) const { return std::filesystem::exists(std::filesystem::symlink_status(p(rel))); }
  TempDir dir_;
};

// Writes the whole file, making its folders first when they are missing.
inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Names in the folder, sorted.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the C locale of the whole process (LC_ALL) for one test and puts the old one back;
// `active` is false when the system lacks that locale.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(::setlocale(LC_ALL, nullptr)) { active_ = ::setlocale(LC_ALL, name) != nullptr; }
  ~ScopedLocale() { ::setlocale(LC_ALL, old_.c_str()); }
  bool active() const { return active_; }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string old_;
  bool active_ = false;
};

// A locale whose decimal mark is a comma, which printf's %f and strtod follow.
inline constexpr char kCommaLocale[] = "pt_BR.UTF-8";

}  // namespace base::testing
