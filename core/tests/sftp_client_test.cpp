// Our SFTP client against OpenSSH's real sftp-server over pipes, behind the test proxy that
// rewrites VERSION or the limits, reorders replies, shortens a READ, fails or drops a chosen
// request: the request sizes by the limits, the extensions, the handle limit, replies out of
// order, failed writes reported later, silence, a large round trip, and the window of
// requests in flight that follows a longer one (the proxy's delay).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/ssh/sftp/primitives.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh::sftp {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

// One sftp-server behind the proxy, over pipes; `server_args` go to sftp-server.
class Served {
 public:
  explicit Served(std::string rules = "", std::vector<std::string> server_args = {},
                  std::chrono::milliseconds silence = std::chrono::seconds(60)) {
    root = tmp_.path() + "/root";
    std::filesystem::create_directories(root);
    rules_path = tmp_.path() + "/rules";
    log_path = tmp_.path() + "/log";
    write_text(rules_path, rules);
    sftp = start(server_args, silence);
  }
  ~Served() {
    if (sftp) {
      close_sftp_session(*sftp);
      sftp->reset();
    }
    for (pid_t p : pids_) {
      int status = 0;
      ::waitpid(p, &status, 0);
    }
  }
  std::expected<std::shared_ptr<Sftp>, SshError> start(const std::vector<std::string>& server_args,
                                                       std::chrono::milliseconds silence) {
    auto first = spawn(server_args, silence);
    if (!first) return std::unexpected(first.error());
    return open_sftp_with(*first, [&] { return spawn(server_args, silence); });
  }
  void rules(const std::string& text) { write_text(rules_path, text); }
  // The requests the server got so far, as "TYPE [detail]" lines.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::istringstream in(read_text(log_path));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("REQ ")) out.push_back(line.substr(4));
    return out;
  }
  std::vector<std::uint64_t> sizes(int type) {
    std::vector<std::uint64_t> out;
    for (const auto& r : requests())
      if (r.starts_with(std::to_string(type) + " ")) out.push_back(std::stoull(r.substr(r.find(' ') + 1)));
    return out;
  }
  int count(int type) {
    int n = 0;
    for (const auto& r : requests()) n += r == std::to_string(type) || r.starts_with(std::to_string(type) + " ");
    return n;
  }
  // The count once it reaches `want` (or after 10 s): the proxy logs a request as it passes,
  // so after a failure answer the client may return while its later requests are on their way.
  int count_reaching(int type, int want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = count(type);
    while (n < want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      n = count(type);
    }
    return n;
  }
  std::string path(const std::string& name) const { return root + "/" + name; }

  std::string root, rules_path, log_path;
  std::expected<std::shared_ptr<Sftp>, SshError> sftp;

 private:
  std::expected<std::shared_ptr<Client>, SshError> spawn(const std::vector<std::string>& server_args,
                                                         std::chrono::milliseconds silence) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(SshError::sftp("pipe"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<std::string> args = {KIV_TEST_SFTP_PROXY, rules_path, log_path, kServer, "-d", root};
      args.insert(args.end(), server_args.begin(), server_args.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pids_.push_back(pid);
    ::close(in[0]);
    ::close(out[1]);
    return Client::start_over(out[0], in[1], silence);
  }

  TempFolder tmp_;
  std::vector<pid_t> pids_;
};

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

TEST(SftpClient, WithoutLimitsTheRequestSizesAreOurs) {
  Served s("", {"-P", "limits,posix-rename"});
  ASSERT_TRUE(s.sftp) << fmt_ssh_error(s.sftp.error());
  auto& sftp = *s.sftp;
  EXPECT_FALSE(sftp->limits.max_read);
  EXPECT_EQ(sftp->limits.packet_cap, 262144u);
  const auto data = random_bytes(300'000);
  ASSERT_TRUE(write_remote_file(sftp, s.path("f"), data));
  auto back = read_remote_file(sftp, s.path("f"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string(data.begin(), data.end()));
  EXPECT_EQ(s.count(200), 0) << "no limits request";
  for (auto size : s.sizes(6)) EXPECT_LE(size, 32743u - 4u);  // OpenSSH's handles are 4 bytes
  EXPECT_EQ(s.sizes(6).front(), 32743u - 4u);
  EXPECT_EQ(s.sizes(5).front(), 262131u);
}

TEST(SftpClient, OpenSshsLimitsAreUsed) {
  Served s;
  ASSERT_TRUE(s.sftp) << fmt_ssh_error(s.sftp.error());
  auto& sftp = *s.sftp;
  ASSERT_TRUE(sftp->limits.max_read);
  EXPECT_EQ(*sftp->limits.max_read, 261120u);
  EXPECT_TRUE(sftp->posix_rename);
  ASSERT_TRUE(write_remote_file(sftp, s.path("f"), random_bytes(600'000)));
  ASSERT_TRUE(read_remote_file(sftp, s.path("f")));
  EXPECT_EQ(s.sizes(5).front(), 261120u);
  EXPECT_EQ(s.count(200), 1);
}

TEST(SftpClient, TheLimitsRequestFollowsTheAnnouncement) {
  struct Case {
    std::string rules;
    bool opens;
    std::uint64_t read;  // the READ length asked
    int limits_requests;
  };
  const Case cases[] = {
      {"version-set limits@openssh.com 2\n", true, 262131, 0},
      {"limits-fail\n", false, 0, 1},
      {"limits 100000 0 0 0\n", true, 99987, 1},
      {"limits 0 5000 0 0\n", true, 5000, 1},
  };
  for (const auto& c : cases) {
    Served s(c.rules);
    EXPECT_EQ(s.sftp.has_value(), c.opens) << c.rules;
    EXPECT_EQ(s.count(200), c.limits_requests) << c.rules;
    if (!s.sftp) {
      EXPECT_EQ(s.sftp.error().kind, SshError::Kind::Sftp);
      continue;
    }
    ASSERT_TRUE(write_remote_file(*s.sftp, s.path("f"), random_bytes(20'000)));
    ASSERT_TRUE(read_remote_file(*s.sftp, s.path("f")));
    EXPECT_EQ(s.sizes(5).front(), c.read) << c.rules;
  }
}

TEST(SftpClient, PosixRenameByTheSecondChannelsAnnouncement) {
  struct Case {
    std::string rules;
    bool posix;
  };
  const Case cases[] = {{"version-set posix-rename@openssh.com 2\n", true},
                        {"version-set posix-rename@openssh.com -\n", true},
                        {"version-drop posix-rename@openssh.com\n", false}};
  for (const auto& c : cases) {
    Served s(c.rules);
    ASSERT_TRUE(s.sftp);
    EXPECT_EQ((*s.sftp)->posix_rename, c.posix) << c.rules;
  }
  // Offered but refused: the plain RENAME goes next.
  Served refused("fail-path 200 posix-rename\n");
  ASSERT_TRUE(refused.sftp);
  write_text(refused.path("a"), "a");
  ASSERT_TRUE(sftp_rename(**refused.sftp, refused.path("a"), refused.path("b")));
  EXPECT_EQ(read_text(refused.path("b")), "a");
  EXPECT_EQ(refused.count(18), 1);
}

TEST(SftpClient, TheHandleLimitRefusesWithoutARequest) {
  Served s("limits 0 0 0 2\n");
  ASSERT_TRUE(s.sftp);
  for (const char* n : {"a", "b", "c"}) write_text(s.path(n), n);
  auto a = sftp_open_file(*s.sftp, s.path("a"), kOpenRead);
  auto b = sftp_open_file(*s.sftp, s.path("b"), kOpenRead);
  ASSERT_TRUE(a && b);
  auto c = sftp_open_file(*s.sftp, s.path("c"), kOpenRead);
  ASSERT_FALSE(c);
  EXPECT_EQ(fmt_ssh_error(c.error()), "sftp: Limit exceeded: handle limit reached");
  EXPECT_EQ(s.count(3), 2);
  ASSERT_TRUE((*a)->shutdown());
  EXPECT_TRUE(sftp_open_file(*s.sftp, s.path("c"), kOpenRead));
}

TEST(SftpClient, RepliesOutOfOrderReachTheirRequests) {
  Served s;
  ASSERT_TRUE(s.sftp);
  // After the limits reply, every other reply is held back behind the next one.
  s.rules("reorder 2\nreorder 4\nreorder 6\n");
  for (int i = 0; i < 6; ++i) write_text(s.path("f" + std::to_string(i)), std::string(static_cast<size_t>(i * 10), 'x'));
  std::vector<std::shared_ptr<Client::Pending>> pending;
  for (int i = 0; i < 6; ++i) {
    Writer w;
    w.string(s.path("f" + std::to_string(i)));
    pending.push_back((*s.sftp)->client->send(kStat, w.bytes()));
  }
  for (int i = 0; i < 6; ++i) {
    auto reply = pending[static_cast<size_t>(i)]->wait();
    ASSERT_TRUE(reply);
    Reader r(reply->body);
    auto attrs = r.attrs();
    ASSERT_TRUE(attrs && attrs->size);
    EXPECT_EQ(*attrs->size, static_cast<std::uint64_t>(i * 10));
  }
}

TEST(SftpClient, AShortReadIsAskedAgainForTheRest) {
  Served s("shorten-read 1\nshorten-read 4\n");
  ASSERT_TRUE(s.sftp);
  const auto data = random_bytes(2'000'000);
  write_text(s.path("f"), std::string(data.begin(), data.end()));
  auto back = read_remote_file(*s.sftp, s.path("f"));
  ASSERT_TRUE(back) << fmt_ssh_error(back.error());
  EXPECT_EQ(*back, std::string(data.begin(), data.end()));
  EXPECT_NE(read_text(s.log_path).find("SHORTENED"), std::string::npos);
}

TEST(SftpClient, AFailedWriteIsReportedLaterOrAtTheShutdown) {
  Served s("fail 6 7\n");
  ASSERT_TRUE(s.sftp);
  auto w = write_remote_file(*s.sftp, s.path("f"), random_bytes(40 * 32768));
  ASSERT_FALSE(w);
  EXPECT_EQ(fmt_ssh_error(w.error()), "sftp: Failure: injected failure");
  // A small write whose only WRITE fails shows it at the shutdown.
  Served first("fail 6 1\n");
  ASSERT_TRUE(first.sftp);
  auto small = sftp_open_file_with_attrs(*first.sftp, first.path("g"), kOpenWrite | kOpenCreate | kOpenTruncate, {});
  ASSERT_TRUE(small);
  const std::vector<std::uint8_t> few(10, 'x');
  auto wrote = (*small)->write_all(few);  // fails only when the answer was quicker than the call
  auto shut = (*small)->shutdown();
  ASSERT_FALSE(shut);
  EXPECT_EQ(fmt_ssh_error(shut.error()), "sftp: Failure: injected failure");
  if (!wrote) {
    EXPECT_EQ(wrote.error(), shut.error());
  }
}

TEST(SftpClient, SilenceFailsTheWaitingRequestsWithTimeout) {
  Served s("drop 17 2\n", {}, 400ms);
  ASSERT_TRUE(s.sftp);
  write_text(s.path("f"), "x");
  EXPECT_TRUE(sftp_stat(**s.sftp, s.path("f")));
  const auto started = Clock::now();
  auto dropped = sftp_stat(**s.sftp, s.path("f"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(fmt_ssh_error(dropped.error()), "sftp: Timeout");
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(sftp_stat(**s.sftp, s.path("f"))) << "the stream goes on";
}

TEST(SftpClient, StatusTextsAndAMissingFile) {
  Served s;
  ASSERT_TRUE(s.sftp);
  auto missing = sftp_stat(**s.sftp, s.path("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_ssh_error(missing.error()), "sftp: No such file: No such file");
  auto home = remote_home_dir(**s.sftp);
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, s.root);
}

TEST(SftpClient, StatAndOpenGoOutTogetherAndFailInThatOrder) {
  struct Case {
    std::string rules, name;
    std::string error;  // none: both succeed
  };
  const Case cases[] = {
      {"", "f", ""},
      {"", "absent", "sftp: No such file: No such file"},
      {"fail 3 1\n", "f", "sftp: Failure: injected failure"},
      {"fail 17 1\n", "f", "sftp: Failure: injected failure"},
      // The STAT never answered: the OPEN went out all the same, without waiting for it.
      {"drop 17 1\n", "f", "sftp: Timeout"},
  };
  for (const auto& c : cases) {
    Served s(c.rules, {}, 1s);
    ASSERT_TRUE(s.sftp);
    write_text(s.path("f"), "twelve bytes");
    auto opened = sftp_stat_and_open(*s.sftp, s.path(c.name), kOpenRead);
    EXPECT_EQ(s.count(17), 1) << c.rules;
    EXPECT_EQ(s.count(3), 1) << c.rules;
    EXPECT_EQ((*s.sftp)->client->open_handles.load(), opened ? 1u : 0u) << c.rules;
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << fmt_ssh_error(opened.error());
      EXPECT_EQ(opened->first.size, 12u);
      std::vector<std::uint8_t> buf(32);
      auto n = opened->second->read(buf);
      ASSERT_TRUE(n);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), "twelve bytes");
      continue;
    }
    ASSERT_FALSE(opened) << c.rules;
    EXPECT_EQ(fmt_ssh_error(opened.error()), c.error) << c.rules;
    // A file opened beside a failed STAT is closed again.
    if (c.rules != "fail 3 1\n" && c.name == "f") {
      for (int i = 0; i < 500 && s.count(4) == 0; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(s.count(4), 1) << c.rules;
    }
  }
}

TEST(SftpClient, APositionalReadSendsItsReadsTogetherAndNoneBeyond) {
  const auto data = random_bytes(2'000'000);
  struct Case {
    std::string rules;
    std::uint64_t offset, length;
    int reads;          // READ requests the server gets
    std::string error;  // none: the bytes of the range that exist
  };
  // OpenSSH's READs carry 261,120 bytes: 800,000 bytes take four.
  const Case cases[] = {
      {"", 100'000, 800'000, 4, ""},
      {"shorten-read 2\n", 100'000, 800'000, 5, ""},
      {"reorder 3\n", 100'000, 800'000, 4, ""},  // the first DATA after the second
      // Past the end: the 100,000 bytes there are; the rest of the short first is asked again.
      {"", 1'900'000, 800'000, 5, ""},
      // The first never answered: the other three went out all the same.
      {"drop 5 1\n", 0, 800'000, 4, "sftp: Timeout"},
  };
  for (const auto& c : cases) {
    Served s("", {}, 1s);
    ASSERT_TRUE(s.sftp);
    write_text(s.path("f"), std::string(data.begin(), data.end()));
    auto file = sftp_open_file(*s.sftp, s.path("f"), kOpenRead);
    ASSERT_TRUE(file);
    s.rules(c.rules);
    std::vector<std::uint8_t> buf(c.length);
    auto n = (*file)->read_at(c.offset, buf);
    EXPECT_EQ(s.count(5), c.reads) << c.rules << c.offset;
    EXPECT_EQ((*file)->offset(), 0u);
    if (!c.error.empty()) {
      ASSERT_FALSE(n) << c.rules;
      EXPECT_EQ(fmt_ssh_error(n.error()), c.error);
      continue;
    }
    ASSERT_TRUE(n) << c.rules << fmt_ssh_error(n.error());
    const auto want = std::min<std::uint64_t>(c.length, data.size() - c.offset);
    ASSERT_EQ(*n, want) << c.rules << c.offset;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(want),
                           data.begin() + static_cast<std::ptrdiff_t>(c.offset)))
        << c.rules << c.offset;
  }
}

TEST(SftpClient, RangesFarApartAreReadInOneGo) {
  const auto data = random_bytes(2'000'000);
  struct Want {
    std::uint64_t offset, length;
  };
  // 300,000 bytes take two READs, 65,536 one; the last range runs past the end, where the
  // short reply's rest is asked again and answers the end.
  const std::vector<Want> wants = {{100'000, 300'000}, {1'500'000, 65'536}, {1'950'000, 100'000}};
  struct Case {
    std::string rules;
    int reads;
    std::string error;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"shorten-read 1\n", 6, ""},
      {"reorder 1\nreorder 3\n", 5, ""},  // answers of different ranges out of order
      {"fail 5 3\n", 4, "sftp: Failure: injected failure"},  // the second range's
  };
  for (const auto& c : cases) {
    Served s("", {}, 1s);
    ASSERT_TRUE(s.sftp);
    write_text(s.path("f"), std::string(data.begin(), data.end()));
    auto file = sftp_open_file(*s.sftp, s.path("f"), kOpenRead);
    ASSERT_TRUE(file);
    s.rules(c.rules);
    std::vector<std::vector<std::uint8_t>> bufs;
    std::vector<RemoteFile::ReadRange> ranges;
    for (const auto& w : wants) bufs.emplace_back(w.length);
    for (std::size_t i = 0; i < wants.size(); ++i) ranges.push_back({wants[i].offset, bufs[i]});
    auto n = (*file)->read_ranges(ranges);
    if (!c.error.empty()) {
      ASSERT_FALSE(n) << c.rules;
      EXPECT_EQ(fmt_ssh_error(n.error()), c.error);
    } else {
      ASSERT_TRUE(n) << c.rules << fmt_ssh_error(n.error());
      ASSERT_EQ(n->size(), wants.size());
      for (std::size_t i = 0; i < wants.size(); ++i) {
        const auto want = std::min<std::uint64_t>(wants[i].length, data.size() - wants[i].offset);
        ASSERT_EQ((*n)[i], want) << c.rules << " range " << i;
        EXPECT_TRUE(std::equal(bufs[i].begin(), bufs[i].begin() + static_cast<std::ptrdiff_t>(want),
                               data.begin() + static_cast<std::ptrdiff_t>(wants[i].offset)))
            << c.rules << " range " << i;
      }
    }
    // Every READ went out before any answer was waited for; none beyond the ranges.
    EXPECT_EQ(s.count_reaching(5, c.reads), c.reads) << c.rules;
    EXPECT_EQ((*file)->offset(), 0u);
  }
}

// Rounds of answers to the window, each answer `round_trip(window bytes)` after its request.
std::vector<std::uint64_t> rounds(InFlightWindow& w, int count, const std::function<Clock::duration(std::uint64_t)>& round_trip,
                                  std::uint64_t request) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t bytes = w.bytes();
    for (std::uint64_t done = 0; done < bytes; done += request) w.answered(round_trip(bytes), request);
    out.push_back(w.bytes());
  }
  return out;
}

TEST(SftpClient, TheWindowFollowsTheRoundTripWithinItsBounds) {
  constexpr std::uint64_t kRequest = 32'000;
  constexpr double kChannel = 100e6;  // bytes a second the channel passes, where it bounds
  struct Case {
    const char* name;
    std::function<Clock::duration(std::uint64_t)> round_trip;
    std::uint64_t low, high;  // where it ends
  };
  const auto ms = [](double v) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v)); };
  const Case cases[] = {
      {"a link that alone holds the answers: up to the ceiling", [&](std::uint64_t) { return ms(20); },
       kMaxInFlightBytes, kMaxInFlightBytes},
      {"the channel bounds it: about twice what one round trip carries",
       [&](std::uint64_t w) { return std::max(ms(20), ms(1000.0 * static_cast<double>(w) / kChannel)); },
       static_cast<std::uint64_t>(kChannel * 0.020), static_cast<std::uint64_t>(4 * kChannel * 0.020)},
      {"loopback, where the server's queue is the round trip: the floor",
       [&](std::uint64_t w) { return std::max(ms(0.05), ms(1000.0 * static_cast<double>(w) / 300e6)); },
       kRequestsInFlight * kRequest, kRequestsInFlight * kRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InFlightWindow w(kRequest);
    EXPECT_EQ(w.requests(), kRequestsInFlight);
    w.answered(c.round_trip(kRequest), 0);  // the first request, which went alone
    std::uint64_t before = w.bytes();
    for (std::uint64_t now : rounds(w, 40, c.round_trip, kRequest)) {
      EXPECT_LE(now, 2 * before) << "at most doubles a round";
      EXPECT_GE(now, before / 2) << "at most halves a round";
      EXPECT_GE(now, w.floor());
      EXPECT_LE(now, w.ceiling());
      before = now;
    }
    EXPECT_GE(w.bytes(), std::max(c.low, w.floor()));
    EXPECT_LE(w.bytes(), c.high);
    EXPECT_LE(w.requests(), kMaxInFlightBytes / kRequest);
  }
  // Answers that start to queue take it back down, never below 16 requests.
  InFlightWindow w(kRequest);
  rounds(w, 10, [&](std::uint64_t) { return ms(20); }, kRequest);
  ASSERT_EQ(w.bytes(), kMaxInFlightBytes);
  rounds(w, 20, [&](std::uint64_t) { return ms(200); }, kRequest);
  EXPECT_EQ(w.bytes(), w.floor());
}

// Over a link 30 ms long (the proxy holds each request), reads and writes keep more than 16
// requests in flight, never more than the ceiling; the bytes are the same, and a failure deep
// in a full window is still the one reported.
TEST(SftpClient, ALongRoundTripWidensTheWindowAndKeepsEveryByteAndFailure) {
  Served s("delay 30\n");
  ASSERT_TRUE(s.sftp);
  const auto data = random_bytes(24u << 20);
  auto out = sftp_open_file_with_attrs(*s.sftp, s.path("big"), kOpenWrite | kOpenCreate | kOpenTruncate, {});
  ASSERT_TRUE(out);
  for (std::size_t at = 0; at < data.size(); at += 262'144)
    ASSERT_TRUE((*out)->write_all(std::span(data).subspan(at, std::min<std::size_t>(262'144, data.size() - at))));
  ASSERT_TRUE((*out)->shutdown());
  const std::uint64_t write_size = write_request_size((*s.sftp)->limits, 8);
  EXPECT_GT((*out)->peak_in_flight(), kRequestsInFlight);
  EXPECT_LE((*out)->peak_in_flight(), kMaxInFlightBytes / write_size + 1);
  EXPECT_TRUE(read_text(s.path("big")) == std::string(data.begin(), data.end()));

  auto in = sftp_open_file(*s.sftp, s.path("big"), kOpenRead);
  ASSERT_TRUE(in);
  std::string back;
  std::vector<std::uint8_t> buf(262'144);
  for (;;) {
    auto n = (*in)->read(buf);
    ASSERT_TRUE(n) << fmt_ssh_error(n.error());
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_GT((*in)->peak_in_flight(), kRequestsInFlight);
  EXPECT_LE((*in)->peak_in_flight(), kMaxInFlightBytes / read_request_size((*s.sftp)->limits));
  EXPECT_TRUE(back == std::string(data.begin(), data.end()));

  struct Failure {
    const char* rules;
    bool write;
  };
  // The 300th WRITE and the 40th READ lie deep inside a widened window.
  for (const Failure& f : {Failure{"delay 30\nfail 6 300\n", true}, Failure{"delay 30\nfail 5 40\n", false}}) {
    SCOPED_TRACE(f.rules);
    Served failing(f.rules);
    ASSERT_TRUE(failing.sftp);
    if (f.write) {
      auto w = write_remote_file(*failing.sftp, failing.path("f"), data);
      ASSERT_FALSE(w);
      EXPECT_EQ(fmt_ssh_error(w.error()), "sftp: Failure: injected failure");
    } else {
      write_text(failing.path("f"), std::string(data.begin(), data.end()));
      auto r = read_remote_file(*failing.sftp, failing.path("f"));
      ASSERT_FALSE(r);
      EXPECT_EQ(fmt_ssh_error(r.error()), "sftp: Failure: injected failure");
    }
  }
}

TEST(SftpClient, SixtyFourMebibytesRoundTrip) {
  Served s;
  ASSERT_TRUE(s.sftp);
  const auto data = random_bytes(64u << 20);
  ASSERT_TRUE(write_remote_file(*s.sftp, s.path("big"), data));
  auto back = read_remote_file(*s.sftp, s.path("big"));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const std::uint8_t*>(back->data())));
}

}  // namespace
}  // namespace core::ssh::sftp
