// Everything a rename search asks of a project's files: the roots, which files hold a word,
// a file's text, a folder upwards that holds a file, and path arithmetic. One implementation
// walks and searches the local disk; the other sends POSIX shell commands to an SSH server.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/filters.h"

namespace core::search {
class LineMatcher;
}

namespace core::rename {

class RenameSource {
 public:
  virtual ~RenameSource() = default;
  virtual std::string normalize_path(std::string_view path) const = 0;
  virtual std::span<const std::string> roots() const = 0;
  virtual void set_roots(std::vector<std::string> roots) = 0;
  // Files under the roots that hold one of the words as a whole word, in any letter case.
  virtual std::vector<std::string> files_containing(const std::vector<std::string>& words) = 0;
  // The decoded text; none when missing, unreadable, binary or too large.
  virtual std::optional<std::string> read_text(const std::string& path) = 0;
  // Whether read_text may be called from several threads at once.
  virtual bool reads_concurrently() const { return false; }
  // Whether the search was stopped: from then on nothing more is read, and work under way ends.
  virtual bool stopped() const { return false; }
  // The search will ask for many names (a class hierarchy's): a source may prepare for that.
  virtual void expect_many_searches() {}
  // The start folder or one of its 11 nearest ancestors that holds a regular file `name`.
  virtual std::optional<std::string> find_upwards(const std::string& start, std::string_view name) = 0;
  virtual std::string join_path(std::string_view base, std::string_view relative) const = 0;
  virtual std::optional<std::string> parent_path(std::string_view path) const = 0;
  virtual std::optional<std::string> first_error() const = 0;
};

inline constexpr uint64_t kSourceMaxFile = 8'388'608;
inline constexpr uint64_t kSourceMaxLine = 1'048'576;

// The word pattern of a search: "\b(?:w1|w2)\b" with every word taken literally; empty words
// are left out (none left: empty).
std::string word_search_pattern(const std::vector<std::string>& words);

// Paths compared component by component.
bool path_components_less(std::string_view a, std::string_view b);

class LocalRenameSource final : public RenameSource {
 public:
  LocalRenameSource(std::vector<std::string> roots, project::PathFilters filters, std::vector<std::string> masks);
  std::string normalize_path(std::string_view path) const override { return std::string(path); }
  std::span<const std::string> roots() const override { return roots_; }
  void set_roots(std::vector<std::string> roots) override;
  std::vector<std::string> files_containing(const std::vector<std::string>& words) override;
  std::optional<std::string> read_text(const std::string& path) override;
  // Each read opens the file on its own and touches nothing shared.
  bool reads_concurrently() const override { return true; }
  // The next search builds the word index at once.
  void expect_many_searches() override { many_searches_ = true; }
  std::optional<std::string> find_upwards(const std::string& start, std::string_view name) override;
  std::string join_path(std::string_view base, std::string_view relative) const override;
  std::optional<std::string> parent_path(std::string_view path) const override;
  std::optional<std::string> first_error() const override { return std::nullopt; }

  // The listed files (built on first use), for tests.
  const std::optional<std::vector<std::string>>& file_list() const { return file_list_cache_; }
  // Whether later searches go through the word index (built by the second search), for tests.
  bool indexed() const { return index_ != nullptr; }

  // Past this many (word, file) entries the index is given up and every search reads the files.
  static constexpr size_t kIndexMaxEntries = 8'000'000;
  static constexpr unsigned kIndexBucketBits = 12;

 private:
  struct WordIndex;
  void list_files();
  // The listed files among `which` (indexes into the list) whose text holds a match.
  std::vector<size_t> search_files(const std::vector<size_t>* which, const search::LineMatcher& matcher) const;
  std::shared_ptr<const WordIndex> build_index() const;

  std::vector<std::string> roots_;
  project::PathFilters filters_;
  std::vector<std::string> masks_;
  std::optional<std::vector<std::string>> file_list_cache_;
  // A search that asks for several names (a class hierarchy asks for every class in it) reads
  // every file once for the index instead of once per name.
  std::shared_ptr<const WordIndex> index_;
  size_t searches_ = 0;
  bool many_searches_ = false;
  bool index_given_up_ = false;
};

// Runs one shell command line on the server: its standard output, or an error text.
using RemoteRunner = std::function<std::expected<std::string, std::string>(const std::string& command)>;

// Reads paths from standard input and prints, per regular file, 0x01, its size, a space, the
// path, a line feed and its bytes.
extern const std::string_view kRemoteDumpScript;

class SshRenameSource final : public RenameSource {
 public:
  SshRenameSource(std::vector<std::string> roots, std::vector<std::string> prune_names,
                  std::vector<std::string> excluded_names, std::vector<std::string> masks, RemoteRunner runner);
  std::string normalize_path(std::string_view path) const override { return std::string(path); }
  std::span<const std::string> roots() const override { return roots_; }
  void set_roots(std::vector<std::string> roots) override { roots_ = std::move(roots); }
  std::vector<std::string> files_containing(const std::vector<std::string>& words) override;
  std::optional<std::string> read_text(const std::string& path) override;
  std::optional<std::string> find_upwards(const std::string& start, std::string_view name) override;
  std::string join_path(std::string_view base, std::string_view relative) const override;
  std::optional<std::string> parent_path(std::string_view path) const override;
  std::optional<std::string> first_error() const override { return first_error_; }

  // The word-search command for these words (none when nothing would be sent), for tests.
  std::optional<std::string> word_search_command(const std::vector<std::string>& words) const;
  // Fills the cache from dump output; the dumped paths whose content is text.
  std::vector<std::string> decode_remote_dump(std::string_view output);
  const std::map<std::string, std::optional<std::string>>& text_cache() const { return text_cache_; }

 private:
  std::optional<std::string> run(const std::string& command);

  std::vector<std::string> roots_;
  std::vector<std::string> prune_names_;
  std::vector<std::string> excluded_names_;
  std::vector<std::string> masks_;
  std::optional<std::string> first_error_;
  RemoteRunner runner_;
  std::map<std::string, std::optional<std::string>> text_cache_;
};

// A word for a POSIX extended expression: a backslash before each of . [ ] ( ) * + ? { } | ^ $ \.
std::string escape_ere(std::string_view word);

}  // namespace core::rename
