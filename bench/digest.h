// SHA-256 of what a benchmark moved, to check the answers of ours and of the peer.
#pragma once

#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace bench {

// Hashes bytes through one OpenSSL context per object: add() takes them in pieces of any size, and
// hex() finalizes the digest, so it comes last and once.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  // A copy would hold the same context pointer, and both destructors would free it.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    std::string text;
    for (unsigned i = 0; i < n; ++i) text += fmt::format("{:02x}", out[i]);
    return text;
  }

 private:
  EVP_MD_CTX* ctx_;
};

inline std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hex();
}

inline std::string file_sha256_hex(const std::string& path) {
  Sha256 h;
  std::vector<char> buf(1 << 20);
  std::ifstream in(path, std::ios::binary);
  // The last, short read fails but still leaves bytes: 2.5 MiB arrives as 1, 1 and 0.5 MiB, the
  // last kept by the gcount() test.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    h.add(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  return h.hex();
}

}  // namespace bench
