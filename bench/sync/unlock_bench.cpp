// Opening a vault to the join preview against the one derivation it cannot skip, alternated
// in one run. Ours runs `sync_unlock` through the command dispatcher of a fresh process,
// timed from the call to the answer as the page sees it in the running program: reading
// vault.json, deriving the password's key, opening 4 device files of 2,000 settings, 20
// connections and 40 themes, gathering this computer's data and counting the preview. The
// peer is Debian's `argon2 SALT -id -m 16 -t 3 -p 1 -l 32` with the vault's settings, run as
// a user runs it. Answers are checked (the preview's counts, the derived key); ratio minimum
// and median printed with the verdict (goal <= 1.15).
//   kiv-bench-sync-unlock [pairs]
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "app/sync/commands.h"
#include "base/base64.h"
#include "bench/dispatch.h"
#include "bench/harness.h"
#include "core/sync/codec.h"
#include "core/sync/temp_write.h"
#include "core/sync/vault_files.h"
#include "core/sync/vault_keys.h"

namespace {

using namespace core::sync;

constexpr std::string_view kSalt = "kiv-bench-unlock";  // 16 ASCII bytes, for the CLI
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kExpected = R"({"incoming":{"servers":20,"settings":2000,"themes":40},"localOnly":{},"replaced":{}})";

class NoKeyring : public app::Keyring {
 public:
  std::optional<std::string> get(const std::string&) override { return std::nullopt; }
  void set(const std::string&, const std::string&) override {}
  void remove(const std::string&) override {}
};

// The measured child: one sync_unlock of `folder` from the home `home`; prints the preview.
int unlock_main(const std::string& folder, const std::string& home) {
  app::sync::Sync sync;
  sync.keyring = std::make_shared<NoKeyring>();
  sync.env = [home](const char* name) -> std::optional<std::string> {
    const std::string n = name;
    if (n == "HOME") return home;
    if (n == "XDG_CONFIG_HOME") return home + "/.config";
    if (n == "XDG_DATA_HOME") return home + "/.local/share";
    return std::nullopt;
  };
  app::WorkerPool pool(1);
  app::Dispatcher dispatcher(pool);
  auto table = app::sync::commands(sync);
  dispatcher.add(table);
  const std::string body = nlohmann::json{{"folder", folder}, {"secret", kPassword}, {"recovery", false}}.dump();
  framework::Call call = bench::json_call("sync_unlock", body);
  const auto start = bench::Clock::now();
  const framework::Answer answer = bench::dispatch_and_wait(dispatcher, std::move(call));
  const double seconds = bench::seconds_since(start);
  fmt::print("{} {}\n", seconds, bench::answer_text(answer));
  return answer.status == 200 ? 0 : 1;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// A vault whose password wrapping uses the ASCII salt, with four devices' files.
std::string make_vault(const std::string& folder) {
  const std::filesystem::path vault = std::filesystem::path(folder) / "Kiv Zova Sync";
  auto made = create_vault(kPassword, "bench", 1'700'000'000'000);
  if (!made) std::exit(1);
  Kdf kdf{65536, 3, 1, base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size()))};
  auto wrapping = derive_wrapping_key(kPassword, kdf);
  if (!wrapping) std::exit(1);
  made->header.password = Wrapped{kdf, base::base64_encode(seal_bytes(*wrapping, made->vault_key.bytes))};
  if (!write_file_via_temp(vault / "vault.json", vault_header_json(made->header))) std::exit(1);
  for (int d = 0; d < 4; ++d) {
    const std::string id = fmt::format("{:032x}", d + 1);
    std::vector<Record> records;
    for (int i = 0; i < 500; ++i) {
      records.push_back(Record{"setting", fmt::format("setting_{}_{}", d, i), 1'700'000'000'000 + static_cast<uint64_t>(i), id,
                               false, Json(fmt::format("value {} of device {}", i, d))});
    }
    for (int i = 0; i < 5; ++i) {
      const std::string cid = fmt::format("c{}_{}", d, i);
      records.push_back(Record{"connection", cid, 1'700'000'000'000, id, false,
                               Json{{"id", cid}, {"host", fmt::format("h{}.example", i)}, {"user", "deploy"}}});
    }
    for (int i = 0; i < 10; ++i) {
      records.push_back(Record{"theme", fmt::format("theme-{}-{}.json", d, i), 1'700'000'000'000, id, false,
                               Json{{"text", std::string(4000, 'x')}}});
    }
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return record_key(a.kind, a.id) < record_key(b.kind, b.id); });
    DeviceInfo info{id, fmt::format("device {}", d), "linux", "1.0.0", 1'700'000'000'000};
    if (!write_device_file(vault, made->header.key_id, made->vault_key, info, records)) std::exit(1);
  }
  return hex_encode(*wrapping);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  if (argc == 4 && std::string_view(argv[1]) == "--unlock") return unlock_main(argv[2], argv[3]);
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;

  bench::TempFolder dir("kiv-bench-sync-unlock");
  const std::string folder = dir.file("shared");
  const std::string home = dir.file("home");
  std::filesystem::create_directories(home);
  const std::string key_hex = make_vault(folder);
  const std::string password_file = dir.file("password");
  std::ofstream(password_file, std::ios::binary) << kPassword;

  fmt::print("settings-sync unlock to preview, {} pairs, {}\n", pairs, bench::machine_load());
  std::string ours, peer;
  auto p = bench::alternate(
      pairs,
      [&] {
        // The page asks a program that is running: the command's own time, from the call to
        // its answer, in a fresh process each time (no cache of ours carries over).
        auto r = bench::run_checked({{bench::self_exe(), "--unlock", folder, home}, "", true});
        const std::string line = first_line(r.out);
        const size_t blank = line.find(' ');
        ours = blank == std::string::npos ? line : line.substr(blank + 1);
        return blank == std::string::npos ? r.seconds : std::atof(line.substr(0, blank).c_str());
      },
      [&] {
        auto r = bench::run_checked(
            {{"argon2", std::string(kSalt), "-id", "-m", "16", "-t", "3", "-p", "1", "-l", "32", "-r"}, password_file, true});
        peer = first_line(r.out);
        return r.seconds;
      });
  const bool agree = ours == kExpected && peer == key_hex;
  const bool met = agree && p.ratio_median() <= 1.15;
  fmt::print("  unlock to preview against argon2: ours median {:.1f} ms, peer median {:.1f} ms; ratio min {:.3f}, "
             "median {:.3f} (goal <= 1.15): {}{}\n",
             1000 * bench::median(p.ours), 1000 * bench::median(p.peer), p.ratio_min(), p.ratio_median(),
             bench::verdict(met), agree ? "" : " (answers differ: " + ours + ")");
  return met ? 0 : 1;
}
