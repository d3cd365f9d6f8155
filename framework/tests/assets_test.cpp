#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

constexpr std::string_view kCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

std::vector<std::uint8_t> compress(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A registry shaped like a real build: entry page, a module, a style sheet, an image.
class AssetsTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> page = compress("<!doctype html><html><body>entry</body></html>");
  std::vector<std::uint8_t> script = compress("export const x = 1;");
  std::vector<std::uint8_t> style = compress("body{color:red}");
  std::vector<std::uint8_t> image = compress("\x89PNG....");
  std::vector<AssetEntry> entries{{"/assets/index-AAAA.css", style},
                                  {"/assets/index-BBBB.js", script},
                                  {"/assets/logo-CCCC.png", image},
                                  {"/index.html", page}};
  std::vector<std::string_view> hashes{"'sha256-aaa='", "'sha256-bbb='"};
  EmbeddedAssets assets{entries, hashes, {}};
};

TEST_F(AssetsTest, BareOriginAndIndexGiveTheSamePageWithTheExtendedPolicy) {
  for (std::string_view path : {"", "/", "/index.html", "index.html", "/index"}) {
    SCOPED_TRACE(std::string(path));
    AssetResponse r = serve_asset(assets, path, kCsp);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_EQ(text_of(r.body), "<!doctype html><html><body>entry</body></html>");
    ASSERT_TRUE(r.csp);
    EXPECT_EQ(*r.csp, std::string(kCsp) + "; script-src 'self' 'sha256-aaa=' 'sha256-bbb='");
  }
}

TEST_F(AssetsTest, UnknownPathFallsBackToTheEntryPage) {
  AssetResponse r = serve_asset(assets, "/no/such/file.js", kCsp);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/html");
  EXPECT_TRUE(r.csp);
}

TEST_F(AssetsTest, FilesOtherThanPagesCarryTheirTypeAndNoPolicy) {
  struct Case {
    std::string_view path, mime, body;
  } cases[] = {{"/assets/index-AAAA.css", "text/css", "body{color:red}"},
               {"/assets/index-BBBB.js", "text/javascript", "export const x = 1;"},
               {"/assets/logo-CCCC.png", "image/png", "\x89PNG...."}};
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(assets, c.path, kCsp);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    EXPECT_EQ(text_of(r.body), c.body) << c.path;
    EXPECT_FALSE(r.csp) << c.path;
  }
}

TEST(Assets, WithoutAnEntryPageTheAnswerIs500) {
  std::vector<AssetEntry> none;
  EmbeddedAssets empty{none, {}, {}};
  AssetResponse r = serve_asset(empty, "/x", kCsp);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.mime, "text/plain");
  EXPECT_FALSE(text_of(r.body).empty());
}

TEST(Assets, DamagedStreamIsNotServedAsContent) {
  std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
  std::vector<AssetEntry> entries{{"/index.html", junk}};
  EmbeddedAssets broken{entries, {}, {}};
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_EQ(serve_asset(broken, "/", kCsp).status, 500);
}

TEST(Assets, PageHashesFollowTheGlobalOnes) {
  std::vector<std::uint8_t> page = compress("<html></html>");
  std::vector<AssetEntry> entries{{"/index.html", page}};
  std::vector<std::string_view> global{"'sha256-g='"};
  std::vector<std::string_view> own_scripts{"'sha256-p='"};
  std::vector<std::string_view> own_styles{"'sha256-s='"};
  std::vector<PageHashes> pages{{"/index.html", own_scripts, own_styles}};
  EmbeddedAssets a{entries, global, pages};
  EXPECT_EQ(a.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-g='", "'sha256-p='"}));
  EXPECT_EQ(a.script_hashes("/other.html"), (std::vector<std::string>{"'sha256-g='"}));
  AssetResponse r = serve_asset(a, "/", "default-src 'self'; style-src 'unsafe-inline'");
  EXPECT_EQ(*r.csp, "default-src 'self'; style-src 'unsafe-inline' 'self' 'sha256-s='; script-src 'self' 'sha256-g=' 'sha256-p='");
}

TEST(Csp, ExtendingKeepsAnExistingSelfOnceAndAddsSources) {
  struct Case {
    std::string_view csp, expected;
  } cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'h1'"},
      {"script-src 'self'; img-src data:", "script-src 'self' 'h1'; img-src data:"},
      {"script-src 'none';", "script-src 'none' 'self' 'h1'"},
      {"", "script-src 'self' 'h1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(extend_csp(c.csp, "script-src", {"'h1'"}), c.expected) << c.csp;
}

TEST(MimeType, ExtensionFirstThenContent) {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(mime_type_for("/a.woff2", {}), "font/woff2");
  EXPECT_EQ(mime_type_for("/a.mjs", {}), "text/javascript");
  EXPECT_EQ(mime_type_for("/blob", bytes("\x89PNG\r\n")), "image/png");
  EXPECT_EQ(mime_type_for("/blob", bytes("zzz")), "application/octet-stream");
}

}  // namespace
}  // namespace framework
