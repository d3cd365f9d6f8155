// Package catalogs: their minisign signatures, replayed older indexes, signing times, the catalog
// that comes with the program, and catalogs on loopback HTTP servers with their bounds and proxies.
#include <gtest/gtest.h>

#include <memory>

#include "app/tests/packages_fixture.h"
#include "core/packages/signing_times.h"
#include "core/tests/http_test_server.h"

namespace app::packages {
namespace {

using namespace app::packages::testing;  // fs, Json, read_file and write_file too

TEST_F(PackagesTest, CatalogSignatureChecks) {
  add_package("theme-one", "1.0.0", {{"package.json", "{}"}});
  for (bool legacy : {false, true}) {
    publish(std::nullopt, legacy);
    for (const std::string& source : {catalog.string(), catalog.string() + "///", "file://" + catalog.string()}) {
      auto got = get_catalog(source);
      ASSERT_TRUE(got) << source << ": " << got.text();
      EXPECT_EQ(got.json(), index);
    }
  }
  // Blanks and blank lines around the Base64 text are fine.
  write_file(catalog / "index.json.sig", "\n  " + read_file(catalog / "index.json.sig") + " \n\n");
  EXPECT_TRUE(get_catalog(catalog.string()));

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string zova, text;
  } cases[] = {
      {"changed byte",
       [&] {
         publish();
         std::string bytes = read_file(catalog / "index.json");
         bytes[bytes.size() / 2] ^= 1;
         write_file(catalog / "index.json", bytes);
       },
       "packages.signature", "The signature verification failed"},
      {"another key", [&] { publish(std::nullopt, false, &other); }, "packages.signature",
       "The signature was created with a different key than the one provided"},
      {"missing signature", [&] { publish(), fs::remove(catalog / "index.json.sig"); }, "packages.network",
       (catalog / "index.json.sig").string() + ": No such file or directory (os error 2)"},
      {"not json", [&] { publish("{\"packages\": [}"); }, "packages.invalid", ""},
      {"signature not base64", [&] { publish(), write_file(catalog / "index.json.sig", "@@@@"); }, "packages.signature",
       "Invalid symbol 64, offset 0."},
      {"signature file malformed", [&] { publish(), write_file(catalog / "index.json.sig", b64("one line\n")); },
       "packages.signature", "Invalid encoding in minisign data"},
      {"no public key", [&] { publish(), config->pubkey.reset(); }, "packages.signature", "no public key"},
      {"public key not base64", [&] { publish(), config->pubkey = "QQ=A"; }, "packages.signature", "Invalid padding"},
      {"public key not utf-8", [&] { publish(), config->pubkey = b64("\xff"); }, "packages.signature",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"another algorithm",
       [&] {
         publish();
         // The signature line's first two bytes name the algorithm.
         std::string file = read_file(catalog / "index.json.minisig");
         const size_t start = file.find('\n') + 1, end = file.find('\n', start);
         const auto bin = base::base64_decode(file.substr(start, end - start));
         std::string raw(bin.begin(), bin.end());
         raw[0] = 'X';
         file = file.substr(0, start) + b64(raw) + file.substr(end);
         write_file(catalog / "index.json.sig", b64(file));
       },
       "packages.signature", "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& c : cases) {
    config->pubkey = key.pubkey();
    c.arrange();
    auto got = get_catalog(catalog.string());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(code(got), c.zova) << c.name;
    if (!c.text.empty()) EXPECT_EQ(message(got), c.text) << c.name;
    EXPECT_TRUE(failure(got)["detail"].is_null()) << c.name;
  }
  config->pubkey = key.pubkey();
  publish("[1,\n 2,,]");
  EXPECT_EQ(message(get_catalog(catalog.string())).substr(message(get_catalog(catalog.string())).size() - 19),
            " at line 2 column 4");
}

// A replayed older index would bring back what a newer one withdrew: once a source has given
// an index signed at some time, one signed earlier is refused, by the catalog and by installs,
// after a restart too; each source keeps its own time.
TEST_F(PackagesTest, AnIndexOlderThanOneTheSourceGaveIsRefused) {
  add_package("p", "2", {{"a.txt", "two"}});
  publish_at(2000000000, catalog);  // 2033-05-18 03:33:20 UTC
  ASSERT_TRUE(get_catalog(catalog.string()));
  ASSERT_TRUE(install("p"));
  EXPECT_TRUE(get_catalog("file://" + catalog.string() + "//")) << "the same index from the same folder, written otherwise";

  const Json newer = index;
  index["packages"] = Json::array();
  add_package("p", "1", {{"a.txt", "one"}});
  const std::string seen = "this source gave a list signed 2033-05-18 03:33:20 UTC before: an older list is refused";
  struct Case {
    std::string name;
    std::function<void()> sign;
    std::string message;
  } cases[] = {
      {"signed earlier", [&] { publish_at(1900000000, catalog); }, "this list was signed 2030-03-17 17:46:40 UTC, and " + seen},
      {"no signing time", [&] { publish(); }, "this list carries no signing time, and " + seen},
  };
  for (const auto& c : cases) {
    c.sign();
    EXPECT_EQ(failure(get_catalog(catalog.string())),
              nlohmann::json({{"zova", "packages.signature"}, {"message", c.message}, {"detail", nullptr}}))
        << c.name;
    EXPECT_EQ(message(install("p")), c.message) << c.name;
    EXPECT_EQ(read_file(packages / "p" / "a.txt"), "two") << c.name << ": nothing older is installed";
  }

  // A restart: a new program over the same packages folder still knows the newer time.
  publish_at(1900000000, catalog);
  auto restarted = std::make_shared<Config>();
  restarted->pubkey = key.pubkey();
  restarted->packages_dir = config->packages_dir;
  Harness again;
  again.add(commands(restarted));
  EXPECT_EQ(code(again.json("packages_catalog", {{"source", catalog.string()}, {"proxy", nullptr}})), "packages.signature");

  // The same folder by another spelling is the same source: the older index stays refused.
  const fs::path link = fs::path(dir.path()) / "link";
  fs::create_directory_symlink(catalog, link);
  fs::create_directory(fs::path(dir.path()) / "x");
  const std::string parent = fs::path(dir.path()).string();
  for (const std::string& spelling : {parent + "//catalog", parent + "/./catalog/", parent + "/x/../catalog",
                                      "file://" + parent + "//catalog//", link.string()})
    EXPECT_EQ(code(get_catalog(spelling)), "packages.signature") << spelling;

  // Another source with the older index has shown nothing newer.
  const fs::path mirror = fs::path(dir.path()) / "mirror";
  fs::copy(catalog, mirror, fs::copy_options::recursive);
  EXPECT_TRUE(get_catalog(mirror.string()));

  // A newer index still comes in, and becomes the one to beat.
  index = newer;
  publish_at(2000000001, catalog);
  EXPECT_TRUE(get_catalog(catalog.string()));
  publish_at(2000000000, catalog);
  EXPECT_EQ(code(get_catalog(catalog.string())), "packages.signature");
}

TEST(SigningTimes, AnAddressIsKeyedByItsCanonicalForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Packages.Example.COM/catalog/", "https://packages.example.com/catalog"},
      {"HTTPS://packages.example.com//catalog", "https://packages.example.com/catalog"},
      {"https://packages.example.com/a/./b/../catalog//", "https://packages.example.com/a/catalog"},
      {"http://127.0.0.1:8080/c", "http://127.0.0.1:8080/c"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/Case/Kept?q=A", "https://example.com/Case/Kept?q=A"},
      {"/no/such//folder/./x/../", "/no/such/folder"},
      {"file:///no/such//folder", "/no/such/folder"},
      // Escaped unreserved characters are the characters; other escapes stay, in capitals.
      {"https://packages.example.com/%63atalog", "https://packages.example.com/catalog"},
      {"https://%50ackages.example.com/c%7e%2Dx", "https://packages.example.com/c~-x"},
      {"https://example.com/a%2fb%2Fc?q=%7a%2b", "https://example.com/a%2Fb%2Fc?q=z%2B"},
      {"https://example.com/a/%2E%2E/catalog", "https://example.com/catalog"},
      {"https://example.com/100%", "https://example.com/100%"},
      // The scheme's default port, or an empty one, is no other source; another port is.
      {"http://example.com:80/c", "http://example.com/c"},
      {"https://example.com:443/c", "https://example.com/c"},
      {"https://example.com:/c", "https://example.com/c"},
      {"https://example.com:80/c", "https://example.com:80/c"},
      {"https://user:443@example.com/c", "https://user:443@example.com/c"},
      {"https://[::1]:443/c", "https://[::1]/c"},
      {"https://[::1]/c", "https://[::1]/c"},
  };
  for (const auto& [source, key] : cases) EXPECT_EQ(core::packages::signing_source_key(source), key) << source;
}

TEST(SigningTimes, TheTimeOfATrustedComment) {
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"timestamp:1700000000\tfile:index.json\thashed", 1700000000},
      {"timestamp:1700000000\tfile:index.json", 1700000000},
      {"file:x timestamp:5", 5},
      {"  timestamp:7  ", 7},
      {"kiv test", 0},
      {"", 0},
      {"timestamp:", 0},
      {"timestamp:12a", 0},
      {"timestamp:-3", 0},
      {"xtimestamp:5", 0},
      {"timestamp:99999999999999999999999", 0},
  };
  for (const auto& [comment, seconds] : cases) EXPECT_EQ(core::packages::trusted_comment_time(comment), seconds) << comment;
}

// An empty or blank source is the catalog that comes with the program; any other is itself.
TEST_F(PackagesTest, AnEmptySourceIsTheInstalledCatalog) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  config->installed_catalog = catalog;
  for (const char* source : {"", "   ", "\t\n"}) {
    auto got = get_catalog(source);
    ASSERT_TRUE(got) << "[" << source << "] " << got.text();
    EXPECT_EQ(got.json(), index);
    ASSERT_TRUE(harness.json("packages_install", {{"source", source}, {"id", "p"}, {"proxy", nullptr}}));
  }
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
  EXPECT_EQ(message(get_catalog((fs::path(dir.path()) / "none").string())),
            (fs::path(dir.path()) / "none" / "index.json").string() + ": No such file or directory (os error 2)");
}

// The catalog the build puts beside the program (as it is installed) verifies with the
// project's public key, and every package of it installs with every file as signed.
TEST_F(PackagesTest, TheCatalogThatComesWithTheProgram) {
  const fs::path shipped = fs::path(KIV_BINARY_DIR) / "share" / "kiv-zova" / "catalog";
  EXPECT_EQ(installed_catalog_dir(), shipped) << "found from the running program's folder";
  config->installed_catalog = shipped;
  EXPECT_EQ(message(get_catalog("")), "The signature was created with a different key than the one provided");
  config->pubkey = b64(read_file(fs::path(KIV_SOURCE_DIR) / "resources" / "kiv-zova-release.pub"));
  auto got = get_catalog("");
  ASSERT_TRUE(got) << got.text();
  const Json shipped_index = got.json();
  EXPECT_EQ(shipped_index, Json::parse(read_file(fs::path(KIV_SOURCE_DIR) / "packages" / "index.json")));
  ASSERT_FALSE(shipped_index["packages"].empty());
  // A Node.js folder whose npm makes an empty node_modules: the language packages' servers are
  // not what this test checks, and it fetches nothing.
  const fs::path bin = fs::path(dir.path()) / "node-folder" / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/node", bin / "node");
  write_file(bin / "npm", "#!/bin/sh\nmkdir node_modules\n");
  fs::permissions(bin / "npm", fs::perms::owner_all);
  for (const Json& entry : shipped_index["packages"]) {
    const std::string id = entry["id"];
    auto installed = harness.json("packages_install", {{"source", ""}, {"id", id}, {"proxy", nullptr}, {"node", (bin / "node").string()}});
    ASSERT_TRUE(installed) << id << ": " << installed.text();
    EXPECT_EQ(installed.json()["version"], entry["version"]) << id;
    EXPECT_TRUE(installed.json()["manifest"].is_object()) << id << ": its package.json is one of its files";
    for (const Json& file : entry["files"])
      EXPECT_EQ(sha256(read_file(packages / id / file["path"].get<std::string>())), file["sha256"]) << id;
  }
}

// Serves the catalog folder; "/stall/…" answers nothing after the headers, "/big/…" claims
// more than the limits allow.
core::testing::HttpTestServer::Handler serve_folder(fs::path root, std::shared_ptr<std::vector<std::string>> seen) {
  return [root, seen](core::testing::HttpConn& c) {
    core::testing::SeenRequest r;
    while (c.read_request(r)) {
      seen->push_back(r.target);
      std::string path = r.target;
      if (const auto at = path.find("://"); at != std::string::npos) path = path.substr(path.find('/', at + 3));
      if (path.starts_with("/stall/")) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
        c.hold();
        return;
      }
      if (path.starts_with("/big/")) {
        c.answer(200, std::string(path.ends_with(".sig") ? 65537 : 0, 'A'),
                 path.ends_with(".sig") ? "" : "X: y\r\n");
        continue;
      }
      const fs::path file = root / path.substr(path.find('/', 1) + 1);
      if (!fs::is_regular_file(file)) c.answer(404, "no");
      else c.answer(200, read_file(file));
    }
  };
}

TEST_F(PackagesTest, CatalogsOverHttp) {
  add_package("p", "1", {{"a.txt", "one"}, {"big.bin", std::string(200000, 'b')}});
  publish();
  auto seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer server(serve_folder(catalog, seen));
  const std::string source = server.url("/c/");
  auto got = get_catalog(source);
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.json(), index);
  ASSERT_TRUE(install("p", source));
  EXPECT_EQ(read_file(packages / "p" / "big.bin").size(), 200000u);

  // Larger than its signed size: refused once more arrives than was signed.
  index["packages"][0]["files"][1]["size"] = 199999;
  publish();
  EXPECT_EQ(message(install("p", source)), "big.bin does not match the catalog");

  fs::remove(catalog / "index.json.sig");
  auto no_sig = get_catalog(source);
  EXPECT_EQ(failure(no_sig), nlohmann::json({{"zova", "packages.network"},
                                             {"message", server.url("/c/index.json.sig") + ": 404 Not Found"},
                                             {"detail", nullptr}}));
  publish();

  auto stalled = get_catalog(server.url("/stall"));
  EXPECT_EQ(message(stalled), server.url("/stall/index.json") + ": no data received for 0.5 s");

  // A signature past 64 KiB; an index that claims past 64 MiB is refused on its length.
  auto big_sig = get_catalog(server.url("/big"));
  EXPECT_EQ(code(big_sig), "packages.network");
  EXPECT_TRUE(message(big_sig).starts_with(server.url("/big/index.json.sig") + ": ")) << message(big_sig);
}

// An https catalog never falls back to plain http: neither its index nor a package's files,
// even where what the insecure server gives would verify.
TEST_F(PackagesTest, RedirectsNeverLeaveHttps) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  auto insecure_seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer insecure(serve_folder(catalog, insecure_seen));
  core::testing::TestCertificate cert(dir.path());
  // "/down/c/…" sends everything to the insecure server, "/files-down/c/…" all but the index.
  core::testing::HttpTestServer secure(
      [&](core::testing::HttpConn& c) {
        core::testing::SeenRequest r;
        while (c.read_request(r)) {
          const std::string mode = r.target.substr(1, r.target.find('/', 1) - 1);
          const std::string rest = r.target.substr(r.target.find("/c/") + 3);
          if (mode == "down" || (mode == "files-down" && !rest.starts_with("index.json")))
            c.answer(302, "", "Location: " + insecure.url("/c/" + rest) + "\r\n");
          else c.answer(200, read_file(catalog / rest));
        }
      },
      &cert);
  config->fetch.ca_file = cert.pem_path;

  auto index_down = get_catalog(secure.url("/down/c"));
  EXPECT_EQ(code(index_down), "packages.network");
  EXPECT_NE(message(index_down).find("leaves https"), std::string::npos) << message(index_down);

  ASSERT_TRUE(get_catalog(secure.url("/files-down/c"))) << "the index itself stays on https";
  auto files_down = install("p", secure.url("/files-down/c"));
  ASSERT_FALSE(files_down);
  EXPECT_NE(message(files_down).find("leaves https"), std::string::npos) << message(files_down);
  EXPECT_FALSE(fs::exists(packages / "p"));
  EXPECT_TRUE(insecure_seen->empty());
  EXPECT_EQ(insecure.connections(), 0);

  ASSERT_TRUE(install("p", secure.url("/c"))) << "the same catalog straight from https installs";
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
}

TEST_F(PackagesTest, OversizedIndexAndProxies) {
  publish();
  core::testing::HttpTestServer liar([](core::testing::HttpConn& c) {
    core::testing::SeenRequest r;
    if (!c.read_request(r)) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n");
    c.hold();
  });
  auto big = get_catalog(liar.url("/c"));
  EXPECT_EQ(message(big), liar.url("/c/index.json") + ": the answer is larger than 67108864 bytes");

  auto seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer proxy(serve_folder(catalog, seen));
  auto via = get_catalog("http://catalog.invalid/c", "127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(via) << via.text();
  EXPECT_EQ(seen->at(0), "http://catalog.invalid/c/index.json");
  EXPECT_EQ(seen->at(1), "http://catalog.invalid/c/index.json.sig");
  EXPECT_TRUE(get_catalog(catalog.string(), "   ")) << "a blank proxy is none; a local catalog needs none";

  auto bad = get_catalog("http://catalog.invalid/c", "ftp://127.0.0.1:21");
  EXPECT_EQ(code(bad), "packages.network");
  EXPECT_EQ(message(bad), "unsupported proxy scheme \"ftp\"");
}

}  // namespace
}  // namespace app::packages
