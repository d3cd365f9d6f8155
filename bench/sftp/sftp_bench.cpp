// SFTP throughput: random bytes written through our client in 256 KiB slices and read back,
// and the same file uploaded and downloaded by `ssh_transfer` through the dispatcher, against
// scp and OpenSSH's sftp (-B 261120 -R 64) on the same loopback sshd with the same cipher,
// alternated round by round (ours first, then the peers first). With a second server, whose
// SFTP goes through the test proxy with a longer round trip, `ssh_transfer` runs there too
// beside scp and sftp, printed without a goal. Run by bench/sftp/run.sh.
//   kiv-bench-sftp <sshd.env> <mebibytes> <rounds> [<proxied sshd.env> <mebibytes> <added ms>]
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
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

#include "bench/ssh_commands.h"
#include "core/ssh/connect.h"
#include "core/ssh/sftp/primitives.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;
namespace sf = core::ssh::sftp;
namespace fs = std::filesystem;
constexpr std::size_t kSlice = 262'144;

class NoQuestions : public core::ssh::Prompter {
 public:
  core::ssh::HostKeyDecision ask_host_key(const std::string&, std::uint16_t, const std::string&, const std::string&,
                                          const core::ssh::Interrupt&) override {
    return core::ssh::HostKeyDecision::AcceptOnce;
  }
  std::optional<std::string> ask_secret(const std::optional<std::string>&, bool, const core::ssh::Interrupt&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> ask_keyboard(const std::string&, const std::string&,
                                                       const std::vector<core::ssh::KeyboardPrompt>&,
                                                       const core::ssh::Interrupt&) override {
    return std::nullopt;
  }
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string digest(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  std::ifstream in(path, std::ios::binary);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  unsigned char out[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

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

  bool connect(const std::string& id, std::map<std::string, std::string>& env) { return commands_.connect(id, env); }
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

// The peers' command lines for one server.
struct Peers {
  std::string common, target;
  std::uint16_t port = 0;
  std::string batch;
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

Peers peers_for(std::map<std::string, std::string>& env, const std::string& cipher) {
  Peers p;
  p.common = fmt::format(
      "-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -o LogLevel=ERROR "
      "-c {} -i '{}'",
      cipher, env["CLIENT_KEY"]);
  p.target = fmt::format("{}@127.0.0.1", env["USER"]);
  p.port = static_cast<std::uint16_t>(std::stoi(env["PORT"]));
  p.batch = env["REMOTE_HOME"] + "/../sftp.batch";
  return p;
}

// Times one step; a failed step ends the benchmark.
double timed(const char* what, const std::function<bool()>& step) {
  const auto t = Clock::now();
  if (!step()) {
    fmt::print(stderr, "{} failed\n", what);
    std::exit(1);
  }
  return since(t);
}

void report(const char* what, std::vector<double> r, bool goal) {
  std::sort(r.begin(), r.end());
  const double median = r[r.size() / 2];
  if (goal)
    fmt::print("  {}: min {:.2f}, median {:.2f} (goal 1.00: {})\n", what, r.front(), median,
               median >= 1.0 ? "met" : "MISSED");
  else
    fmt::print("  {}: min {:.2f}, median {:.2f}\n", what, r.front(), median);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 7) {
    fmt::print(stderr,
               "usage: kiv-bench-sftp <sshd.env> <mebibytes> <rounds> [<proxied sshd.env> <mebibytes> <added ms>]\n");
    return 2;
  }
  auto env = bench::read_env(argv[1]);
  const std::uint64_t bytes = std::stoull(argv[2]) << 20;
  const int rounds = std::max(1, std::atoi(argv[3]));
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
  plan.port = static_cast<std::uint16_t>(std::stoi(env["PORT"]));
  plan.user = env["USER"];
  plan.key_path = env["CLIENT_KEY"];
  NoQuestions prompts;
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
  const Peers peers = peers_for(env, cipher);
  const double mb = static_cast<double>(bytes) / 1e6;
  fmt::print("sftp: {} MiB of random bytes, {} rounds, cipher {} for all (the machine is shared: figures vary)\n",
             bytes >> 20, rounds, cipher);

  std::vector<double> up_scp, up_sftp, down_scp, down_sftp, xup_scp, xup_sftp, xdown_scp, xdown_sftp;
  for (int round = 1; round <= rounds; ++round) {
    double our_up = 0, our_down = 0, x_up = 0, x_down = 0, scp_up = 0, scp_down = 0, sftp_up = 0, sftp_down = 0;
    const auto run_ours = [&] {
      our_up = timed("write", [&] { return upload(*sftp, source, ours); });
      our_down = timed("read", [&] { return download(*sftp, ours, back); });
      x_up = timed("ssh_transfer upload", [&] { return commands.transfer("srv", "upload", xfer_local, home); });
      x_down = timed("ssh_transfer download",
                     [&] { return commands.transfer("srv", "download", xfer_remote, local + "/down"); });
    };
    const auto run_peers = [&] {
      scp_up = timed("scp upload", [&] { return peers.scp(source, peers.target + ":" + ours); });
      scp_down = timed("scp download", [&] { return peers.scp(peers.target + ":" + ours, back); });
      sftp_up = timed("sftp upload", [&] { return peers.sftp("put " + source + " " + ours); });
      sftp_down = timed("sftp download", [&] { return peers.sftp("get " + ours + " " + back); });
    };
    if (round % 2) {
      run_ours();
      if (round == 1 && (digest(back) != expected || digest(xfer_remote) != expected || digest(xfer_back) != expected)) {
        fmt::print(stderr, "the bytes read back differ\n");
        return 1;
      }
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
        "  round {}: write ours {:.0f} MB/s, scp {:.0f}, sftp {:.0f}; read ours {:.0f} MB/s, scp {:.0f}, sftp {:.0f}; "
        "ssh_transfer upload {:.0f} MB/s, download {:.0f}\n",
        round, mb / our_up, mb / scp_up, mb / sftp_up, mb / our_down, mb / scp_down, mb / sftp_down, mb / x_up,
        mb / x_down);
  }
  report("write, ours / scp ", up_scp, true);
  report("write, ours / sftp", up_sftp, true);
  report("read,  ours / scp ", down_scp, true);
  report("read,  ours / sftp", down_sftp, true);
  report("ssh_transfer upload   / scp ", xup_scp, true);
  report("ssh_transfer upload   / sftp", xup_sftp, true);
  report("ssh_transfer download / scp ", xdown_scp, true);
  report("ssh_transfer download / sftp", xdown_sftp, true);
  core::ssh::disconnect_session(*c->connection);
  for (const auto& p : {source, ours, back, xfer_local, xfer_remote, xfer_back, peers.batch}) ::unlink(p.c_str());

  if (argc == 7) {
    // The same jobs and peers through the proxy, whose every request waits the added time.
    auto penv = bench::read_env(argv[4]);
    const std::uint64_t pbytes = std::stoull(argv[5]) << 20;
    const double pmb = static_cast<double>(pbytes) / 1e6;
    const std::string phome = penv["REMOTE_HOME"];
    const std::string plocal = phome + "/../local";
    fs::create_directories(plocal + "/down");
    const std::string psource = plocal + "/p.bin", premote = phome + "/p.bin", pback = plocal + "/down/p.bin",
                      ppeer = phome + "/peer.bin", ppeer_back = plocal + "/peer-back.bin";
    random_file(psource, pbytes);
    const std::string pexpected = digest(psource);
    if (!commands.connect("slow", penv)) return 1;
    const Peers slow = peers_for(penv, cipher);
    fmt::print("through the test proxy, {} ms added to every round trip: {} MiB, {} rounds (no goal)\n", argv[6],
               pbytes >> 20, rounds);
    std::vector<double> pup_scp, pup_sftp, pdown_scp, pdown_sftp;
    for (int round = 1; round <= rounds; ++round) {
      double x_up = 0, x_down = 0, scp_up = 0, scp_down = 0, sftp_up = 0, sftp_down = 0;
      const auto run_ours = [&] {
        x_up = timed("ssh_transfer upload", [&] { return commands.transfer("slow", "upload", psource, phome); });
        x_down = timed("ssh_transfer download",
                       [&] { return commands.transfer("slow", "download", premote, plocal + "/down"); });
      };
      const auto run_peers = [&] {
        scp_up = timed("scp upload", [&] { return slow.scp(psource, slow.target + ":" + ppeer); });
        scp_down = timed("scp download", [&] { return slow.scp(slow.target + ":" + ppeer, ppeer_back); });
        sftp_up = timed("sftp upload", [&] { return slow.sftp("put " + psource + " " + ppeer); });
        sftp_down = timed("sftp download", [&] { return slow.sftp("get " + ppeer + " " + ppeer_back); });
      };
      if (round % 2) {
        run_ours();
        if (round == 1 && (digest(premote) != pexpected || digest(pback) != pexpected)) {
          fmt::print(stderr, "the bytes through the proxy differ\n");
          return 1;
        }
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
          "  round {}: ssh_transfer upload {:.1f} MB/s, scp {:.1f}, sftp {:.1f}; download {:.1f} MB/s, scp {:.1f}, "
          "sftp {:.1f}\n",
          round, pmb / x_up, pmb / scp_up, pmb / sftp_up, pmb / x_down, pmb / scp_down, pmb / sftp_down);
    }
    report("ssh_transfer upload   / scp ", pup_scp, false);
    report("ssh_transfer upload   / sftp", pup_sftp, false);
    report("ssh_transfer download / scp ", pdown_scp, false);
    report("ssh_transfer download / sftp", pdown_sftp, false);
    for (const auto& p : {psource, premote, pback, ppeer, ppeer_back, slow.batch}) ::unlink(p.c_str());
  }
  return 0;
}
