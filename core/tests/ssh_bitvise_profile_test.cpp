// The Bitvise profile reader on profiles made here, byte by byte, and the folder listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/ssh/import/bitvise_profile.h"
#include "core/ssh/keys/wire.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A profile as the client writes the parts the reader looks at; every field can be bent.
struct ProfileMaker {
  // The product name and its space take ten characters, so the version starts at index 10.
  std::string header = "Tunnelier 8.51";
  std::optional<std::uint32_t> section_count;  // written for "9." headers
  std::string host = "10.0.0.7";
  std::uint32_t port = 0;
  std::uint8_t obfuscation = 0, flag6 = 0, flag7 = 0;
  std::string user = "root";
  // Each unset value leaves the profile well formed. section0_size replaces the first entry of the
  // size table, size_delta is added to the third, and text_length replaces the whole profile with
  // one long string.
  std::optional<std::uint32_t> section0_size, size_delta, text_length;
  bool cut_user = false;

  // The fields stand in the order the reader takes them. The user comes last, so dropping the
  // section's final byte damages only that string.
  Bytes section1() const {
    Bytes s;
    write_ssh_string(s, host);
    write_ssh_u32(s, port);
    s.push_back(obfuscation);
    write_ssh_string(s, "");
    write_ssh_string(s, "");
    s.push_back(flag6);
    s.push_back(flag7);
    write_ssh_string(s, user);
    if (cut_user) s.resize(s.size() - 1);
    return s;
  }
  // Lays out the header string, the section count for version 9, a table with one size per
  // section, and then the section bodies in the table's order.
  Bytes build() const {
    Bytes out;
    if (text_length) {
      write_ssh_u32(out, *text_length);
      out.insert(out.end(), *text_length, 'x');
      return out;
    }
    write_ssh_string(out, header);
    // In "Tunnelier 9.33" the characters at 10 and 11 are "9.". The length is tested first because
    // substr throws when it starts past the end, as it would for the nine characters of
    // "Tunnelier".
    const bool v9 = header.size() >= 12 && header.substr(10, 2) == "9.";
    const std::uint32_t count = section_count.value_or(6);
    if (v9) write_ssh_u32(out, count);
    // The count must be at least 3, since sections 0 to 2 are filled below.
    std::vector<Bytes> sections(count < 64 ? count : 6);
    sections[0] = {1, 2};
    sections[1] = section1();
    sections[2] = {7, 7, 7};  // later sections are not read
    // Puts readable bytes right behind the cut user, so the "truncated profile" error has to come
    // from the end of the section and not from the end of the file.
    if (cut_user) write_ssh_string(sections[2], "later");
    std::uint32_t i = 0;
    for (const auto& s : sections) {
      std::uint32_t size = static_cast<std::uint32_t>(s.size());
      if (i == 0 && section0_size) size = *section0_size;
      // Unsigned addition wraps, so a delta of uint32_t(-1) takes one away: 3 becomes 2.
      if (i == 2 && size_delta) size += *size_delta;
      write_ssh_u32(out, size);
      ++i;
    }
    for (const auto& s : sections) out.insert(out.end(), s.begin(), s.end());
    return out;
  }
};

// Besides returning the text, this holds every refusal to the same shape: the zova "ssh.bitvise"
// and no detail.
std::string message_of(const ProfileMaker& m) {
  auto r = parse_bitvise_profile(m.build());
  if (r) return "ok";
  EXPECT_EQ(r.error().zova, "ssh.bitvise");
  EXPECT_FALSE(r.error().detail);
  return r.error().message;
}

// A stored port of 0 reads as 22. The version 9 header adds the section count to the layout, and
// 32 is the highest count accepted; the next test has 33 refused.
TEST(BitviseProfile, ReadsTheServer) {
  ProfileMaker m;
  EXPECT_EQ(parse_bitvise_profile(m.build()), (BitviseProfile{"10.0.0.7", "root", 22, false}));
  m.obfuscation = 1;
  m.port = 2222;
  m.header = "Tunnelier 9.33";
  m.user = "";
  EXPECT_EQ(parse_bitvise_profile(m.build()), (BitviseProfile{"10.0.0.7", "", 2222, true}));
  m.section_count = 32;
  EXPECT_TRUE(parse_bitvise_profile(m.build()));
}

// Each case starts from a well formed profile and bends it towards one message. The cases about
// the section count also switch to a version 9 header, because the count is written only then.
TEST(BitviseProfile, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(ProfileMaker&)> bend;
    const char* message;
  };
  const Case cases[] = {
      {"short header", [](ProfileMaker& m) { m.header = "Tunnelier"; }, "not a Bitvise profile"},
      {"other product", [](ProfileMaker& m) { m.header = "Something 8.1"; }, "not a Bitvise profile"},
      {"version 7", [](ProfileMaker& m) { m.header = "Tunnelier 7.12"; }, "unsupported Bitvise version"},
      {"no version", [](ProfileMaker& m) { m.header = "Tunnelier 8"; }, "unsupported Bitvise version"},
      {"5 sections", [](ProfileMaker& m) { m.header = "Tunnelier 9.1"; m.section_count = 5; }, "unsupported profile sections"},
      {"33 sections", [](ProfileMaker& m) { m.header = "Tunnelier 9.1"; m.section_count = 33; }, "unsupported profile sections"},
      {"section 0 of 3", [](ProfileMaker& m) { m.header = "Tunnelier 9.1"; m.section0_size = 3; }, "invalid profile sections"},
      {"one byte more", [](ProfileMaker& m) { m.size_delta = 1; }, "invalid profile sections"},
      {"one byte less", [](ProfileMaker& m) { m.size_delta = std::uint32_t(-1); }, "invalid profile sections"},
      {"port 65536", [](ProfileMaker& m) { m.port = 65536; }, "invalid SSH port"},
      {"obfuscation 2", [](ProfileMaker& m) { m.obfuscation = 2; }, "invalid profile flag"},
      {"flag 6 is 2", [](ProfileMaker& m) { m.flag6 = 2; }, "invalid profile flag"},
      {"flag 7 is 2", [](ProfileMaker& m) { m.flag7 = 2; }, "invalid profile flag"},
      {"user cut by its section", [](ProfileMaker& m) { m.cut_user = true; }, "truncated profile"},
      {"text of 4097", [](ProfileMaker& m) { m.text_length = 4097; }, "profile field too long"},
      {"tab in user", [](ProfileMaker& m) { m.user = "ro\tot"; }, "invalid host or user"},
      {"LF in host", [](ProfileMaker& m) { m.host = "a\nb"; }, "invalid host or user"},
      {"C1 control", [](ProfileMaker& m) { m.user = "a\u0085"; }, "invalid host or user"},
      {"not UTF-8", [](ProfileMaker& m) { m.user = "\xff"; }, "invalid profile text"},
  };
  for (const auto& c : cases) {
    ProfileMaker m;
    c.bend(m);
    EXPECT_EQ(message_of(m), c.message) << c.name;
  }
  ProfileMaker m;
  // 4096 is the longest text accepted, one below the refused 4097. The x characters are then read
  // as the header.
  m.text_length = 4096;
  EXPECT_EQ(message_of(m), "not a Bitvise profile");  // the length itself is fine
  // Three bytes cannot hold the four-byte length; the next input announces nine bytes and brings
  // one.
  EXPECT_EQ(parse_bitvise_profile(Bytes{0, 0, 0}).error().message, "truncated profile");
  EXPECT_EQ(parse_bitvise_profile(Bytes{0, 0, 0, 9, 'a'}).error().message, "truncated profile");
}

TEST(BitviseProfile, SizeLimitAndFiles) {
  testing::TempFolder dir;
  const std::string big = dir.path() + "/big.tlp";
  {
    Bytes exact = ProfileMaker{}.build();
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(exact.data()), exact.size());
  }
  // Growing a file this way fills it with zeros. One byte over the limit is refused for its size.
  // At the limit the file is parsed, and the zeros behind the last section no longer match the
  // size table.
  fs::resize_file(big, kBitviseProfileLimit + 1);
  EXPECT_EQ(read_bitvise_profile(big).error().message, "profile exceeds 16 MiB");
  fs::resize_file(big, kBitviseProfileLimit);
  EXPECT_EQ(read_bitvise_profile(big).error().message, "invalid profile sections");  // read, not refused for size
  EXPECT_EQ(read_bitvise_profile(dir.path() + "/missing.tlp").error().zova, "io");
}

// Four entries must not be listed: ".tlp", which has no name before its extension, the .txt file,
// the directory and the symbolic link. A profile that cannot be used stays in the list with its
// problem named.
TEST(BitviseProfile, FolderListing) {
  testing::TempFolder dir;
  const std::string d = dir.path();
  auto put = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(d + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  ProfileMaker web;
  web.host = "web.example";
  web.user = "deploy";
  put("Web.TLP", web.build());
  ProfileMaker db;
  db.obfuscation = 1;
  db.port = 2200;
  put("db.bscp", db.build());
  ProfileMaker old;
  old.header = "Tunnelier 7.12";
  put("a.b.tlp", old.build());
  put("text.tlp", Bytes{'h', 'i'});
  put(".tlp", web.build());
  put("notes.txt", web.build());
  put("line\nbreak.tlp", web.build());
  fs::create_directory(d + "/x.tlp");
  fs::create_symlink(d + "/Web.TLP", d + "/y.tlp");

  // The trailing slash must not turn up doubled in the paths.
  auto list = bitvise_profiles(d + "/");
  ASSERT_TRUE(list);
  using json = nlohmann::ordered_json;
  // The order ignores case: by bytes "Web.TLP" would come first. Only the last extension is
  // dropped, so "a.b.tlp" is named "a.b". A line break becomes a space in the name but stays in
  // the path, which must still open the file. Unsupported profiles get an empty host and user and
  // port 22.
  const json want = json::array({
      {{"path", d + "/a.b.tlp"}, {"name", "a.b"}, {"host", ""}, {"port", 22}, {"user", ""}, {"problem", "unsupported"}},
      {{"path", d + "/db.bscp"}, {"name", "db"}, {"host", "10.0.0.7"}, {"port", 2200}, {"user", "root"}, {"problem", "obfuscated"}},
      {{"path", d + "/line\nbreak.tlp"}, {"name", "line break"}, {"host", "web.example"}, {"port", 22}, {"user", "deploy"}, {"problem", nullptr}},
      {{"path", d + "/text.tlp"}, {"name", "text"}, {"host", ""}, {"port", 22}, {"user", ""}, {"problem", "unsupported"}},
      {{"path", d + "/Web.TLP"}, {"name", "Web"}, {"host", "web.example"}, {"port", 22}, {"user", "deploy"}, {"problem", nullptr}},
  });
  EXPECT_EQ(*list, want);
  EXPECT_EQ(bitvise_profiles(d + "/nope").error().zova, "io");
}

}  // namespace
}  // namespace core::ssh
