// Build-time tool: turns a folder of interface files into a Brotli blob and a C++ table
// of entries, script hashes and per-page inline hashes, plus the window icon as RGBA.
//
//   kiv-embed-assets <dist-dir> <out.cpp> <out.bin> <icon.png> <function-name> [<header>]
//
// The generated source defines `const framework::AppAssets& <function-name>()`, after
// including <header> when given (it declares a qualified function name).
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Inline <script> (without src) and <style> bodies of a page.
std::vector<std::string> inline_blocks(const std::string& html, const std::string& tag) {
  std::vector<std::string> out;
  size_t pos = 0;
  const std::string open = "<" + tag, close = "</" + tag + ">";
  while ((pos = html.find(open, pos)) != std::string::npos) {
    size_t gt = html.find('>', pos);
    if (gt == std::string::npos) break;
    std::string attrs = html.substr(pos, gt - pos);
    size_t end = html.find(close, gt);
    if (end == std::string::npos) break;
    if (tag != "script" || attrs.find(" src=") == std::string::npos) {
      std::string body = html.substr(gt + 1, end - gt - 1);
      if (!body.empty()) out.push_back(body);
    }
    pos = end + close.size();
  }
  return out;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_script(const std::string& path) {
  return path.ends_with(".js") || path.ends_with(".mjs");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: kiv-embed-assets <dist-dir> <out.cpp> <out.bin> <icon.png> <function-name> [<header>]\n";
    return 2;
  }
  const fs::path dist = argv[1], out_cpp = argv[2], out_bin = argv[3], icon = argv[4];
  const std::string function = argv[5];
  const std::string header = argc == 7 ? argv[6] : "";

  struct File {
    std::string path;
    size_t offset, length;
  };
  std::vector<File> files;
  std::vector<std::string> script_hashes;
  struct Page {
    std::string path;
    std::vector<std::string> scripts, styles;
  };
  std::vector<Page> pages;
  std::string blob;

  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  for (const auto& p : found) {
    std::string rel = "/" + fs::relative(p, dist).generic_string();
    std::string data = read_file(p);
    if (is_script(rel)) script_hashes.push_back(csp_hash(data));
    if (rel.ends_with(".html")) {
      Page page{rel, {}, {}};
      for (const auto& s : inline_blocks(data, "script")) page.scripts.push_back(csp_hash(s));
      for (const auto& s : inline_blocks(data, "style")) page.styles.push_back(csp_hash(s));
      if (!page.scripts.empty() || !page.styles.empty()) pages.push_back(page);
    }
    std::string stored = brotli(data);
    files.push_back({rel, blob.size(), stored.size()});
    blob += stored;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  std::sort(script_hashes.begin(), script_hashes.end());
  if (files.empty()) {
    std::cerr << "no files in " << dist << "\n";
    return 1;
  }

  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  if (!loaded) {
    std::cerr << "cannot read icon " << icon << ": " << error->message << "\n";
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(rgba, 32, 32, GDK_INTERP_BILINEAR);
  std::string pixels;
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* base = gdk_pixbuf_read_pixels(scaled);
  for (int y = 0; y < 32; ++y) pixels.append(reinterpret_cast<const char*>(base + y * stride), 32 * 4);
  g_object_unref(scaled);
  g_object_unref(rgba);
  g_object_unref(loaded);

  std::ofstream(out_bin, std::ios::binary) << blob;

  std::ostringstream cpp;
  cpp << "// Generated by kiv-embed-assets from " << dist.generic_string() << "; do not edit.\n"
      << "// blob size " << blob.size() << ", first hash " << (script_hashes.empty() ? "-" : script_hashes[0]) << "\n"
      << "#include \"framework/app_assets.h\"\n"
      << (header.empty() ? std::string() : "#include \"" + header + "\"\n") << "\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.local kiv_asset_blob\\nkiv_asset_blob:\\n.incbin "
      << "\\\"" << fs::absolute(out_bin).string() << "\\\"\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char kiv_asset_blob[];\n\n"
      << "namespace {\n"
      << "using framework::AssetEntry;\n"
      << "const AssetEntry kEntries[] = {\n";
  for (const auto& f : files)
    cpp << "  {" << quote(f.path) << ", {kiv_asset_blob + " << f.offset << ", " << f.length << "}},\n";
  cpp << "};\nconst std::string_view kScripts[] = {\n";
  for (const auto& h : script_hashes) cpp << "  " << quote(h) << ",\n";
  if (script_hashes.empty()) cpp << "  \"\",\n";
  cpp << "};\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    cpp << "const std::string_view kPage" << i << "Scripts[] = {\"\"";
    for (const auto& h : pages[i].scripts) cpp << ", " << quote(h);
    cpp << "};\nconst std::string_view kPage" << i << "Styles[] = {\"\"";
    for (const auto& h : pages[i].styles) cpp << ", " << quote(h);
    cpp << "};\n";
  }
  cpp << "const framework::PageHashes kPages[] = {\n";
  for (size_t i = 0; i < pages.size(); ++i)
    cpp << "  {" << quote(pages[i].path) << ", std::span(kPage" << i << "Scripts).subspan(1), std::span(kPage" << i
        << "Styles).subspan(1)},\n";
  if (pages.empty()) cpp << "  {\"\", {}, {}},\n";
  cpp << "};\nconst unsigned char kIcon[] = {";
  for (size_t i = 0; i < pixels.size(); ++i) cpp << (i % 24 == 0 ? "\n  " : "") << unsigned(uint8_t(pixels[i])) << ",";
  cpp << "\n};\n}  // namespace\n\n"
      << "const framework::AppAssets& " << function << "() {\n"
      << "  static const framework::AppAssets assets{\n"
      << "      framework::EmbeddedAssets(kEntries, std::span(kScripts).first(" << script_hashes.size()
      << "), std::span(kPages).first(" << pages.size() << ")),\n"
      << "      std::span<const unsigned char, 4096>(kIcon, 4096)};\n"
      << "  return assets;\n}\n";
  std::ofstream(out_cpp) << cpp.str();
  return 0;
}
