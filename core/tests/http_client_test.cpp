// The HTTP client against loopback servers: plain and TLS, redirects, proxies, the byte cap,
// stalls, time limits and the cancel flag.
#include "core/http/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <optional>

#include "core/tests/http_test_server.h"

namespace core::http {
namespace {

using core::testing::HttpConn;
using core::testing::HttpTestServer;
using core::testing::SeenRequest;

// A folder for the test certificate's files, removed with everything in it when the test's scope
// ends, even after a failed assertion.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kiv-http-test-XXXXXX").string();
    // mkdtemp replaces the X letters in place, so it needs the string's own writable buffer, and
    // the finished name is read from there.
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Records the requests a server saw, for the test thread to wait on.
struct Seen {
  // Guards requests, which the server's handlers append to while the test reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SeenRequest> requests;
  void add(const SeenRequest& r) {
    std::lock_guard lock(mu);
    requests.push_back(r);
    cv.notify_all();
  }
  // The condition is checked before sleeping, so requests that came earlier count too. There is no
  // time limit: call it only for a number of requests that will surely arrive.
  void wait_for(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return requests.size() >= n; });
  }
  size_t size() {
    std::lock_guard lock(mu);
    return requests.size();
  }
  // Returns a copy, so the caller holds no reference into a list that may still grow. An index
  // past the end throws.
  SeenRequest at(size_t i) {
    std::lock_guard lock(mu);
    return requests.at(i);
  }
};

// A request with no body goes out as GET; setting the body afterwards turns it into POST.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  r.user_agent = "kiv-test/1";
  return r;
}

TEST(HttpClient, GetAndPostCarryTheirHeadersAndBody) {
  Seen seen;
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    // The loop lets one connection carry several requests, in case the client reuses it.
    while (c.read_request(r)) {
      seen.add(r);
      c.answer(200, r.method == "POST" ? "got " + r.body : "hello", "X-Kind: test\r\n");
    }
  });
  auto got = fetch(get(server.url("/a?b=1")));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello");
  // The server sent "X-Kind"; the lookup ignores case.
  EXPECT_EQ(got->header("x-kind").value_or(""), "test");
  EXPECT_EQ(seen.at(0).method, "GET");
  EXPECT_EQ(seen.at(0).target, "/a?b=1");
  EXPECT_EQ(seen.at(0).headers["user-agent"], "kiv-test/1");

  Request post = get(server.url("/p"));
  // 200003 bytes, large enough to need many reads and writes, with a mark at the end that would be
  // missing from a body cut short.
  post.body = std::string(200000, 'x') + "end";
  post.headers = {"Content-Type: application/json"};
  got = fetch(post);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body, "got " + *post.body);
  EXPECT_EQ(seen.at(1).method, "POST");
  EXPECT_EQ(seen.at(1).headers["content-type"], "application/json");
  // curl may add "Expect: 100-continue" to a large upload and then wait for a go-ahead, which this
  // server does not send.
  EXPECT_EQ(seen.at(1).headers.count("expect"), 0u);
}

TEST(HttpClient, StreamsToTheSinkInOrderAndStopsWhenItSaysSo) {
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    if (!c.read_request(r)) return;
    std::string body;
    // The numbers 0 to 4999, one a line, make 23890 bytes; a lost or swapped piece would show as a
    // break in the sequence.
    for (int i = 0; i < 5000; ++i) body += std::to_string(i) + "\n";
    c.answer(200, body);
  });
  std::string streamed;
  int pieces = 0;
  auto got = fetch(get(server.url("/")), [&](std::string_view piece) {
    streamed += piece;
    ++pieces;
    return true;
  });
  ASSERT_TRUE(got) << got.error().text();
  // What goes to the sink is not collected in the response as well.
  EXPECT_TRUE(got->body.empty());
  EXPECT_TRUE(streamed.starts_with("0\n1\n2\n"));
  EXPECT_TRUE(streamed.ends_with("4999\n"));
  // How the body is cut depends on the network reads, so no exact number of pieces can be
  // expected.
  EXPECT_GE(pieces, 1);

  // A sink that returns false ends the transfer, and the error has a kind of its own, so a caller
  // can tell its own stop from a network failure.
  auto stopped = fetch(get(server.url("/")), [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Sink);
}

TEST(HttpClient, ErrorStatusFailsUnlessAccepted) {
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) c.answer(r.target == "/teapot" ? 599 : 404, "{\"error\":\"no\"}");
  });
  std::string streamed;
  auto got = fetch(get(server.url("/x")), [&](std::string_view p) {
    streamed += p;
    return true;
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Status);
  EXPECT_EQ(got.error().status, 404);
  // The text puts the address before the message, and the message is the code with its standard
  // phrase.
  EXPECT_EQ(got.error().text(), server.url("/x") + ": 404 Not Found");
  // The body of a refused status must not reach the sink, or a caller could store an error page as
  // the wanted data.
  EXPECT_EQ(streamed, "");

  got = fetch(get(server.url("/teapot")));
  ASSERT_FALSE(got);
  // 599 has no standard phrase, so a fixed text stands in for it.
  EXPECT_EQ(got.error().message, "599 <unknown status code>");

  Request accepting = get(server.url("/x"));
  // With this set, an error status is an ordinary answer and its body is kept.
  accepting.accept_error_status = true;
  got = fetch(accepting);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, "{\"error\":\"no\"}");
}

// A caller that accepts error statuses and streams needs the status along with the data, to tell
// an error text from the real content before fetch returns.
TEST(HttpClient, AStatusSinkSeesTheStatusOfEachPiece) {
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) c.answer(r.target == "/bad" ? 500 : 200, r.target == "/bad" ? "down" : "fine");
  });
  for (const auto& [path, status, body] : {std::tuple<std::string, long, std::string>{"/ok", 200, "fine"}, {"/bad", 500, "down"}}) {
    Request request = get(server.url(path));
    request.accept_error_status = true;
    std::string streamed;
    long seen = 0;
    // Wrapped by name because this sink takes the status as well, unlike the sinks above that take
    // the piece alone.
    auto got = fetch(request, StatusSink([&](long s, std::string_view piece) {
                       seen = s;
                       streamed += piece;
                       return true;
                     }));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(seen, status);
    EXPECT_EQ(streamed, body);
  }
}

TEST(HttpClient, ParsesTheSchemeAndHostOfAnAddress) {
  struct Case {
    std::string text;
    // Unset when the text must be refused.
    std::optional<std::pair<std::string, std::string>> parts;
  } cases[] = {
      {"HTTPS://Lab.Example:8443/v1", std::pair{"https", "lab.example"}},
      {"http://[::1]:8080/x", std::pair{"http", "[::1]"}},
      {"ftp://127.0.0.1", std::pair{"ftp", "127.0.0.1"}},
      {"file:///etc", std::pair{"file", ""}},
      {"https:", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_url(c.text);
    if (!c.parts) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->scheme, c.parts->first) << c.text;
    EXPECT_EQ(got->host, c.parts->second) << c.text;
  }
}

TEST(HttpClient, RedirectsFollowHttpOnly) {
  std::string other;
  HttpTestServer target([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) c.answer(200, "landed " + r.target);
  });
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      // Chooses the redirect by the path asked for. Paths not named here lead to "/loop", which
      // leads to itself.
      std::string location = r.target == "/http" ? target.url("/there")
                             : r.target == "/file" ? "file:///etc/passwd"
                             : r.target == "/ftp"  ? "ftp://127.0.0.1/x"
                                                   : "/loop";
      c.answer(302, "moved", "Location: " + location + "\r\n");
    }
  });
  Request r = get(server.url("/http"));
  r.redirects = Redirects::KeepHttps;
  auto got = fetch(r);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body, "landed /there");
  // The response carries the address it finally came from, not the one asked for.
  EXPECT_EQ(got->url, target.url("/there"));

  for (const char* path : {"/file", "/ftp"}) {
    r.url = server.url(path);
    got = fetch(r);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, ErrorKind::Redirect) << path;
    // The error names the address that was requested, not the target that was refused.
    EXPECT_EQ(got.error().url, server.url(path));
    EXPECT_FALSE(got.error().message.empty());
  }
  got = fetch(get(server.url("/loop")));
  ASSERT_FALSE(got);
  // Each step of the loop is an allowed redirect, so what ends it is the limit on their number,
  // reported as a network error and not as a refused redirect.
  EXPECT_EQ(got.error().kind, ErrorKind::Network);
}

// A redirect the policy refuses fails before its target is even connected to, so a key in the
// request's headers or body never reaches another host, and https never falls back to http.
TEST(HttpClient, RedirectsFollowTheCallersPolicy) {
  TempDir dir;
  core::testing::TestCertificate cert(dir.path);
  auto landing = [](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) c.answer(200, "landed " + r.method + " " + r.target + " " + r.body);
  };
  HttpTestServer plain(landing);
  // Another loopback address makes this a different host, while tls_elsewhere differs from the TLS
  // origin in its port alone.
  HttpTestServer elsewhere(landing, nullptr, "127.0.0.2");
  HttpTestServer tls_elsewhere(landing, &cert);
  // The handlers hold these by reference, because the ports are known only after the servers have
  // started. They must be filled before the first fetch, and being declared before the two origins
  // they also outlive them.
  std::string plain_url, tls_url;  // of the two origins, once they listen
  auto origin = [&](bool tls) {
    // The flag is captured by value: it is a parameter and would be gone by the time the returned
    // handler runs.
    return [&, tls](HttpConn& c) {
      SeenRequest r;
      while (c.read_request(r)) {
        const std::string self = tls ? tls_url : plain_url;
        // "/same" gives a relative location and "/absolute" the same place in full; both must
        // count as the same origin.
        std::string location = r.target == "/same"       ? "/landed"
                               : r.target == "/absolute" ? self + "/landed"
                               : r.target == "/host"     ? elsewhere.url("/landed")
                               : r.target == "/port"     ? tls_elsewhere.url("/landed")
                               : r.target == "/down"     ? plain.url("/landed")
                               : r.target == "/up"       ? tls_url + "/landed"
                                                         : "/landed";
        if (r.target == "/landed") c.answer(200, "landed " + r.method + " " + r.target + " " + r.body);
        else c.answer(307, "moved", "Location: " + location + "\r\n");
      }
    };
  };
  HttpTestServer origin_plain(origin(false));
  HttpTestServer origin_tls(origin(true), &cert);
  plain_url = origin_plain.url("");
  tls_url = origin_tls.url("");

  // Followed lands on the target, Refused is an error, and Answered hands the 307 itself back to
  // the caller.
  enum Outcome { Followed, Refused, Answered };
  struct Case {
    bool tls;
    const char* path;
    Redirects policy;
    Outcome outcome;
    const HttpTestServer* target;  // where a followed redirect lands (null: the origin itself)
  } cases[] = {
      {false, "/same", Redirects::SameOrigin, Followed, nullptr},
      {false, "/absolute", Redirects::SameOrigin, Followed, nullptr},
      {false, "/host", Redirects::SameOrigin, Refused, &elsewhere},
      {false, "/up", Redirects::SameOrigin, Refused, &origin_tls},
      {true, "/same", Redirects::SameOrigin, Followed, nullptr},
      {true, "/port", Redirects::SameOrigin, Refused, &tls_elsewhere},
      {true, "/down", Redirects::SameOrigin, Refused, &plain},
      {false, "/host", Redirects::KeepHttps, Followed, &elsewhere},
      {false, "/up", Redirects::KeepHttps, Followed, &origin_tls},
      {true, "/port", Redirects::KeepHttps, Followed, &tls_elsewhere},
      {true, "/down", Redirects::KeepHttps, Refused, &plain},
      {false, "/host", Redirects::None, Answered, &elsewhere},
      {true, "/same", Redirects::None, Answered, nullptr},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.tls ? "https " : "http ") + c.path + " policy " +
                              std::to_string(static_cast<int>(c.policy));
    // The servers are shared by all cases, so a count from before the request is needed; a later
    // comparison with zero would see connections of earlier cases.
    const int before = c.target ? c.target->connections() : 0;
    Request r = get((c.tls ? origin_tls : origin_plain).url(c.path));
    // Set for the plain cases too, since "/up" leads from http to a server with the test
    // certificate.
    r.ca_file = cert.pem_path;
    r.redirects = c.policy;
    r.body = "key=sk-secret";
    r.headers = {"x-api-key: sk-secret"};
    auto got = fetch(r);
    switch (c.outcome) {
      case Followed:
        ASSERT_TRUE(got) << label << ": " << got.error().text();
        EXPECT_EQ(got->status, 200) << label;
        // A 307 keeps method and body, so a followed redirect must arrive as POST with the body
        // intact.
        EXPECT_EQ(got->body, "landed POST /landed key=sk-secret") << label;
        break;
      case Refused:
        ASSERT_FALSE(got) << label;
        EXPECT_EQ(got.error().kind, ErrorKind::Redirect) << label;
        EXPECT_EQ(got.error().url, r.url) << label;
        // The message names the refused target, while the error's address stays that of the
        // request.
        EXPECT_NE(got.error().message.find("/landed"), std::string::npos) << label << ": " << got.error().message;
        // Shows that the refusal comes before any connection, so neither the header nor the body
        // with the key was sent there.
        EXPECT_EQ(c.target->connections(), before) << label << ": the refused target was reached";
        break;
      case Answered:
        ASSERT_TRUE(got) << label << ": " << got.error().text();
        // Under this policy a redirect counts as a normal answer, although accept_error_status is
        // not set.
        EXPECT_EQ(got->status, 307) << label;
        if (c.target) {
          EXPECT_EQ(c.target->connections(), before) << label;
        }
        break;
    }
  }
}

TEST(HttpClient, RefusesAddressesAndProxiesOfOtherSchemes) {
  // Includes an address without a scheme and an empty one: neither is completed to http, unlike a
  // proxy text below.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x", "127.0.0.1/x", ""}) {
    auto got = fetch(get(url));
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().kind, ErrorKind::BadUrl) << url;
  }
  Request r = get("http://127.0.0.1:1/");
  r.proxy = "ftp://127.0.0.1:21";
  auto got = fetch(r);
  ASSERT_FALSE(got);
  // The kind shows that the proxy's scheme was refused before any connection attempt, which would
  // have ended as a network error.
  EXPECT_EQ(got.error().kind, ErrorKind::BadProxy);

  struct Case {
    const char* text;
    const char* address;  // null: refused
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {" HTTPS://proxy:443 ", "https://proxy:443"},
      {"socks5h://h:1080", "socks5h://h:1080"},
      {"socks4a://h:1080", "socks4a://h:1080"},
      {"socks5://", nullptr},
      {"file:///tmp/x", nullptr},
  };
  for (const auto& c : cases) {
    auto a = proxy_address(c.text);
    if (c.address) {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(*a, c.address) << c.text;
    } else {
      EXPECT_FALSE(a) << c.text;
    }
  }
}

TEST(HttpClient, ByteCapFailsPastItWithAndWithoutALength) {
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      const std::string body(1000, 'b');
      if (r.target == "/chunked") {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Chunk sizes are hexadecimal: 64 is 100 bytes, so ten chunks make the same 1000 bytes as
        // the sized answer, but with no length announced beforehand.
        for (int i = 0; i < 10; ++i) c.write("64\r\n" + body.substr(0, 100) + "\r\n");
        c.write("0\r\n\r\n");
      } else {
        c.answer(200, body);
      }
    }
  });
  for (const char* path : {"/sized", "/chunked"}) {
    Request r = get(server.url(path));
    // A body of exactly the cap passes; one byte over it, with the cap at 999, fails. The chunked
    // answer can only be caught while it is being received.
    r.max_bytes = 1000;
    auto got = fetch(r);
    ASSERT_TRUE(got) << path << ": " << got.error().text();
    EXPECT_EQ(got->body.size(), 1000u);
    r.max_bytes = 999;
    got = fetch(r);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, ErrorKind::TooLarge) << path;
  }
}

TEST(HttpClient, StallTotalTimeAndCancelEndAnAnswerThatNeverComes) {
  Seen seen;
  HttpTestServer server([&](HttpConn& c) {
    SeenRequest r;
    if (!c.read_request(r)) return;
    seen.add(r);
    if (r.target == "/trickle") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      // Sends a byte every 100 ms. The write fails once the client has gone, which ends the loop
      // long before its count.
      for (int i = 0; i < 100000 && c.write("x"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    // Promises 10 bytes, sends 3 and keeps the connection open, so the client can neither finish
    // nor see the connection close.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.hold();
  });

  Request stall = get(server.url("/stall"));
  stall.stall_timeout = std::chrono::milliseconds(300);
  auto got = fetch(stall);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Stalled);
  // The 300 ms limit appears in the message in seconds.
  EXPECT_EQ(got.error().text(), server.url("/stall") + ": no data received for 0.3 s");

  // A byte now and then is no stall, but the whole exchange has its limit.
  Request slow = get(server.url("/trickle"));
  // The stall limit is far longer than the 100 ms between bytes and than the total of 600 ms, so
  // only the total limit can end this transfer.
  slow.stall_timeout = std::chrono::milliseconds(2000);
  slow.total_timeout = std::chrono::milliseconds(600);
  got = fetch(slow);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::TimedOut);
  EXPECT_FALSE(got.error().message.empty());

  std::atomic<bool> cancel{false};
  Request held = get(server.url("/held"));
  // Without a stall limit, the cancel flag is what has to end this request.
  held.stall_timeout.reset();
  held.cancel = &cancel;
  // Two requests have been recorded so far, so the canceller waits for the third.
  const size_t before = seen.size();
  std::thread canceller([&] {
    // The flag is raised only after the server has read the request, so it meets a transfer under
    // way and not one that has yet to start.
    seen.wait_for(before + 1);
    cancel = true;
  });
  got = fetch(held);
  // Joined before the assertions: an early return would destroy a thread that is still joinable,
  // which ends the program.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Cancelled);
}

TEST(HttpClient, ConnectionRefusedCarriesTheAddressAndCurlsText) {
  // A port that was just free: nothing listens on it.
  int port;
  {
    // The server lives only in this block; its end frees the port, so that the connection below is
    // refused.
    HttpTestServer gone([](HttpConn&) {});
    port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.json";
  auto got = fetch(get(url));
  ASSERT_FALSE(got);
  // A refused connection is told apart from an address that was invalid from the start, which
  // would be BadUrl.
  EXPECT_EQ(got.error().kind, ErrorKind::Network);
  EXPECT_EQ(got.error().url, url);
  EXPECT_NE(got.error().message.find("127.0.0.1"), std::string::npos) << got.error().message;
  EXPECT_TRUE(got.error().text().starts_with(url + ": "));
}

TEST(HttpClient, HttpAndSocksProxiesCarryEveryRequest) {
  Seen seen;
  // The same handler serves behind both kinds of proxy, and the recorded targets show the
  // difference: an HTTP proxy is asked for the whole address, the origin behind a SOCKS proxy for
  // the path alone.
  auto origin = [&](HttpConn& c) {
    SeenRequest r;
    while (c.read_request(r)) {
      seen.add(r);
      c.answer(200, "via proxy");
    }
  };
  HttpTestServer http_proxy(origin);
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  Request r = get("http://kiv-test.invalid/file");
  // Given without a scheme, which makes it an HTTP proxy.
  r.proxy = "127.0.0.1:" + std::to_string(http_proxy.port());
  auto got = fetch(r);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body, "via proxy");
  EXPECT_EQ(seen.at(0).target, "http://kiv-test.invalid/file");

  auto host = std::make_shared<std::string>();
  HttpTestServer socks(core::testing::socks5_front(origin, host));
  r.proxy = "socks5h://127.0.0.1:" + std::to_string(socks.port());
  got = fetch(r);
  ASSERT_TRUE(got) << got.error().text();
  // With socks5h the proxy resolves the name, so it must receive the host name itself and not an
  // address looked up by the client.
  EXPECT_EQ(*host, "kiv-test.invalid");
  EXPECT_EQ(seen.at(1).target, "/file");

  // Without a proxy text the environment's holds, upper case included; with one, it does not.
  ::setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(http_proxy.port())).c_str(), 1);
  ::unsetenv("http_proxy");
  // Text of spaces counts as no proxy given, so the one from HTTP_PROXY applies.
  r.proxy = "  ";
  got = fetch(r);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(seen.at(2).target, "http://kiv-test.invalid/file");
  ::setenv("NO_PROXY", "kiv-test.invalid", 1);
  // NO_PROXY now names this very host. A proxy given in the request must be used all the same, or
  // the fetch would fail on a name that cannot be resolved.
  r.proxy = "127.0.0.1:" + std::to_string(http_proxy.port());
  got = fetch(r);
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  // Checked only after the variables are removed, so that a failed assertion does not leave them
  // set for later tests.
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(seen.at(3).target, "http://kiv-test.invalid/file");
}

TEST(HttpClient, HttpsTrustsTheGivenRootsOnly) {
  TempDir dir;
  core::testing::TestCertificate cert(dir.path);
  HttpTestServer server(
      [&](HttpConn& c) {
        SeenRequest r;
        while (c.read_request(r)) c.answer(200, "secret");
      },
      &cert);
  Request r = get(server.url("/s"));
  // The test certificate is not among the system's roots, so the client has to be given it as a
  // root.
  r.ca_file = cert.pem_path;
  auto got = fetch(r);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body, "secret");

  // With the file cleared, the same server and address must fail. This shows that the success
  // above came from the given root and not from skipped verification.
  r.ca_file.clear();
  got = fetch(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Network);
  // A certificate failure has no kind of its own, so the message is where the cause can be seen.
  EXPECT_NE(got.error().message.find("certificate"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace core::http
