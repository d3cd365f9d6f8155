// Self-update through its commands, from a loopback HTTPS service with a throwaway CA and
// packages signed by minisign itself (prehashed and legacy): checks and what they keep,
// refused packages (tampered, another key, an old signed version), a trickling and a stalled
// download under shortened limits, and installs into a temporary AppImage or through a stub
// package tool.
#include "app/desktop/updates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "base/base64.h"
#include "core/tests/http_test_server.h"
#include "base/tests/test_util.h"

namespace app::updates {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Answered;
using app::testing::b64;
using app::testing::Harness;
using app::testing::TempDir;
using core::testing::HttpConn;
using core::testing::HttpTestServer;
using core::testing::SeenRequest;
using core::testing::TestCertificate;

// Failures arrive as JSON text. Parsing to plain json rather than the ordered kind makes
// comparisons ignore member order.
nlohmann::json failure(const Answered& a) { return nlohmann::json::parse(a.text()); }

// Signatures in base64, their trusted comment naming `version` as our releases do.
struct Key : app::testing::MinisignKey {
  using MinisignKey::MinisignKey;
  std::string sign(const fs::path& file, const std::string& version, bool legacy) const {
    // A minisign signature covers the trusted comment too, so the version in it can't be swapped
    // without the key.
    return b64(MinisignKey::sign(file, legacy, "timestamp:1 version:" + version));
  }
};

// One served path: a status and a body, or a body sent a byte at a time, or half and then
// nothing.
enum class Mode { Whole, Trickle, Stall };
// Trickle and Stall send status 200 whatever is set here, and no extra headers; status and headers
// count for Whole alone.
struct Route {
  int status = 200;
  std::string body;
  Mode mode = Mode::Whole;
  std::string headers = "";  // extra header lines, each ending in CR LF
};

// Runs the update commands against a local HTTPS server whose answers come from a table of routes.
// Member order matters: the server needs the certificate and calls serve, which uses the mutex,
// routes and seen; the config needs the server's address and the key; the harness takes pending
// and config. Members are destroyed in reverse, so what serve touches outlives the server.
class UpdatesTest : public ::testing::Test {
 protected:
  TempDir dir;
  Key key{fs::path(dir.path()), "release"};
  Key other{fs::path(dir.path()), "other"};
  TestCertificate cert{dir.path()};
  std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<SeenRequest> seen;
  HttpTestServer server{[this](HttpConn& c) { serve(c); }, &cert};
  Pending pending;
  // Shared with the commands, so a test can change target or hooks after the harness is built and
  // the next install sees it.
  std::shared_ptr<Config> config = [this] {
    auto c = std::make_shared<Config>();
    c->base = server.url("");
    c->pubkey = key.pubkey();
    c->current_version = "0.8.3";
    c->arch = "x86_64";
    c->ca_file = cert.pem_path;
    // Must stay well above the 0.4 s between trickled bytes, or the slow download would fail as
    // stalled.
    c->limits.download_stall = std::chrono::milliseconds(1500);
    // image is initialised after config; that works since the lambda reads it when called, not
    // here.
    c->target = [this] { return core::updates::InstallTarget{core::updates::InstallKind::AppImage, image.string()}; };
    return c;
  }();
  Harness harness{commands(pending, config)};
  fs::path image = fs::path(dir.path()) / "Kiv_Zova-x86_64.AppImage";

  // Answers requests on one connection until it ends. The route is copied under the lock and sent
  // after it is released, so a slow body doesn't keep a test from changing the routes.
  void serve(HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      Route route;
      {
        std::lock_guard lock(mutex);
        seen.push_back(r);
        auto it = routes.find(r.target);
        if (it == routes.end()) route.status = 404;
        else route = it->second;
      }
      if (route.mode == Mode::Whole) {
        if (route.status == 204) c.write("HTTP/1.1 204 No Content\r\n\r\n");
        else c.answer(route.status, route.body, route.headers);
        continue;
      }
      // The full length is promised even for Stall, so after half the body the client still waits
      // for the rest.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(route.body.size()) + "\r\n\r\n");
      if (route.mode == Mode::Stall) {
        c.write(route.body.substr(0, route.body.size() / 2));
        c.hold();
        return;
      }
      // A byte every 0.4 s: the whole takes longer than the stall limit several times over.
      for (char ch : route.body) {
        if (!c.write(std::string(1, ch))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
    }
  }

  // Publishes a release: its manifest on the channel's first address and its package.
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               Json extra = Json::object(), Mode mode = Mode::Whole) {
    Json manifest = {{"version", version}, {"notes", "Notas " + version}, {"pub_date", "2026-12-01T00:00:00Z"}};
    for (auto& [k, v] : extra.items()) manifest[k] = v;
    manifest["platforms"] = {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}};
    std::lock_guard lock(mutex);
    // Replaces the whole route, so a redirect, a 204 or a broken body set earlier is gone.
    routes["/updates/stable/linux-x86_64.json"] = {200, manifest.dump()};
    routes["/pkg"] = {200, package, mode};
  }
  // Returns the signature, not the package, so a test can serve other bytes than those signed. The
  // next call may overwrite the file, as the signature is already held as text.
  std::string signed_package(const std::string& content, const std::string& version, bool legacy, const Key& by) {
    const fs::path file = fs::path(dir.path()) / "package.bin";
    write_file(file, content);
    return by.sign(file, version, legacy);
  }

  Answered check(const char* channel = "stable", Json proxy = nullptr) {
    return harness.json("update_check", {{"channel", channel}, {"proxy", proxy}});
  }
  Answered download() { return harness.json("update_download", Json::object()); }
  Answered install(Json restart = nullptr) { return harness.json("update_install", {{"restart", restart}}); }
};

std::string message(const Answered& a) { return a ? "(success)" : failure(a)["message"].get<std::string>(); }

// Follows one pending entry through its states: none, found, downloaded, found again, gone. A
// successful check replaces or clears it, a failed one leaves it alone, and download and install
// report which state they met.
TEST_F(UpdatesTest, ChecksAndWhatTheyKeep) {
  // Unknown channels send nothing.
  for (const char* channel : {"Stable", ""}) {
    auto a = check(channel);
    ASSERT_FALSE(a);
    EXPECT_EQ(failure(a), (nlohmann::json{{"zova", "update"}, {"message", std::string("unknown channel ") + channel}, {"detail", nullptr}}));
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(message(download()), "no update");
  EXPECT_EQ(message(install()), "no update");

  // Nothing published: the first address answers 404, the second too: a failure.
  auto none = check();
  ASSERT_FALSE(none);
  EXPECT_EQ(failure(none)["zova"], "update");

  const auto sig = signed_package("NEW", "0.9.0", false, key);
  publish("0.9.0", "NEW", sig, {{"min_version", "0.8.0"}});
  auto found = check("stable", "   ");  // blanks: no proxy
  ASSERT_TRUE(found) << found.text();
  EXPECT_EQ(found.json(), (Json{{"version", "0.9.0"}, {"currentVersion", "0.8.3"}, {"notes", "Notas 0.9.0"},
                                {"minVersion", "0.8.0"}}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.back().headers["accept"], "application/json");
  }
  EXPECT_EQ(message(install()), "not downloaded");
  // The download() in the message runs only if the first one failed, as the streamed part is
  // evaluated on failure alone.
  ASSERT_TRUE(download()) << message(download());

  // A failed check keeps the package.
  {
    std::lock_guard lock(mutex);
    // The status stays 200, so it is the parsing that fails; the second address has nothing and
    // can't help.
    routes["/updates/stable/linux-x86_64.json"].body = "{not json";
  }
  EXPECT_FALSE(check());
  {
    // Looks into the entry directly: this test never writes an image, so install() could not
    // succeed as proof.
    std::lock_guard lock(pending.mutex);
    ASSERT_TRUE(pending.entry && pending.entry->package);
  }
  // The same version found again drops it.
  publish("0.9.0", "NEW", sig, {{"min_version", 3}});
  auto again = check();
  ASSERT_TRUE(again);
  // A min_version that is not a string reads as null and does not fail the check.
  EXPECT_EQ(again.json()["minVersion"], nullptr);
  EXPECT_EQ(message(install()), "not downloaded");

  // The running version, and 204 from the service: no update, and the entry goes.
  publish("0.8.3", "NEW", sig);
  // The offered version equals current_version, which gives a successful answer of null, not a
  // failure.
  EXPECT_EQ(check().json(), nullptr);
  EXPECT_EQ(message(download()), "no update");
  publish("0.9.0", "NEW", sig);
  ASSERT_TRUE(check());
  {
    std::lock_guard lock(mutex);
    routes["/updates/stable/linux-x86_64.json"] = {204, ""};
  }
  EXPECT_EQ(check().json(), nullptr);
  EXPECT_EQ(message(install()), "no update");

  // The second address serves when the first fails; "latest.json" on the beta channel.
  {
    std::lock_guard lock(mutex);
    routes.erase("/updates/stable/linux-x86_64.json");
    // This manifest is flat, with url and signature at the top instead of under platforms; both
    // forms are accepted.
    routes["/updates/beta/latest.json"] = {200, Json{{"version", "1.0.0-beta.1"}, {"url", server.url("/pkg")},
                                                     {"signature", sig}}.dump()};
  }
  auto beta = check("beta");
  ASSERT_TRUE(beta) << beta.text();
  EXPECT_EQ(beta.json()["version"], "1.0.0-beta.1");
  EXPECT_EQ(beta.json()["notes"], nullptr);
  // A proxy text that is no proxy fails the check.
  auto bad_proxy = check("beta", "ftp://127.0.0.1:1");
  ASSERT_FALSE(bad_proxy);
  EXPECT_EQ(failure(bad_proxy)["zova"], "update");
}

TEST_F(UpdatesTest, DownloadsAndInstallsSignedPackages) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The two literals are separate because a hex escape runs on: joined, it would take the E of
    // ELF as another digit.
    const std::string content = std::string(300000, legacy ? 'L' : 'P') + "\x7f" "ELF";
    publish("0.9.0", content, signed_package(content, "0.9.0", legacy, key));
    ASSERT_TRUE(check());
    ASSERT_TRUE(download()) << message(download());
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen.back().headers["accept"], "application/octet-stream");
    }
    write_file(image, "OLD");
    ::chmod(image.c_str(), 0751);
    // Three installs from one download: an install leaves the package in the entry, and each
    // restart value puts the same bytes in place.
    for (Json restart : {Json(true), Json(false), Json(nullptr)}) {
      auto a = install(restart);
      ASSERT_TRUE(a) << message(a);
      EXPECT_EQ(read_file(image), content);
    }
    struct stat st{};
    ::stat(image.c_str(), &st);
    // The new file must take over the old one's mode. The mask removes the file type bits, leaving
    // 0751 to compare.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // No temporary sibling is left beside it.
    int files = 0;
    // Adds 1 for each name starting with .Kiv; the image itself starts with Kiv, without the dot,
    // and isn't counted.
    for (const auto& e : fs::directory_iterator(fs::path(dir.path()))) files += e.path().filename().string().starts_with(".Kiv");
    EXPECT_EQ(files, 0);
  }
}

TEST_F(UpdatesTest, RefusedPackages) {
  struct Case {
    const char* what;
    std::string offered, served, signature, expected;
  } cases[] = {
      {"tampered", "0.9.0", "NEW!", signed_package("NEW", "0.9.0", false, key), "The signature verification failed"},
      {"tampered legacy", "0.9.0", "NEW!", signed_package("NEW", "0.9.0", true, key),
       "The signature verification failed"},
      {"another key", "0.9.0", "NEW", signed_package("NEW", "0.9.0", false, other),
       "The signature was created with a different key than the one provided"},
      {"an old signed package", "0.9.0", "OLD", signed_package("OLD", "0.8.1", false, key),
       "The signature was made for version 0.8.1, not for the offered version 0.9.0"},
      {"no signature", "0.9.0", "NEW", "", "Invalid encoding in minisign data"},
  };
  // Each check succeeds, since signatures are not judged until the download. For the old package
  // the signature does fit the bytes, and the refusal comes from 0.8.1 in the trusted comment
  // against the offered 0.9.0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.offered, c.served, c.signature);
    ASSERT_TRUE(check());
    auto a = download();
    ASSERT_FALSE(a);
    EXPECT_EQ(failure(a), (nlohmann::json{{"zova", "update"}, {"message", c.expected}, {"detail", c.expected}}));
    EXPECT_EQ(message(install()), "not downloaded");  // nothing stored
  }
  // A package signed as the running version, offered as a newer one.
  publish("0.9.0", "NEW", signed_package("NEW", "0.8.3", false, key));
  ASSERT_TRUE(check());
  EXPECT_EQ(message(download()), "The signature was made for version 0.8.3, not for the offered version 0.9.0");
  // A download answered 404.
  publish("0.9.0", "NEW", signed_package("NEW", "0.9.0", false, key));
  ASSERT_TRUE(check());
  {
    std::lock_guard lock(mutex);
    routes.erase("/pkg");
  }
  EXPECT_EQ(message(download()), "`Download request failed with status: 404 Not Found`");
}

// Once on https, a manifest or a package never comes over plain http, even signed; another
// https host (a mirror) is fine.
TEST_F(UpdatesTest, RedirectsNeverLeaveHttps) {
  const auto sig = signed_package("NEW", "0.9.0", false, key);
  std::atomic<int> insecure_requests{0};
  // The plain server would hand out a valid manifest and the correctly signed package, so
  // following a redirect there would succeed; the refusal has to come from the scheme.
  Json manifest = {{"version", "0.9.0"}, {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", sig}}}}}};
  HttpTestServer insecure([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      ++insecure_requests;
      c.answer(200, r.target == "/pkg" ? std::string("NEW") : manifest.dump());
    }
  });
  // Serves the package on any path with the same certificate, so the client's CA file accepts it.
  HttpTestServer mirror(
      [&](HttpConn& c) {
        SeenRequest r;
        while (c.read_request(r)) c.answer(200, "NEW");
      },
      &cert);
  auto moved = [](const std::string& to) { return Route{302, "", Mode::Whole, "Location: " + to + "\r\n"}; };

  {
    std::lock_guard lock(mutex);
    // Both addresses redirect, or the fallback could hide how the first was treated.
    routes["/updates/stable/linux-x86_64.json"] = moved(insecure.url("/updates/stable/linux-x86_64.json"));
    routes["/updates/stable/latest.json"] = moved(insecure.url("/updates/stable/latest.json"));
  }
  auto check_down = check();
  ASSERT_FALSE(check_down);
  EXPECT_NE(message(check_down).find("leaves https"), std::string::npos) << message(check_down);

  publish("0.9.0", "NEW", sig);
  ASSERT_TRUE(check());
  {
    std::lock_guard lock(mutex);
    routes["/pkg"] = moved(insecure.url("/pkg"));
  }
  auto download_down = download();
  ASSERT_FALSE(download_down);
  EXPECT_NE(message(download_down).find("leaves https"), std::string::npos) << message(download_down);
  EXPECT_EQ(message(install()), "not downloaded");
  EXPECT_EQ(insecure_requests.load(), 0);
  // No connection at all: the redirect is refused before the plain server is contacted.
  EXPECT_EQ(insecure.connections(), 0);

  {
    std::lock_guard lock(mutex);
    // The failed download left the entry in place, so the next one works without a new check.
    routes["/pkg"] = moved(mirror.url("/pkg"));
  }
  ASSERT_TRUE(download()) << message(download());
  write_file(image, "OLD");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(image), "NEW");
}

// The limit measures the gap between bytes, not the total: ten bytes at 0.4 s take about 4 s
// against a limit of 1.5 s and pass. Five bytes followed by silence fail.
TEST_F(UpdatesTest, ATricklePassesAndAStallFails) {
  const std::string content = "0123456789";
  const auto sig = signed_package(content, "0.9.0", false, key);
  publish("0.9.0", content, sig, Json::object(), Mode::Trickle);
  ASSERT_TRUE(check());
  auto slow = download();  // four seconds in all, never 1.5 s without a byte
  ASSERT_TRUE(slow) << message(slow);
  publish("0.9.0", content, sig, Json::object(), Mode::Stall);
  ASSERT_TRUE(check());
  auto stalled = download();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(failure(stalled)["zova"], "update");
  EXPECT_NE(message(stalled).find(server.url("/pkg")), std::string::npos) << message(stalled);
  // The check before it dropped the trickle's package; the stalled one stored nothing.
  EXPECT_EQ(message(install()), "not downloaded");
}

// One download serves all the attempts below, which change the target in between; neither a failed
// nor a successful install removes the package.
TEST_F(UpdatesTest, InstallFailuresKeepTheEntry) {
  publish("0.9.0", "NEW", signed_package("NEW", "0.9.0", false, key));
  ASSERT_TRUE(check());
  ASSERT_TRUE(download());
  // The AppImage is gone: a clear failure, and the entry stays for another try.
  auto gone = install();
  ASSERT_FALSE(gone);
  EXPECT_EQ(failure(gone)["zova"], "update");
  EXPECT_NE(message(gone).find("No such file"), std::string::npos) << message(gone);
  config->target = [] { return core::updates::InstallTarget{core::updates::InstallKind::Unknown, "/usr/bin/x"}; };
  EXPECT_NE(message(install()).find("cannot update itself"), std::string::npos);
  // A Debian install: the stub package tool gets a private copy it can read.
  const fs::path stub = fs::path(dir.path()) / "installer";
  const fs::path copied = fs::path(dir.path()) / "copied.deb";
  // The stub exits 9 unless its argument has mode 600, copies it, then exits with the status from
  // the environment, which it inherits. A 9 would show up as an install failure.
  write_file(stub, fmt::format("#!/bin/sh\n[ \"$(stat -c %a \"$1\")\" = 600 ] || exit 9\ncp \"$1\" '{}'\nexit \"$KIV_STUB_STATUS\"\n",
                               copied.string()));
  ::chmod(stub.c_str(), 0700);
  config->target = [] { return core::updates::InstallTarget{core::updates::InstallKind::Debian, "/usr/bin/kiv-zova"}; };
  config->hooks.debian_installer = {stub.string()};
  ::setenv("KIV_STUB_STATUS", "0", 1);
  ASSERT_TRUE(install()) << message(install());
  EXPECT_EQ(read_file(copied), "NEW");
  ::setenv("KIV_STUB_STATUS", "126", 1);
  EXPECT_EQ(message(install()), "the package tool could not install the update (exit status 126)");
  ::unsetenv("KIV_STUB_STATUS");
}

TEST(UpdateInstall, AKilledInstallLeavesTheOldImageWhole) {
  TempDir dir;
  const fs::path image = fs::path(dir.path()) / "app.AppImage";
  write_file(image, "OLD IMAGE");
  // The install runs in a child because the hook kills the process that runs it. SIGKILL can't be
  // caught, so no cleanup code gets a chance.
  const pid_t child = ::fork();
  if (child == 0) {
    core::updates::InstallHooks hooks;
    hooks.half_written = [](const std::string&) { ::kill(::getpid(), SIGKILL); };
    (void)core::updates::install({core::updates::InstallKind::AppImage, image.string()}, std::string(1 << 20, 'N'),
                                 hooks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Shows that the hook ran: without it the child would leave through _exit(0) and not by a
  // signal.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(image), "OLD IMAGE");
}

TEST(UpdateVersions, SemanticOrder) {
  using core::updates::parse_version;
  const char* ordered[] = {"0.8.3", "0.9.0-alpha", "0.9.0-alpha.1", "0.9.0-alpha.beta", "0.9.0-beta.2",
                           "0.9.0-beta.11", "0.9.0-rc.1", "0.9.0", "0.10.0", "1.0.0"};
  // Compares neighbours in a list that must be ascending. Numeric parts compare as numbers, so
  // beta.2 precedes beta.11 and 0.9.0 precedes 0.10.0; a number sorts below a word, and a
  // pre-release below its release.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_TRUE(*a < *b) << ordered[i] << " < " << ordered[i + 1];
  }
  // A leading v and the build part after the plus do not affect equality.
  EXPECT_EQ(*parse_version("v1.2.3+build.5"), *parse_version("1.2.3"));
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", "", "1.2.3+"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace app::updates
