// The embedded interface files and how a request of the app origin finds its answer:
// lookup with fallbacks, media types and the page's content security policy.
// Knows nothing of GTK or of the program the files belong to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One file: its absolute path ("/index.html", "/assets/x.js") and its bytes as stored
// (one Brotli stream).
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;
};

// Hashes of a page's own inline scripts and styles, as CSP sources ('sha256-...').
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> styles;
};

class Assets {
 public:
  virtual ~Assets() = default;
  // The decompressed bytes of the file at exactly `path`, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  virtual std::span<const AssetEntry> list() const = 0;
  // The global script hashes followed by the page's own ones.
  virtual std::vector<std::string> script_hashes(std::string_view page) const = 0;
  virtual std::vector<std::string> style_hashes(std::string_view page) const = 0;
};

// Assets compiled into the program: entries sorted by path, the sorted global list of
// script hashes and the per-page table. The spans point into static storage.
class EmbeddedAssets final : public Assets {
 public:
  EmbeddedAssets(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                 std::span<const PageHashes> pages)
      : entries_(entries), scripts_(script_hashes), pages_(pages) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::span<const AssetEntry> list() const override { return entries_; }
  std::vector<std::string> script_hashes(std::string_view page) const override;
  std::vector<std::string> style_hashes(std::string_view page) const override;

 private:
  const PageHashes* page(std::string_view path) const;

  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> scripts_;
  std::span<const PageHashes> pages_;
};

// What the app scheme answers for one request.
struct AssetResponse {
  int status = 200;
  std::string mime;
  std::vector<std::uint8_t> body;
  std::optional<std::string> csp;  // only pages carry a policy
};

// Serves `url_path` (the request URL's path, leading "/" or not): the exact file, else
// path + ".html", path + "/index.html", then "index.html"; pages get `csp` extended with
// their script and style hashes; status 500 when not even the entry page exists.
AssetResponse serve_asset(const Assets& assets, std::string_view url_path, std::string_view csp);

// Adds to `directive` (created when absent) 'self' unless present, then `sources`.
std::string extend_csp(std::string_view csp, std::string_view directive, const std::vector<std::string>& sources);

// Media type by extension, falling back to a look at the content.
std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// Decompresses one Brotli stream; nothing when it is damaged.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace framework
