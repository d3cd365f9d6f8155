// Images through the provider bridge: answered inline or by link, and saved with names,
// numbers and folders, falling back to Pictures where the program's folder takes none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/tests/agent_api_fixture.h"
#include "base/base64.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

std::string b64(const std::string& s) { return base::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end())); }

TEST(AgentApiImage, ImagesComeInlineOrByLink) {
  std::string answer;
  std::mutex answer_mutex;
  FakeProvider fake([&](HttpConn& conn, const SeenRequest& r) {
    if (r.target == "/img/a.jpg") return (void)conn.answer(200, kJpeg);
    if (r.target == "/img/expired") return (void)conn.answer(403, "<html>expired</html>");
    std::lock_guard lock(answer_mutex);
    conn.answer(200, answer);
  });
  Bridge b;
  b.memory().set("ai/custom/x/key", "k");
  b.memory().set("ai/anthropic/key", "k");
  const auto image = [&](const std::string& provider, const std::string& body) {
    {
      std::lock_guard lock(answer_mutex);
      answer = body;
    }
    return b.call("agent_api_image", {{"providerId", provider}, {"body", {{"model", "gpt-image-1"}, {"prompt", "fox"}, {"n", 1}}},
                                      {"base", fake.base()}, {"proxy", nullptr}});
  };
  const std::string link = fake.base("/img/a.jpg");
  auto two = image("custom:x", json{{"data", {{{"b64_json", b64(kPng) + "\n"}}, {{"url", link}}, "skip", {{"revised", 1}}}}}.dump());
  ASSERT_TRUE(two) << two.text();
  EXPECT_EQ(two.json(), (json::array({{{"data", b64(kPng)}, {"mime", "image/png"}}, {{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})));
  auto seen = fake.seen();
  EXPECT_EQ(seen[seen.size() - 2].target, "/v1/images/generations");
  EXPECT_EQ(seen[seen.size() - 2].body, R"({"model":"gpt-image-1","n":1,"prompt":"fox"})");
  EXPECT_EQ(seen.back().headers.count("authorization"), 0u) << "a download carries no key";

  struct Case {
    std::string body;
    json result;
  } cases[] = {
      {json{{"data", {{{"b64_json", b64(kJpeg)}, {"url", link}}}}}.dump(), json::array({{{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})},
      {json{{"data", {{{"b64_json", 5}, {"url", link}}}}}.dump(), json::array({{{"data", b64(kJpeg)}, {"mime", "image/jpeg"}}})},
      {json{{"data", {{{"b64_json", "aGk= aGk="}}}}}.dump(), same("agent.api.refused", "image data")},
      {json{{"data", {{{"url", fake.base("/img/expired")}}}}}.dump(), same("agent.api.refused", "HTTP 403")},
      {"{}", same("agent.api.refused", "no image in the answer")},
      {R"({"data":[]})", same("agent.api.refused", "no image in the answer")},
      {R"({"data":[{"x":1}]})", same("agent.api.refused", "no image in the answer")},
  };
  for (const auto& c : cases) {
    auto r = image("custom:x", c.body);
    EXPECT_EQ(r ? r.json() : error_members(r), c.result) << c.body;
  }
  auto broken = error_members(image("custom:x", "not json"));
  EXPECT_EQ(broken["zova"], "agent.api.refused");
  EXPECT_NE(broken["message"], "");
  const size_t asked = fake.seen().size();
  EXPECT_EQ(error_members(image("anthropic", "{}")), same("agent.api.refused", "no image models"));
  EXPECT_EQ(fake.seen().size(), asked);
}

struct Saving {
  Bridge b;
  fs::path root = b.dir.path();
  Saving() { agent_api::image_folders().program_dir = (root / "program").string(); }
  ~Saving() { agent_api::image_folders().program_dir.reset(); }
  testing::Answered save(const std::string& bytes, const std::string& name, const json& dir) {
    return b.call("agent_save_image", {{"data", b64(bytes)}, {"name", name}, {"dir", dir}});
  }
};

TEST(AgentSaveImage, NamesNumbersAndFolders) {
  Saving s;
  const std::string out = (s.root / "out").string();
  struct Case {
    std::string bytes, name;
    std::string file;
  } cases[] = {
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox.png"},
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox-2.png"},
      {kPng, "2026-05-01_10-22-03_a-red-fox", "2026-05-01_10-22-03_a-red-fox-3.png"},
      {"GIF89a..", "photo.jpg", "photo-jpg.gif"},
      {"x", "\xC3\x9C" "ber Bild!", "ber-Bild.png"},
      {kJpeg, "\xCE\xB1\xCE\xB2", "imagem.jpg"},
      {"RIFF1234WEBPdata", "w", "w.webp"},
  };
  for (const auto& c : cases) {
    auto r = s.save(c.bytes, c.name, "  " + out + "/deep/er  ");
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(r.json(), out + "/deep/er/" + c.file);
    EXPECT_EQ(base::testing::read_file(out + "/deep/er/" + c.file), c.bytes);
  }
  // A dangling link in the way is passed over, and nothing is written through it.
  fs::create_symlink(s.root / "target", out + "/deep/er/a.png");
  EXPECT_EQ(s.save(kPng, "a", out + "/deep/er").json(), out + "/deep/er/a-2.png");
  EXPECT_FALSE(fs::exists(s.root / "target"));
  EXPECT_EQ(s.save(kPng, "a", out + "/deep/er").json(), out + "/deep/er/a-3.png");

  // No folder given (or only spaces): beside the program, and the write test leaves nothing.
  for (const json& dir : {json(nullptr), json("   ")}) {
    auto r = s.save(kPng, "p", dir);
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(fs::path(r.json().get<std::string>()).parent_path(), s.root / "program/imagens-geradas");
  }
  EXPECT_EQ(base::testing::list_dir(s.root / "program/imagens-geradas"), (std::vector<std::string>{"p-2.png", "p.png"}));

  for (const std::string bad : {"aGk", "aGk=\naGk=", "!!!!"})
    EXPECT_EQ(error_members(s.b.call("agent_save_image", {{"data", bad}, {"name", "x"}, {"dir", out}})), same("io", "image data"));
  EXPECT_TRUE(s.b.call("agent_save_image", {{"data", " " + b64(kPng) + "\n"}, {"name", "trimmed"}, {"dir", out}}));
  base::testing::write_file(s.root / "afile", "");
  EXPECT_EQ(error_members(s.save(kPng, "x", (s.root / "afile/sub").string()))["zova"], "io");
}

TEST(AgentSaveImage, AProgramFolderThatCannotTakeImagesSendsThemToPictures) {
  Saving s;
  // Nothing can be made there, for root too: the program's "folder" is a file.
  base::testing::write_file(s.root / "program", "");
  // No Pictures folder known: "unknown path".
  EXPECT_EQ(error_members(s.save(kPng, "p", nullptr)), same("io", "unknown path"));
  fs::create_directories(s.root / ".config");
  base::testing::write_file(s.root / ".config/user-dirs.dirs", "# made by a test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  auto r = s.save(kPng, "p", nullptr);
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.json(), (s.root / "Bilder/Kiv Zova/p.png").string());
  EXPECT_EQ(base::testing::read_file(s.root / "program"), "");
}

}  // namespace
}  // namespace app
