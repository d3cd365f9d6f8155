// Fetching and checking a 100 MB release: update_check and update_download through the
// dispatcher against `curl -sS -o` followed by `minisign -Vm`, as a user fetches and checks a
// release by hand, both from one loopback HTTPS server with a throwaway CA, alternated over
// five pairs, for a prehashed and a legacy signature. Goal: at most 0.8 times the peer with
// the prehashed signature (the package stays in memory and is hashed as it arrives).
//   kiv-bench-update [megabytes, default 100]
#include <fmt/format.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/desktop/updates.h"
#include "app/lib/worker_pool.h"
#include "base/base64.h"
#include "bench/dispatch.h"
#include "bench/harness.h"
#include "core/tests/http_test_server.h"

namespace {

using json = nlohmann::ordered_json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string b64(std::string_view s) {
  return base::base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

void must(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    fmt::print(stderr, "failed: {}\n", cmd);
    std::exit(1);
  }
}

// One call through the dispatcher to its answer; false (and a line) when it failed.
bool call(app::Dispatcher& dispatcher, std::string_view name, const json& args) {
  const framework::Answer answer = bench::dispatch_and_wait(dispatcher, bench::json_call(name, args.dump()));
  if (answer.status != 200) {
    fmt::print(stderr, "{} failed: {}\n", name, bench::answer_text(answer));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  const std::uint64_t mb = argc > 1 ? std::stoull(argv[1]) : 100;
  bench::TempFolder dir("kiv-bench-update");
  const std::string package = dir.file("package.bin");
  {
    std::ofstream out(package, std::ios::binary);
    std::vector<unsigned char> block(1 << 20);
    for (std::uint64_t i = 0; i < mb; ++i) {
      RAND_bytes(block.data(), static_cast<int>(block.size()));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  must(fmt::format("minisign -G -W -f -p '{0}/k.pub' -s '{0}/k.sec' >/dev/null 2>&1", dir.path().string()));
  for (const auto& [kind, flag] : {std::pair{"prehashed", ""}, std::pair{"legacy", "-l"}})
    must(fmt::format("minisign -S {} -s '{}/k.sec' -m '{}' -x '{}/{}.minisig' -t 'timestamp:1 version:0.9.0' >/dev/null 2>&1",
                     flag, dir.path().string(), package, dir.path().string(), kind));
  const std::string bytes = read_file(package);
  core::testing::TestCertificate cert(dir.path().string());
  std::string manifest;
  std::mutex manifest_mutex;
  core::testing::HttpTestServer server(
      [&](core::testing::HttpConn& c) {
        core::testing::SeenRequest r;
        while (c.read_request(r)) {
          if (r.target == "/pkg") {
            c.answer(200, bytes);
          } else {
            std::lock_guard lock(manifest_mutex);
            c.answer(200, manifest);
          }
        }
      },
      &cert);

  app::updates::Pending pending;
  auto config = std::make_shared<app::updates::Config>();
  config->base = server.url("");
  config->pubkey = b64(read_file(dir.file("k.pub")));
  config->current_version = "0.8.3";
  config->arch = "x86_64";
  config->ca_file = cert.pem_path;
  app::WorkerPool pool(4);
  app::Dispatcher dispatcher(pool);
  const auto table = app::updates::commands(pending, config);
  dispatcher.add(table);

  fmt::print("update: a {} MB package from a loopback HTTPS server; {}\n", mb, bench::machine_load());
  bool all_met = true;
  for (const char* kind : {"prehashed", "legacy"}) {
    const std::string sig_path = dir.file(std::string(kind) + ".minisig");
    {
      std::lock_guard lock(manifest_mutex);
      manifest = json{{"version", "0.9.0"},
                      {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", b64(read_file(sig_path))}}}}}}
                     .dump();
    }
    const auto ours = [&] {
      const auto t = bench::Clock::now();
      if (!call(dispatcher, "update_check", {{"channel", "stable"}, {"proxy", nullptr}}) ||
          !call(dispatcher, "update_download", json::object()))
        std::exit(1);
      const double s = bench::seconds_since(t);
      std::lock_guard lock(pending.mutex);
      if (!pending.entry || !pending.entry->package || pending.entry->package->size() != bytes.size()) {
        fmt::print(stderr, "the package did not arrive whole\n");
        std::exit(1);
      }
      return s;
    };
    const std::string fetched = dir.file("fetched.bin");
    const auto peer = [&] {
      const auto t = bench::Clock::now();
      bench::run_checked({{"curl", "-sS", "--cacert", cert.pem_path, "-o", fetched, server.url("/pkg")}});
      bench::run_checked({{"minisign", "-V", "-q", "-p", dir.file("k.pub"), "-m", fetched, "-x", sig_path}});
      return bench::seconds_since(t);
    };
    const auto p = bench::alternate(bench::kPairs, ours, peer);
    const bool met = std::string(kind) != "prehashed" || p.ratio_median() <= 0.8;
    if (std::string(kind) == "prehashed") all_met = met;
    fmt::print("  {:9}  ours median {:.3f} s, curl + minisign median {:.3f} s; ratio min {:.2f}, median {:.2f}{}\n", kind,
               bench::median(p.ours), bench::median(p.peer), p.ratio_min(), p.ratio_median(),
               std::string(kind) == "prehashed" ? fmt::format("; goal <= 0.80: {}", bench::verdict(met)) : std::string());
  }
  (void)all_met;  // a missed goal is printed, not a failure of the run
  return 0;
}
