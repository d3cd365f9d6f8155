// SFTP throughput: random bytes written through our client in 256 KiB slices and read back,
// against scp and OpenSSH's sftp (-B 261120 -R 64) on the same loopback sshd with the same
// cipher, alternated round by round. Run by bench/sftp/run.sh.
//   kiv-bench-sftp <sshd.env> <mebibytes> <rounds>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/ssh/connect.h"
#include "core/ssh/sftp/primitives.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace sf = core::ssh::sftp;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: kiv-bench-sftp <sshd.env> <mebibytes> <rounds>\n");
    return 2;
  }
  std::map<std::string, std::string> env;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  const std::uint64_t bytes = std::stoull(argv[2]) << 20;
  const int rounds = std::atoi(argv[3]);
  const std::string home = env["REMOTE_HOME"];
  const std::string source = home + "/source.bin", ours = home + "/ours.bin", back = home + "/back.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<unsigned char> block(1 << 20);
    for (std::uint64_t done = 0; done < bytes; done += block.size()) {
      RAND_bytes(block.data(), static_cast<int>(block.size()));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string expected = digest(source);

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
  const std::string cipher = "chacha20-poly1305@openssh.com";  // the first of ours, and OpenSSH's default
  const std::string common = fmt::format(
      "-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -o LogLevel=ERROR "
      "-c {} -i '{}'",
      cipher, env["CLIENT_KEY"]);
  const std::string target = fmt::format("{}@127.0.0.1", plan.user);
  const std::string batch = home + "/../sftp.batch";
  const double mb = static_cast<double>(bytes) / 1e6;
  fmt::print("sftp: {} MiB of random bytes, {} rounds, cipher {} for all three (the machine is shared: figures vary)\n",
             bytes >> 20, rounds, cipher);

  std::vector<double> up_scp, up_sftp, down_scp, down_sftp;
  for (int round = 1; round <= rounds; ++round) {
    auto t = Clock::now();
    if (!upload(*sftp, source, ours)) return 1;
    const double our_up = since(t);
    t = Clock::now();
    if (!download(*sftp, ours, back)) return 1;
    const double our_down = since(t);
    if (round == 1 && digest(back) != expected) {
      fmt::print(stderr, "the bytes read back differ\n");
      return 1;
    }
    t = Clock::now();
    if (std::system(fmt::format("scp -q {} -P {} '{}' '{}:{}'", common, plan.port, source, target, ours).c_str()) != 0)
      return 1;
    const double scp_up = since(t);
    t = Clock::now();
    if (std::system(fmt::format("scp -q {} -P {} '{}:{}' '{}'", common, plan.port, target, ours, back).c_str()) != 0)
      return 1;
    const double scp_down = since(t);
    std::ofstream(batch) << "put " << source << " " << ours << "\n";
    t = Clock::now();
    if (std::system(fmt::format("sftp -q -B 261120 -R 64 {} -P {} -b '{}' '{}' >/dev/null", common, plan.port, batch, target).c_str()) != 0)
      return 1;
    const double sftp_up = since(t);
    std::ofstream(batch) << "get " << ours << " " << back << "\n";
    t = Clock::now();
    if (std::system(fmt::format("sftp -q -B 261120 -R 64 {} -P {} -b '{}' '{}' >/dev/null", common, plan.port, batch, target).c_str()) != 0)
      return 1;
    const double sftp_down = since(t);
    up_scp.push_back(scp_up / our_up);
    up_sftp.push_back(sftp_up / our_up);
    down_scp.push_back(scp_down / our_down);
    down_sftp.push_back(sftp_down / our_down);
    fmt::print("  round {}: write ours {:.0f} MB/s, scp {:.0f}, sftp {:.0f}; read ours {:.0f} MB/s, scp {:.0f}, sftp {:.0f}\n",
               round, mb / our_up, mb / scp_up, mb / sftp_up, mb / our_down, mb / scp_down, mb / sftp_down);
  }
  auto report = [](const char* what, std::vector<double> r) {
    std::sort(r.begin(), r.end());
    const double median = r[r.size() / 2];
    fmt::print("  {}: min {:.2f}, median {:.2f} (goal 1.00: {})\n", what, r.front(), median, median >= 1.0 ? "met" : "MISSED");
  };
  report("write, ours / scp ", up_scp);
  report("write, ours / sftp", up_sftp);
  report("read,  ours / scp ", down_scp);
  report("read,  ours / sftp", down_sftp);
  core::ssh::disconnect_session(*c->connection);
  for (const auto& p : {source, ours, back, batch}) ::unlink(p.c_str());
  return 0;
}
