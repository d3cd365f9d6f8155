// The release-history page through `release_notes_page`, served over TLS from a loopback
// server with a throwaway certificate: the answer, the 4 MiB cap, error statuses, bytes
// that are not UTF-8, and the proxy text.
#include "app/release_notes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "app/tests/command_harness.h"
#include "core/tests/http_test_server.h"

namespace app::release_notes {
namespace {

using app::testing::Answered;
using app::testing::Harness;
using app::testing::TempDir;
using core::testing::HttpConn;
using core::testing::HttpTestServer;
using core::testing::SeenRequest;
using Json = nlohmann::ordered_json;

// The environment's proxies would change where the requests go.
struct NoEnvironmentProxy {
  // Both spellings are cleared, as HTTP clients may read either. This changes the whole test
  // process and is not undone afterwards.
  NoEnvironmentProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
};

// What the test server answers to the next request.
struct Page {
  int status;
  std::string body;
  std::string headers = "";  // extra header lines, each ending in CR LF
};

class ReleaseNotesTest : public ::testing::Test {
 protected:
  // The order of the members matters. The environment is cleared before any request, the
  // certificate needs dir_, and server_ needs cert_ as well as the mutex, page and list its
  // handler uses. Destruction runs backwards, so the server goes before the things its handler
  // touches.
  NoEnvironmentProxy no_proxy_;
  TempDir dir_;
  core::testing::TestCertificate cert_{dir_.path()};
  std::mutex mutex_;
  Page page_{200, ""};
  std::vector<SeenRequest> seen_;
  HttpTestServer server_{[this](HttpConn& c) {
                           SeenRequest r;
                           // A connection may carry several requests, so the handler reads until
                           // there are no more.
                           while (c.read_request(r)) {
                             Page p;
                             {
                               // The page is copied under the lock and sent after it is released,
                               // so a slow send does not hold up the test's thread.
                               std::lock_guard lock(mutex_);
                               seen_.push_back(r);
                               p = page_;
                             }
                             c.answer(p.status, p.body, p.headers);
                           }
                         },
                         &cert_};
  Harness harness_;

  void SetUp() override {
    auto config = std::make_shared<Config>();
    config->url = server_.url("/changelog/");
    // Lets the client accept the throwaway certificate, which no public authority has signed.
    config->ca_file = cert_.pem_path;
    harness_.add(commands(config));
  }
  // Sets the page before the request goes out. It stays set until the next ask(), so a repeated
  // request would get the same answer.
  Answered ask(const Page& page, Json args = Json::object()) {
    {
      std::lock_guard lock(mutex_);
      page_ = page;
    }
    return harness_.json("release_notes_page", args);
  }
};

// A failure's text is itself JSON, with zova, message and detail.
nlohmann::json error_of(const Answered& a) { return nlohmann::json::parse(a.text()); }

TEST_F(ReleaseNotesTest, AnswersThePageAsTextWithTheProductsUserAgent) {
  auto got = ask({200, "<h2>0.8.3</h2><ul><li>Faster</li></ul>"}, {{"proxy", nullptr}});
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.json(), "<h2>0.8.3</h2><ul><li>Faster</li></ul>");
  // The handler writes seen_ on the server's side, so reading it takes the same lock.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].method, "GET");
  EXPECT_EQ(seen_[0].target, "/changelog/");
  EXPECT_EQ(seen_[0].headers["user-agent"], "Kiv Zova/0.8.3");
}

TEST_F(ReleaseNotesTest, AnswersOrFailsByStatusSizeAndBytes) {
  // Each row sets either text or error. The loop asks whether text is set, not what it holds, so
  // an answer without content still counts as a success.
  struct Case {
    const char* name;
    Page page;
    std::optional<std::string> text;   // the answer
    std::optional<std::string> error;  // or the failure's message
  };
  // The cap is inclusive: 4194304 bytes pass, and 4194305 fail as a whole instead of being cut
  // short.
  const std::string cap(kMaxPageBytes, 'a');
  const Case cases[] = {
      {"exactly 4 MiB", {200, cap}, cap, {}},
      {"one byte more", {200, cap + "a"}, {}, "changelog: page too large"},
      {"missing page", {404, "gone"}, {}, "changelog: 404 Not Found"},
      {"server error", {503, ""}, {}, "changelog: 503 Service Unavailable"},
      {"no content", {204, ""}, "", {}},
      {"not UTF-8", {200, "caf\xE9 ok \xFF"}, "caf\xEF\xBF\xBD ok \xEF\xBF\xBD", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ask(c.page);
    if (c.text) {
      ASSERT_TRUE(got) << got.text();
      // In the last row 0xE9 is followed by a space and not by a continuation byte, and 0xFF is
      // never valid. Each becomes one U+FFFD, and the text around them is kept.
      EXPECT_EQ(got.json().get<std::string>(), *c.text);
    } else {
      ASSERT_FALSE(got);
      auto e = error_of(got);
      EXPECT_EQ(e["zova"], "update");
      EXPECT_EQ(e["message"], *c.error);
      EXPECT_EQ(e["detail"], *c.error);
    }
  }
}

TEST_F(ReleaseNotesTest, ARedirectNeverLeavesHttps) {
  int insecure_requests = 0;
  // Without a certificate this server speaks plain http. It is running and reachable, so nothing
  // but the client's refusal keeps the redirect from being followed.
  HttpTestServer insecure([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      ++insecure_requests;
      c.answer(200, "<h2>forged</h2>");
    }
  });
  auto down = ask({302, "", "Location: " + insecure.url("/changelog/") + "\r\n"});
  ASSERT_FALSE(down);
  EXPECT_EQ(error_of(down)["zova"], "update");
  EXPECT_NE(error_of(down)["message"].get<std::string>().find("leaves https"), std::string::npos) << down.text();
  // No connection at all, not merely no request: the new address is judged before anything is
  // opened to it.
  EXPECT_EQ(insecure.connections(), 0);
  EXPECT_EQ(insecure_requests, 0);
}

TEST_F(ReleaseNotesTest, ProxyTexts) {
  // A blank text, Unicode spaces included, is no proxy.
  auto direct = ask({200, "direct"}, {{"proxy", " \u00a0\t "}});
  ASSERT_TRUE(direct) << direct.text();
  EXPECT_EQ(direct.json(), "direct");

  // An unsupported scheme fails the command and does not fall back to a direct request, which
  // would have been answered with 200.
  auto bad = ask({200, "x"}, {{"proxy", "ftp://127.0.0.1:21"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_of(bad)["zova"], "update");
  EXPECT_NE(error_of(bad)["message"].get<std::string>().find("unsupported proxy scheme"), std::string::npos) << bad.text();

  // Host and port alone are an http proxy; the page's address goes to it whole.
  std::mutex mu;
  std::vector<std::string> targets;
  HttpTestServer proxy([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      {
        std::lock_guard lock(mu);
        targets.push_back(r.target);
      }
      c.answer(200, "via proxy");
    }
  });
  auto config = std::make_shared<Config>();
  // Plain http, because for https a client asks its proxy for a tunnel and the proxy would not see
  // the page's address. Names under .invalid do not resolve, so an answer has to come through the
  // proxy.
  config->url = "http://changelog.invalid/changelog/";
  Harness plain(commands(config));
  auto via = plain.json("release_notes_page", {{"proxy", "\u3000127.0.0.1:" + std::to_string(proxy.port()) + " "}});
  ASSERT_TRUE(via) << via.text();
  EXPECT_EQ(via.json(), "via proxy");
  std::lock_guard lock(mu);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "http://changelog.invalid/changelog/");
}

}  // namespace
}  // namespace app::release_notes
