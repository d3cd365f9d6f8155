/*
 * Turns a request path into a response: serve_asset tries a list of keys against Assets::get,
 * picks a media type and, for HTML pages, runs the given policy through extend_csp twice, once for
 * scripts and once for styles. EmbeddedAssets answers the lookups from tables it only views, so
 * their storage has to outlive it. A file is decompressed when get finds it, and again on the next
 * request, since no result is kept.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace framework {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result;
  // Each pass reuses the 64 KiB buffer and appends only what was written up to next_out, so 150
  // KiB of output takes at least three passes. The whole input is offered at the start, so a
  // request for more input means the stream is cut short; that ends the loop and becomes nullopt
  // below.
  do {
    size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  // The binary search relies on entries_ being sorted by path; out of order, an existing file
  // could be missed. lower_bound gives the first path not less than the wanted one, hence the
  // equality check: "/b" among "/a" and "/c" lands on "/c" and is a miss.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->stored);
}

const PageHashes* EmbeddedAssets::page(std::string_view path) const {
  // A linear scan, so unlike entries_ the page table needs no order; the first match wins.
  for (const auto& p : pages_)
    if (p.page == path) return &p;
  return nullptr;
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view path) const {
  std::vector<std::string> out(scripts_.begin(), scripts_.end());
  if (const PageHashes* p = page(path)) out.insert(out.end(), p->scripts.begin(), p->scripts.end());
  return out;
}

std::vector<std::string> EmbeddedAssets::style_hashes(std::string_view path) const {
  std::vector<std::string> out;
  if (const PageHashes* p = page(path)) out.assign(p->styles.begin(), p->styles.end());
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string extend_csp(std::string_view csp, std::string_view directive, const std::vector<std::string>& sources) {
  std::vector<std::string> parts;
  bool found = false;
  size_t start = 0;
  // The last segment sets end to csp.size(), so start becomes one more than that and the loop
  // stops. Empty segments are dropped: "a;;b;" comes out as "a; b".
  while (start <= csp.size()) {
    size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = trim(csp.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    std::string text(part);
    std::string_view name = part.substr(0, part.find(' '));
    if (name == directive) {
      found = true;
      bool has_self = false;
      // Compares whole space-separated tokens, so 'self' counts only when it stands alone. With
      // the source 'sha256-x', both "script-src 'self'" and an empty policy become "script-src
      // 'self' 'sha256-x'".
      for (size_t i = 0; i < part.size();) {
        size_t j = part.find(' ', i);
        if (j == std::string_view::npos) j = part.size();
        if (part.substr(i, j - i) == "'self'") has_self = true;
        i = j + 1;
      }
      if (!has_self) text += " 'self'";
      for (const auto& s : sources) text += " " + s;
    }
    parts.push_back(std::move(text));
  }
  if (!found) {
    std::string text = std::string(directive) + " 'self'";
    for (const auto& s : sources) text += " " + s;
    parts.push_back(std::move(text));
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},        {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},       {".json", "application/json"},
      {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},      {".wasm", "application/wasm"},
      {".txt", "text/plain"},        {".ttf", "font/ttf"},         {".map", "application/json"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  auto starts = [&](std::string_view magic) {
    // The cast to unsigned matters for "\x89": where char is signed it would be negative and never
    // equal the byte 0x89.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
  };
  if (starts("\x89PNG")) return "image/png";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  if (starts("<!doctype html") || starts("<!DOCTYPE html") || starts("<html")) return "text/html";
  return "application/octet-stream";
}

AssetResponse serve_asset(const Assets& assets, std::string_view url_path, std::string_view csp) {
  std::string path(url_path);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". An
  // empty path reaches the entry page through the last key, and so does an unknown path, with
  // status 200. A file that fails to decompress counts as absent here.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    AssetResponse response;
    response.mime = mime_type_for(key, *bytes);
    if (ends_with(key, ".html")) {
      // Hashes are looked up by the key that matched, not by url_path, because the page table is
      // keyed by file path. The second call extends the result of the first, so one policy carries
      // both directives.
      std::string policy = extend_csp(csp, "script-src", assets.script_hashes(key));
      policy = extend_csp(policy, "style-src", assets.style_hashes(key));
      response.csp = std::move(policy);
      response.mime = "text/html";
    }
    response.body = std::move(*bytes);
    return response;
  }
  std::string text = "asset not found: " + path;
  return AssetResponse{500, "text/plain", std::vector<std::uint8_t>(text.begin(), text.end()), std::nullopt};
}

}  // namespace framework
