// SFTP throughput: random bytes written through our client in 256 KiB slices and read back,
// and the same file uploaded and downloaded by `ssh_transfer` through the dispatcher, against
// scp and OpenSSH's sftp (-B 261120 -R 64) on the same loopback sshd with the same cipher, in
// alternated pairs with the order swapped every pair, the peers over a master connection opened
// before (ours is connected before too). Then `ssh_transfer`, scp and sftp to the
// same server through a TCP relay that adds a round trip (bench/relay.h: channel windows, SFTP
// and all), at each added time. Every file that arrived, ours and the peers', is checked
// against the source's SHA-256 after each step. Run by bench/sftp/run.sh.
//   kiv-bench-sftp <sshd.env> <mebibytes> <pairs> [<relayed mebibytes> <added ms>[,<added ms>…]]
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/digest.h"
#include "bench/harness.h"
#include "bench/relay.h"
#include "bench/ssh_commands.h"
#include "bench/ssh_prompter.h"
#include "core/ssh/connect.h"
#include "core/ssh/sftp/primitives.h"

namespace {

using bench::Clock;
using json = nlohmann::ordered_json;
namespace sf = core::ssh::sftp;
namespace fs = std::filesystem;
constexpr std::size_t kSlice = 262'144;

std::string digest(const std::string& path) { return bench::file_sha256_hex(path); }

bool upload(const std::shared_ptr<sf::Sftp>& sftp, const std::string& local, const std::string& remote) {
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  auto file = sf::sftp_open_file_with_attrs(sftp, remote, sf::kOpenWrite | sf::kOpenCreate | sf::kOpenTruncate, {});
  if (fd < 0 || !file) return false;
  std::vector<std::uint8_t> buf(kSlice);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!(*file)->write_all({buf.data(), static_cast<size_t>(n)})) return false;
  }
  ::close(fd);
  return (*file)->shutdown().has_value();
}

bool download(const std::shared_ptr<sf::Sftp>& sftp, const std::string& remote, const std::string& local) {
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto file = sf::sftp_open_file(sftp, remote, sf::kOpenRead);
  if (fd < 0 || !file) return false;
  std::vector<std::uint8_t> buf(kSlice);
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return false;
    if (*n == 0) break;
    if (::write(fd, buf.data(), *n) != static_cast<ssize_t>(*n)) return false;
  }
  ::close(fd);
  return true;
}


void random_file(const std::string& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<unsigned char> block(1 << 20);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    RAND_bytes(block.data(), static_cast<int>(block.size()));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
}

// The SSH commands through the dispatcher, as the window calls them.
class Commands {
 public:
  explicit Commands(const std::string& root) : commands_(root) {}

  bool connect(const std::string& id, std::map<std::string, std::string>& env, std::optional<std::uint16_t> port = {}) {
    return commands_.connect(id, env, port);
  }
  // One `ssh_transfer` job to its answer, as the transfer queue starts it.
  bool transfer(const std::string& connection, const std::string& direction, const std::string& source,
                const std::string& target) {
    const json options = {{"limitKbps", 0}, {"keepDates", true}, {"resume", true}};
    const json args = {{"job", fmt::format("bench-{}", ++jobs_)},
                       {"connection", connection},
                       {"direction", direction},
                       {"sources", {source}},
                       {"target", target},
                       {"onConflict", "overwrite"},
                       {"targetConnection", nullptr},
                       {"options", options},
                       {"progress", fmt::format("__CHANNEL__:{}", jobs_)}};
    return commands_.call("ssh_transfer", args).has_value();
  }

 private:
  bench::SshCommands commands_;
  int jobs_ = 0;
};

// The peers' command lines for one server, through `port`.
struct Peers {
  std::string common, target;
  std::uint16_t port = 0;
  std::string batch;
  std::string control;  // the master connection's socket, when the peers share one
  bool scp(const std::string& from, const std::string& to) const {
    return std::system(fmt::format("scp -q {} -P {} '{}' '{}'", common, port, from, to).c_str()) == 0;
  }
  bool sftp(const std::string& line) const {
    std::ofstream(batch) << line << "\n";
    return std::system(fmt::format("sftp -q -B 261120 -R 64 {} -P {} -b '{}' '{}' >/dev/null", common, port, batch,
                                   target)
                           .c_str()) == 0;
  }
};

Peers peers_for(std::map<std::string, std::string>& env, const std::string& cipher, std::uint16_t port) {
  Peers p;
  p.common = fmt::format(
      "-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -o LogLevel=ERROR "
      "-c {} -i '{}'",
      cipher, env["CLIENT_KEY"]);
  p.target = fmt::format("{}@127.0.0.1", env["USER"]);
  p.port = port;
  p.batch = env["REMOTE_HOME"] + "/../sftp.batch";
  return p;
}

// The peers reuse a master connection opened once and kept, as a user's ControlMaster is: ours
// is timed on a connection already open, so theirs skip the handshake too (through the relay
// it costs several added round trips). False when the master did not open.
bool open_master(Peers& p, const std::string& control) {
  if (std::system(fmt::format("ssh {} -p {} -o ControlMaster=yes -o ControlPath='{}' -f -N {}", p.common, p.port,
                              control, p.target)
                      .c_str()) != 0) {
    fmt::print(stderr, "the peers' master connection did not open\n");
    return false;
  }
  p.control = control;
  p.common += fmt::format(" -o ControlMaster=no -o ControlPath='{}'", control);
  return true;
}

void close_master(const Peers& p) {
  if (p.control.empty()) return;
  if (std::system(fmt::format("ssh {} -p {} -O exit {} 2>/dev/null", p.common, p.port, p.target).c_str()) != 0)
    fmt::print(stderr, "the peers' master connection did not close\n");
}

// Times one step, then checks what it moved against the source's digest; a failed step or
// other bytes end the benchmark.
double timed(const char* what, const std::string& arrived, const std::string& expected,
             const std::function<bool()>& step) {
  ::unlink(arrived.c_str());
  const auto t = Clock::now();
  if (!step()) {
    fmt::print(stderr, "{} failed\n", what);
    std::exit(1);
  }
  const double seconds = bench::seconds_since(t);
  if (digest(arrived) != expected) {
    fmt::print(stderr, "{}: the bytes that arrived differ from the source (SHA-256)\n", what);
    std::exit(1);
  }
  return seconds;
}

// Ratios are peer time / our time: above 1 is ours faster. `every` asks the goal of each pair
// (its minimum), otherwise of the median.
void report(const char* what, std::vector<double> r, std::optional<bool> every) {
  std::sort(r.begin(), r.end());
  const double median = bench::median(r);
  if (!every)
    fmt::print("  {}: min {:.2f}, median {:.2f}\n", what, r.front(), median);
  else if (*every)
    fmt::print("  {}: min {:.2f}, median {:.2f} (goal 1.00 in every pair: {})\n", what, r.front(), median,
               bench::verdict(r.front() >= 1.0));
  else
    fmt::print("  {}: min {:.2f}, median {:.2f} (goal 1.00: {})\n", what, r.front(), median,
               bench::verdict(median >= 1.0));
}

std::vector<int> delays_of(const std::string& list) {
  std::vector<int> out;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = list.find(',', at);
    out.push_back(std::stoi(list.substr(at, comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    fmt::print(stderr,
               "usage: kiv-bench-sftp <sshd.env> <mebibytes> <pairs> [<relayed mebibytes> <added ms>[,<added ms>…]]\n");
    return 2;
  }
  auto env = bench::read_env(argv[1]);
  const std::uint64_t bytes = std::stoull(argv[2]) << 20;
  const int pairs = std::max(bench::kPairs, std::atoi(argv[3]));
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(env["PORT"]));
  // The relays are forked before any thread of ours exists.
  const std::vector<int> delays = argc == 6 ? delays_of(argv[5]) : std::vector<int>{};
  std::vector<std::unique_ptr<bench::Relay>> relays;
  for (int ms : delays) relays.push_back(std::make_unique<bench::Relay>(port, std::chrono::milliseconds(ms)));

  const std::string home = env["REMOTE_HOME"];
  // The local side of the transfers: beside the server's home, on the same file system.
  const std::string local = home + "/../local";
  fs::create_directories(local + "/down");
  const std::string source = home + "/source.bin", ours = home + "/ours.bin", back = home + "/back.bin";
  random_file(source, bytes);
  const std::string expected = digest(source);
  // `ssh_transfer` uploads a link of the source under another name, into the home.
  const std::string xfer_local = local + "/xfer.bin", xfer_remote = home + "/xfer.bin",
                    xfer_back = local + "/down/xfer.bin";
  fs::create_hard_link(source, xfer_local);

  core::ssh::ConnectPlan plan;
  plan.host = "127.0.0.1";
  plan.port = port;
  plan.user = env["USER"];
  plan.key_path = env["CLIENT_KEY"];
  bench::NoQuestions prompts;
  auto c = core::ssh::connect_ssh(plan, nullptr, prompts, {"/dev/null", std::nullopt});
  if (!c) {
    fmt::print(stderr, "connect: {}\n", core::ssh::fmt_ssh_error(c.error()));
    return 1;
  }
  auto sftp = sf::open_sftp(c->connection);
  if (!sftp) return 1;
  Commands commands(home + "/../commands");
  if (!commands.connect("srv", env)) return 1;
  const std::string cipher = "chacha20-poly1305@openssh.com";  // the first of ours, and OpenSSH's default
  Peers peers = peers_for(env, cipher, port);
  if (!open_master(peers, fmt::format("/tmp/kiv-sftp-{}-0", ::getpid()))) return 1;
  const double mb = static_cast<double>(bytes) / 1e6;
  fmt::print("sftp: {} MiB of random bytes, {} pairs, cipher {} for all, every arrival checked by SHA-256\n  {}\n",
             bytes >> 20, pairs, cipher, bench::machine_load());

  std::vector<double> up_scp, up_sftp, down_scp, down_sftp, xup_scp, xup_sftp, xdown_scp, xdown_sftp;
  for (int pair = 1; pair <= pairs; ++pair) {
    double our_up = 0, our_down = 0, x_up = 0, x_down = 0, scp_up = 0, scp_down = 0, sftp_up = 0, sftp_down = 0;
    const auto run_ours = [&] {
      our_up = timed("write", ours, expected, [&] { return upload(*sftp, source, ours); });
      our_down = timed("read", back, expected, [&] { return download(*sftp, ours, back); });
      x_up = timed("ssh_transfer upload", xfer_remote, expected,
                   [&] { return commands.transfer("srv", "upload", xfer_local, home); });
      x_down = timed("ssh_transfer download", xfer_back, expected,
                     [&] { return commands.transfer("srv", "download", xfer_remote, local + "/down"); });
    };
    const auto run_peers = [&] {
      scp_up = timed("scp upload", ours, expected, [&] { return peers.scp(source, peers.target + ":" + ours); });
      scp_down = timed("scp download", back, expected, [&] { return peers.scp(peers.target + ":" + ours, back); });
      sftp_up = timed("sftp upload", ours, expected, [&] { return peers.sftp("put " + source + " " + ours); });
      sftp_down = timed("sftp download", back, expected, [&] { return peers.sftp("get " + ours + " " + back); });
    };
    if (pair % 2) {
      run_ours();
      run_peers();
    } else {
      run_peers();
      run_ours();
    }
    up_scp.push_back(scp_up / our_up);
    up_sftp.push_back(sftp_up / our_up);
    down_scp.push_back(scp_down / our_down);
    down_sftp.push_back(sftp_down / our_down);
    xup_scp.push_back(scp_up / x_up);
    xup_sftp.push_back(sftp_up / x_up);
    xdown_scp.push_back(scp_down / x_down);
    xdown_sftp.push_back(sftp_down / x_down);
    fmt::print(
        "  pair {} ({} first): write ours {:.0f} MB/s, scp {:.0f}, sftp {:.0f}; read ours {:.0f} MB/s, scp {:.0f}, "
        "sftp {:.0f}; ssh_transfer upload {:.0f} MB/s, download {:.0f}\n",
        pair, pair % 2 ? "ours" : "peers", mb / our_up, mb / scp_up, mb / sftp_up, mb / our_down, mb / scp_down,
        mb / sftp_down, mb / x_up, mb / x_down);
  }
  fmt::print("  ratios peer time / ours (above 1: ours faster)\n");
  report("write, ours / scp ", up_scp, true);
  report("write, ours / sftp", up_sftp, true);
  report("read,  ours / scp ", down_scp, true);
  report("read,  ours / sftp", down_sftp, true);
  report("ssh_transfer upload   / scp ", xup_scp, true);
  report("ssh_transfer upload   / sftp", xup_sftp, true);
  report("ssh_transfer download / scp ", xdown_scp, true);
  report("ssh_transfer download / sftp", xdown_sftp, true);
  fmt::print("  {}\n", bench::machine_load());
  core::ssh::disconnect_session(*c->connection);
  close_master(peers);
  for (const auto& p : {source, ours, back, xfer_local, xfer_remote, xfer_back, peers.batch}) ::unlink(p.c_str());

  if (delays.empty()) return 0;
  // The same jobs and peers through each relay: every byte both ways pays the added time.
  const std::uint64_t pbytes = std::stoull(argv[4]) << 20;
  const double pmb = static_cast<double>(pbytes) / 1e6;
  const std::string psource = local + "/p.bin", premote = home + "/p.bin", pback = local + "/down/p.bin",
                    ppeer = home + "/peer.bin", ppeer_back = local + "/peer-back.bin";
  random_file(psource, pbytes);
  const std::string pexpected = digest(psource);
  for (std::size_t d = 0; d < delays.size(); ++d) {
    const std::string id = fmt::format("slow{}", delays[d]);
    if (!commands.connect(id, env, relays[d]->port)) return 1;
    Peers slow = peers_for(env, cipher, relays[d]->port);
    if (!open_master(slow, fmt::format("/tmp/kiv-sftp-{}-{}", ::getpid(), delays[d]))) return 1;
    // The goal is set at the first added time; the others are printed.
    const bool goal = d == 0;
    fmt::print("through the relay, {} ms added to every round trip: {} MiB, {} pairs{}\n  {}\n", delays[d],
               pbytes >> 20, pairs, goal ? "" : " (no goal)", bench::machine_load());
    std::vector<double> pup_scp, pup_sftp, pdown_scp, pdown_sftp;
    for (int pair = 1; pair <= pairs; ++pair) {
      double x_up = 0, x_down = 0, scp_up = 0, scp_down = 0, sftp_up = 0, sftp_down = 0;
      const auto run_ours = [&] {
        x_up = timed("ssh_transfer upload", premote, pexpected,
                     [&] { return commands.transfer(id, "upload", psource, home); });
        x_down = timed("ssh_transfer download", pback, pexpected,
                       [&] { return commands.transfer(id, "download", premote, local + "/down"); });
      };
      const auto run_peers = [&] {
        scp_up = timed("scp upload", ppeer, pexpected, [&] { return slow.scp(psource, slow.target + ":" + ppeer); });
        scp_down = timed("scp download", ppeer_back, pexpected,
                         [&] { return slow.scp(slow.target + ":" + ppeer, ppeer_back); });
        sftp_up = timed("sftp upload", ppeer, pexpected, [&] { return slow.sftp("put " + psource + " " + ppeer); });
        sftp_down = timed("sftp download", ppeer_back, pexpected,
                          [&] { return slow.sftp("get " + ppeer + " " + ppeer_back); });
      };
      if (pair % 2) {
        run_ours();
        run_peers();
      } else {
        run_peers();
        run_ours();
      }
      pup_scp.push_back(scp_up / x_up);
      pup_sftp.push_back(sftp_up / x_up);
      pdown_scp.push_back(scp_down / x_down);
      pdown_sftp.push_back(sftp_down / x_down);
      fmt::print(
          "  pair {} ({} first): ssh_transfer upload {:.1f} MB/s, scp {:.1f}, sftp {:.1f}; download {:.1f} MB/s, "
          "scp {:.1f}, sftp {:.1f}\n",
          pair, pair % 2 ? "ours" : "peers", pmb / x_up, pmb / scp_up, pmb / sftp_up, pmb / x_down, pmb / scp_down,
          pmb / sftp_down);
    }
    const std::optional<bool> median_goal = goal ? std::optional<bool>(false) : std::nullopt;
    report("ssh_transfer upload   / scp ", pup_scp, median_goal);
    report("ssh_transfer upload   / sftp", pup_sftp, std::nullopt);
    report("ssh_transfer download / scp ", pdown_scp, median_goal);
    report("ssh_transfer download / sftp", pdown_sftp, std::nullopt);
    fmt::print("  {}\n", bench::machine_load());
    close_master(slow);
  }
  for (const auto& p : {psource, premote, pback, ppeer, ppeer_back, peers.batch}) ::unlink(p.c_str());
  return 0;
}
