/*
 * Creates, wraps and unwraps the vault key. A random 32-byte key is sealed twice with AES-256-GCM,
 * under a key derived by Argon2id from the password and under one derived from the recovery key,
 * so either secret yields the same vault key. Wrapping stores its salt and costs next to the
 * sealed key, and unwrapping derives again from those stored values. Sealing and opening share one
 * byte layout. Secret buffers are wiped when they are done with, and failures of the random source
 * or of sealing end the process.
 */
#include "core/sync/vault_keys.h"

#include <argon2.h>
#include <sys/mman.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/base64.h"
#include "core/argon2_bounds.h"
#include "core/sync/codec.h"

namespace core::sync {

namespace {

// Sealed bytes are laid out as nonce, ciphertext, tag, so they are 28 bytes longer than the
// plaintext.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // wipes the expanded key
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Clears the buffer on every way out of a scope, early returns included. OPENSSL_cleanse is used
// because a plain memset before the end of life may be optimised away.
template <size_t N>
struct Wiped {
  std::array<uint8_t, N> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Argon2's memory in transparent huge pages where the system allows them on request: a
// quarter of the page faults and far fewer TLB misses over the passes.
constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to whole 2 MiB pages: 1 byte gives 2 MiB, and exactly 2 MiB stays as it is.
size_t huge_rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// mmap aligns only to ordinary pages, so one huge page more is mapped and the ends are cut off.
// With size 4 MiB and a start at 5 MiB, 5 to 11 is mapped, 6 to 10 is kept, and 1 MiB goes at
// either end. The huge-page request is only advice: its result is ignored, since the memory works
// without it.
int allocate_huge(uint8_t** memory, size_t bytes) {
  const size_t size = huge_rounded(bytes);
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const size_t tail = start + size + kHugePage - (aligned + size); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  *memory = reinterpret_cast<uint8_t*>(aligned);
  return ARGON2_OK;
}

// Has to round just as allocate_huge does, or part of the mapping would stay behind.
void free_huge(uint8_t* memory, size_t bytes) { ::munmap(memory, huge_rounded(bytes)); }

}  // namespace

VaultKey::~VaultKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

std::string VaultError::display() const {
  switch (kind) {
    case Kind::WrongSecret: return "wrong password or recovery key";
    case Kind::OtherKey: return "sealed with another vault key";
    case Kind::Newer: return "written by a newer Kiv Zova";
    case Kind::Corrupt: return text;
  }
  return text;
}

CommandError vault_error_to_command_error(const VaultError& error) {
  switch (error.kind) {
    case VaultError::Kind::WrongSecret: return CommandError("sync.wrongSecret", error.display());
    case VaultError::Kind::OtherKey: return CommandError("sync.otherKey", error.display());
    case VaultError::Kind::Newer: return CommandError("sync.newer", error.display());
    case VaultError::Kind::Corrupt: break;
  }
  return CommandError::with_text("sync.corrupt", error.text);
}

// The length is passed to OpenSSL as an int, so `out` must stay below 2 GiB.
void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  // OpenSSL keeps one generator per thread; a failure here means no entropy at all, and going
  // on would hand out predictable keys.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::vector<uint8_t> seal_bytes(std::span<const uint8_t, 32> key, std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
  // A fresh nonce for each call: using one twice under the same key would break GCM's secrecy and
  // its tag.
  random_bytes(std::span(out.data(), kNonceSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) std::abort();
  int len = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
  // because the length must be known when the nonce is read.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) == 1;
  uint8_t* ct = out.data() + kNonceSize;
  // Large payloads go in slices: EVP takes an int length.
  size_t done = 0;
  while (ok && done < plaintext.size()) {
    const size_t n = std::min<size_t>(plaintext.size() - done, 1u << 30);
    ok = EVP_EncryptUpdate(ctx.get(), ct + done, &len, plaintext.data() + done, static_cast<int>(n)) == 1;
    done += n;
  }
  // The tag exists only after the final step, which adds no ciphertext of its own in GCM.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + plaintext.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + plaintext.size()) == 1;
  if (!ok) std::abort();
  return out;
}

VaultResult<std::vector<uint8_t>> open_sealed(std::span<const uint8_t, 32> key, std::span<const uint8_t> sealed) {
  // Exactly 28 bytes is allowed and stands for an empty plaintext.
  if (sealed.size() < kNonceSize + kTagSize) return std::unexpected(VaultError::corrupt("too short"));
  const size_t n = sealed.size() - kNonceSize - kTagSize;
  std::vector<uint8_t> out(n);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) std::abort();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) == 1;
  const uint8_t* ct = sealed.data() + kNonceSize;
  size_t done = 0;
  while (ok && done < n) {
    const size_t step = std::min<size_t>(n - done, 1u << 30);
    ok = EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, ct + done, static_cast<int>(step)) == 1;
    done += step;
  }
  std::array<uint8_t, kTagSize> tag;
  std::copy_n(ct + n, kTagSize, tag.begin());
  // The tag is checked in the final step; until then the bytes in `out` are unproven, so they are
  // wiped and not returned when it fails.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    // GCM cannot tell a wrong key from altered bytes, so damaged data of sufficient length is
    // reported as a wrong secret too.
    return std::unexpected(VaultError::wrong_secret());
  }
  return out;
}

// The costs come from a stored file, so they are bounded before Argon2 allocates or computes
// anything. The result depends on the secret, the salt and all three costs; changing any of them
// gives another key.
VaultResult<std::array<uint8_t, 32>> derive_wrapping_key(std::string_view secret, const Kdf& kdf) {
  auto salt = base64_decode_strict(kdf.salt);
  if (!salt) return std::unexpected(VaultError::corrupt(salt.error()));
  if (kdf.m_kib < 8) return std::unexpected(VaultError::corrupt("memory cost is too small"));
  if (kdf.p == 0) return std::unexpected(VaultError::corrupt("not enough threads"));
  if (kdf.p > core::kMaxArgon2Lanes) return std::unexpected(VaultError::corrupt("too many threads"));
  // Argon2 needs 8 KiB for each lane: p = 4 requires at least 32. The products here and below are
  // taken in 64 bits so that they cannot wrap around.
  if (uint64_t(kdf.m_kib) < 8 * uint64_t(kdf.p)) return std::unexpected(VaultError::corrupt("memory cost is too small"));
  if (kdf.t == 0) return std::unexpected(VaultError::corrupt("time cost is too small"));
  if (kdf.m_kib > kMaxKdfMemoryKib) return std::unexpected(VaultError::corrupt("memory cost is too large"));
  if (uint64_t(kdf.m_kib) * kdf.t > core::kMaxArgon2Work) return std::unexpected(VaultError::corrupt("time cost is too large"));
  if (salt->size() < ARGON2_MIN_SALT_LENGTH) return std::unexpected(VaultError::corrupt("salt is too short"));
  if (secret.size() > 0xFFFFFFFFull) return std::unexpected(VaultError::corrupt("password is too long"));

  std::array<uint8_t, 32> out{};
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = out.size();
  // The cast only satisfies the C interface: with the default flags Argon2 does not clear the
  // password buffer.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(secret.data()));
  ctx.pwdlen = static_cast<uint32_t>(secret.size());
  ctx.salt = salt->data();
  ctx.saltlen = static_cast<uint32_t>(salt->size());
  ctx.t_cost = kdf.t;
  ctx.m_cost = kdf.m_kib;
  ctx.lanes = kdf.p;
  // Lanes are part of the result, threads are not, so the thread count may differ between
  // computers.
  ctx.threads = core::argon2_threads(kdf.t, kdf.p);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = allocate_huge;
  ctx.free_cbk = free_huge;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    OPENSSL_cleanse(out.data(), out.size());
    switch (rc) {
      case ARGON2_SALT_TOO_SHORT: return std::unexpected(VaultError::corrupt("salt is too short"));
      case ARGON2_PWD_TOO_LONG: return std::unexpected(VaultError::corrupt("password is too long"));
      case ARGON2_MEMORY_ALLOCATION_ERROR: return std::unexpected(VaultError::corrupt("out of memory"));
      default: return std::unexpected(VaultError::corrupt(argon2_error_message(rc)));
    }
  }
  return out;
}

// Each call draws a new salt, so wrapping the same key with the same secret twice gives different
// output.
VaultResult<Wrapped> wrap_vault_key(std::string_view secret, const VaultKey& key, KdfParams params) {
  std::array<uint8_t, 16> salt;
  random_bytes(salt);
  Wrapped w;
  w.kdf = Kdf{params.m_kib, params.t, params.p, base::base64_encode(salt)};
  auto derived = derive_wrapping_key(secret, w.kdf);
  if (!derived) return std::unexpected(derived.error());
  Wiped<32> wrapping;
  wrapping.bytes = *derived;
  // The array inside `derived` is a second copy of the wrapping key and has no destructor to wipe
  // it.
  OPENSSL_cleanse(derived->data(), derived->size());
  w.key = base::base64_encode(seal_bytes(wrapping.bytes, key.bytes));
  return w;
}

VaultResult<VaultKey> unwrap_vault_key(std::string_view secret, const Wrapped& wrapped) {
  auto derived = derive_wrapping_key(secret, wrapped.kdf);
  if (!derived) return std::unexpected(derived.error());
  Wiped<32> wrapping;
  wrapping.bytes = *derived;
  OPENSSL_cleanse(derived->data(), derived->size());
  auto sealed = base64_decode_strict(wrapped.key);
  if (!sealed) return std::unexpected(VaultError::corrupt(sealed.error()));
  auto plain = open_sealed(wrapping.bytes, *sealed);
  if (!plain) return std::unexpected(plain.error());
  // The tag proves the content, not its length, so the size is checked before the copy into the
  // fixed 32 bytes.
  if (plain->size() != 32) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return std::unexpected(VaultError::corrupt("vault key size"));
  }
  VaultKey key;
  std::copy(plain->begin(), plain->end(), key.bytes.begin());
  OPENSSL_cleanse(plain->data(), plain->size());
  return key;
}

// Keeps ASCII letters and digits only, in upper case, and maps 0, 8 and 1 to the letters they
// resemble, as the standard Base32 alphabet lacks these digits. "ab-01 8" becomes "ABOIB".
std::string normalize_recovery_key(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (char c : typed) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '0') c = 'O';
    else if (c == '8') c = 'B';
    else if (c == '1') c = 'I';
    out.push_back(c);
  }
  return out;
}

VaultResult<VaultKey> unwrap_vault_key_recovery(const Header& header, std::string_view typed) {
  // Checked before the slow derivation, so a newer format is reported as such and not as a wrong
  // key.
  if (header.format > 1) return std::unexpected(VaultError::newer());
  return unwrap_vault_key(normalize_recovery_key(typed), header.recovery);
}

VaultResult<NewVault> create_vault(std::string_view password, std::string_view created_by, uint64_t created) {
  NewVault v;
  random_bytes(v.vault_key.bytes);
  Wiped<20> recovery_bytes;
  random_bytes(recovery_bytes.bytes);
  const std::string plain = base32_encode(recovery_bytes.bytes);
  // Twenty bytes are 160 bits, or 32 Base32 characters of 5 bits, shown as eight groups of four
  // with dashes between them.
  for (size_t i = 0; i < plain.size(); i += 4) {
    if (i) v.recovery_key.push_back('-');
    v.recovery_key.append(plain, i, 4);
  }
  // The key id is drawn separately from the key, so it can be stored in the open without telling
  // anything about it.
  std::array<uint8_t, 8> id;
  random_bytes(id);
  v.header.format = 1;
  v.header.key_id = hex_encode(id);
  v.header.created = created;
  v.header.created_by = std::string(created_by);
  auto pw = wrap_vault_key(password, v.vault_key, kPasswordKdf);
  if (!pw) return std::unexpected(pw.error());
  v.header.password = std::move(*pw);
  // Wrapped under the normalized form because unwrap_vault_key_recovery normalizes what is typed;
  // with the dashes left in, the two derivations would never match.
  auto rec = wrap_vault_key(normalize_recovery_key(v.recovery_key), v.vault_key, kRecoveryKdf);
  if (!rec) return std::unexpected(rec.error());
  v.header.recovery = std::move(*rec);
  return v;
}

// Only the password's wrapping changes. The vault key, its id and the recovery wrapping stay, so
// data sealed earlier still opens and the old recovery key still works. `key` must be the one this
// header belongs to.
VaultResult<Header> rewrap_vault_password(const Header& header, const VaultKey& key, std::string_view password) {
  auto pw = wrap_vault_key(password, key, kPasswordKdf);
  if (!pw) return std::unexpected(pw.error());
  Header out = header;
  out.password = std::move(*pw);
  return out;
}

}  // namespace core::sync
