// Settings-sync crypto against the tools a user would reach for, both as fresh processes,
// alternated in one run: the password derivation (Argon2id, 64 MiB, 3 passes, 1 lane)
// against Debian's `argon2 SALT -id -m 16 -t 3 -p 1 -l 32`, and sealing plus opening a
// 16 MiB payload (AES-256-GCM and base64) against Python's cryptography. Answers are
// compared; ratio minimum and median printed with the verdict (goal <= 1.0 for both).
//   kiv-bench-sync [pairs] [payload MiB]
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "base/base64.h"
#include "bench/harness.h"
#include "core/sync/codec.h"
#include "core/sync/vault_keys.h"

namespace {

using namespace core::sync;

constexpr std::string_view kSalt = "kiv-bench-salt16";  // 16 bytes, ASCII so the CLI can take it
constexpr std::string_view kPassword = "correct horse battery staple";

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    std::fclose(f);
  }
  return out;
}

// The measured child of the derivation: the password on standard input, the key in hex.
int derive_main() {
  std::string password((std::istreambuf_iterator<char>(std::cin)), {});
  Kdf kdf{65536, 3, 1, base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size()))};
  auto key = derive_wrapping_key(password, kdf);
  if (!key) return 1;
  fmt::print("{}\n", hex_encode(*key));
  return 0;
}

// The measured child of sealing: seal, base64, decode, open; the text's length and the
// digest of what opened.
int seal_main(const std::string& path) {
  const std::string plain = read_all(path);
  VaultKey key;
  for (size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<uint8_t>(i);
  const std::string text =
      base::base64_encode(seal_bytes(key.bytes, std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size())));
  auto sealed = base64_decode_strict(text);
  if (!sealed) return 1;
  auto opened = open_sealed(key.bytes, *sealed);
  if (!opened) return 1;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(opened->data(), opened->size(), digest);
  fmt::print("{} {}\n", text.size(), hex_encode(digest));
  return 0;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

struct Timed {
  double seconds;
  std::string answer;
};

Timed timed(const bench::RunSpec& spec) {
  bench::Run r = bench::run_checked(spec);
  return {r.seconds, first_line(r.out)};
}

bool report(const char* what, const bench::Pairs& p, bool agree) {
  const bool met = agree && p.ratio_median() <= 1.0;
  fmt::print("  {}: ours median {:.1f} ms, peer median {:.1f} ms; ratio min {:.3f}, median {:.3f} (goal <= 1.0): {}{}\n",
             what, 1000 * bench::median(p.ours), 1000 * bench::median(p.peer), p.ratio_min(), p.ratio_median(),
             bench::verdict(met), agree ? "" : " (answers differ)");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  if (argc == 2 && std::string_view(argv[1]) == "--derive") return derive_main();
  if (argc == 3 && std::string_view(argv[1]) == "--seal") return seal_main(argv[2]);
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
  const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

  bench::TempFolder dir("kiv-bench-sync");
  const std::string password_file = dir.file("password");
  std::ofstream(password_file, std::ios::binary) << kPassword;
  // Payload-shaped data: the JSON of records (settings, themes, scripts) repeated up to size.
  std::string payload = "{\"records\":[";
  std::mt19937 rng(7);
  while (payload.size() < static_cast<size_t>(mib) << 20) {
    payload += "{\"kind\":\"setting\",\"id\":\"key_" + std::to_string(rng()) + "\",\"updated\":1700000000000,"
               "\"device\":\"0123456789abcdef0123456789abcdef\",\"data\":{\"text\":\"echo deploy && rsync -a ./ host:/srv\"}},";
  }
  payload.resize(static_cast<size_t>(mib) << 20);
  const std::string payload_file = dir.file("payload.json");
  std::ofstream(payload_file, std::ios::binary) << payload;
  bench::warm_file(payload_file);
  const std::string peer_script = std::string(KIV_SOURCE_DIR) + "/bench/sync/aesgcm_peer.py";

  fmt::print("settings-sync crypto, {} pairs, {}\n", pairs, bench::machine_load());
  bool all = true;

  std::string ours_key, peer_key;
  auto derive = bench::alternate(
      pairs,
      [&] {
        auto t = timed({{bench::self_exe(), "--derive"}, password_file, true});
        ours_key = t.answer;
        return t.seconds;
      },
      [&] {
        auto t = timed({{"argon2", std::string(kSalt), "-id", "-m", "16", "-t", "3", "-p", "1", "-l", "32", "-r"},
                        password_file, true});
        peer_key = t.answer;
        return t.seconds;
      });
  all &= report("password derivation (64 MiB, t 3, p 1) against argon2", derive, !ours_key.empty() && ours_key == peer_key);

  std::string ours_seal, peer_seal;
  auto seal = bench::alternate(
      pairs,
      [&] {
        auto t = timed({{bench::self_exe(), "--seal", payload_file}, "", true});
        ours_seal = t.answer;
        return t.seconds;
      },
      [&] {
        auto t = timed({{"/usr/bin/python3", peer_script, payload_file}, "", true});
        peer_seal = t.answer;
        return t.seconds;
      });
  all &= report(fmt::format("seal and open of {} MiB against Python cryptography", mib).c_str(), seal,
                !ours_seal.empty() && ours_seal == peer_seal);
  return all ? 0 : 1;
}
