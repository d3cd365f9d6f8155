/*
 * Follows one vault key through its life: it is created, wrapped once under a password and once
 * under a recovery key, unwrapped with either, and wrapped again when the password changes. Each
 * wrapping carries its own salt and derivation settings, which unwrapping reads back. The
 * remaining cases cover the text codecs below this, the limits on derivation settings, the sealed
 * layout, and how failures turn into command errors.
 */
#include "core/sync/vault_keys.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/base64.h"
#include "core/sync/codec.h"

namespace core::sync {
namespace {

// These are the lowest settings derivation accepts, for tests where strength does not matter; the
// refusal cases below show 7 KiB, zero passes and zero lanes being turned down.
constexpr KdfParams kFast{8, 1, 1};

VaultKey key_of(uint8_t fill) {
  VaultKey k;
  k.bytes.fill(fill);
  return k;
}

// Strict means one spelling per value: padding must be exact and the spare bits of the last digit
// zero. "Zm9vYg==" ends in g, 32 or 100000 in binary, whose low four bits are spare; h is 33 and
// sets one of them, so "Zm9vYh==" is refused.
TEST(SyncCodec, Base64StrictAcceptsCanonicalAndRefusesTheRest) {
  EXPECT_EQ(base64_decode_strict("").value(), std::vector<uint8_t>{});
  EXPECT_EQ(base64_decode_strict("Zm9vYg==").value(), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
  EXPECT_EQ(base64_decode_strict("Zm9vYmE=").value(), (std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a'}));
  for (const char* bad : {"Zm9vYg=", "Zm9vYg", "Zm9vYh==", "Zm9vYmF=", "Zm9v!g==", "Zm=vYg==", "Zm9vYg===", "===="}) {
    EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
  }
}

// The base32 form goes without padding: RFC 4648 gives "MY======" for "f", and here it is "MY".
TEST(SyncCodec, Base32AndHexFollowTheRfcVectors) {
  auto b = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(base32_encode(b("")), "");
  EXPECT_EQ(base32_encode(b("f")), "MY");
  EXPECT_EQ(base32_encode(b("fooba")), "MZXW6YTB");
  EXPECT_EQ(base32_encode(b("foobar")), "MZXW6YTBOI");
  const uint8_t bytes[] = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(hex_encode(bytes), "00abff10");
  // The second argument limits how many input bytes are written, so 2 gives four digits.
  EXPECT_EQ(hex_encode(bytes, 2), "00ab");
}

TEST(SyncVaultKeys, NewVaultHasThePartsFiguresAndOpensWithEveryFormOfItsSecrets) {
  auto made = create_vault("correct horse", "Ana's laptop", 1700000000000);
  ASSERT_TRUE(made) << made.error().display();
  const Header& h = made->header;
  EXPECT_EQ(h.format, 1u);
  EXPECT_TRUE(std::regex_match(h.key_id, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(h.created, 1700000000000u);
  EXPECT_EQ(h.created_by, "Ana's laptop");
  // Eight groups of four base32 digits and seven dashes make 39 characters. 32 digits of 5 bits
  // carry 160 bits.
  EXPECT_TRUE(std::regex_match(made->recovery_key, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}")));
  EXPECT_EQ(made->recovery_key.size(), 39u);
  for (const Wrapped* w : {&h.password, &h.recovery}) {
    // 24 characters ending in "==" hold a 16-byte salt. The 80 characters of the wrapped key hold
    // 60 bytes: the 32-byte vault key and 28 bytes that sealing adds.
    EXPECT_EQ(w->kdf.salt.size(), 24u);
    EXPECT_TRUE(w->kdf.salt.ends_with("=="));
    EXPECT_EQ(w->key.size(), 80u);
    EXPECT_EQ(base64_decode_strict(w->key)->size(), 60u);
  }
  // The figures are in KiB: 65536 is 64 MiB for the password, 19456 is 19 MiB for the recovery
  // key.
  EXPECT_EQ(h.password.kdf.m_kib, 65536u);
  EXPECT_EQ(h.password.kdf.t, 3u);
  EXPECT_EQ(h.recovery.kdf.m_kib, 19456u);
  EXPECT_EQ(h.recovery.kdf.t, 2u);
  EXPECT_EQ(h.recovery.kdf.p, 1u);

  EXPECT_EQ(unwrap_vault_key("correct horse", h.password).value(), made->vault_key);
  // A password counts exactly as typed, trailing blank included, whereas a recovery key is
  // normalized first.
  EXPECT_EQ(unwrap_vault_key("correct horse ", h.password).error(), VaultError::wrong_secret());

  // As typed: lower case, blanks for dashes, nothing between groups, look-alike digits.
  std::string lower = made->recovery_key, spaced = made->recovery_key, bare, digits = made->recovery_key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : spaced) if (c == '-') c = ' ';
  for (char c : made->recovery_key) if (c != '-') bare.push_back(c);
  for (char& c : digits) c = c == 'O' ? '0' : c == 'I' ? '1' : c == 'B' ? '8' : c;
  for (const std::string& typed : {made->recovery_key, lower, spaced, bare, digits}) {
    EXPECT_EQ(unwrap_vault_key_recovery(h, typed).value(), made->vault_key) << typed;
  }
  std::string wrong = made->recovery_key;
  // The replacement is still a valid base32 letter, so the key fails as a wrong secret and not for
  // its form.
  wrong[0] = wrong[0] == 'A' ? 'C' : 'A';
  auto failed = unwrap_vault_key_recovery(h, wrong);
  ASSERT_FALSE(failed);
  EXPECT_EQ(vault_error_to_command_error(failed.error()),
            CommandError("sync.wrongSecret", "wrong password or recovery key"));

  // Changing the password needs the vault key, not the old password. The key itself stays, so
  // files sealed with it remain readable, and the recovery wrapping is untouched, so the old
  // recovery key goes on working.
  auto changed = rewrap_vault_password(h, made->vault_key, "battery staple");
  ASSERT_TRUE(changed);
  EXPECT_EQ(unwrap_vault_key("correct horse", changed->password).error(), VaultError::wrong_secret());
  EXPECT_EQ(unwrap_vault_key("battery staple", changed->password).value(), made->vault_key);
  EXPECT_EQ(changed->key_id, h.key_id);
  EXPECT_EQ(changed->created, h.created);
  EXPECT_EQ(changed->created_by, h.created_by);
  EXPECT_EQ(changed->recovery, h.recovery);
  EXPECT_NE(changed->password.kdf.salt, h.password.kdf.salt);

  // The recovery key is the right one, so the format number alone causes the refusal.
  Header newer = h;
  newer.format = 2;
  EXPECT_EQ(unwrap_vault_key_recovery(newer, made->recovery_key).error(), VaultError::newer());
}

// Password, name and time are the same for both vaults, so any difference must come from fresh
// random bytes.
TEST(SyncVaultKeys, TwoVaultsAndTwoWrappingsShareNothingRandom) {
  auto a = create_vault("pw", "a", 1), b = create_vault("pw", "a", 1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->vault_key, b->vault_key);
  EXPECT_NE(a->header.key_id, b->header.key_id);
  EXPECT_NE(a->recovery_key, b->recovery_key);
  EXPECT_NE(a->header.password.kdf.salt, b->header.password.kdf.salt);
  EXPECT_NE(a->header.recovery.kdf.salt, b->header.recovery.kdf.salt);
  auto w1 = wrap_vault_key("pw", a->vault_key, kFast), w2 = wrap_vault_key("pw", a->vault_key, kFast);
  EXPECT_NE(w1->kdf.salt, w2->kdf.salt);
  EXPECT_NE(w1->key, w2->key);
}

TEST(SyncVaultKeys, DerivationRefusesBadAndUnboundedSettingsAtOnce) {
  const std::string salt = base::base64_encode(std::vector<uint8_t>(16, 7));
  // The first three numbers are memory in KiB, passes and lanes. Memory must reach 8 KiB per lane,
  // so 15 fails for two lanes. 136 is enough for 17 lanes, which are still refused, while 16 are
  // accepted below. The limit on passes falls as memory grows: 49 are too many at 65536 KiB, yet
  // 2000 go through at 128.
  struct Case {
    Kdf kdf;
    const char* text;
  } cases[] = {
      {{8, 0, 1, salt}, "time cost is too small"},
      {{8, 1, 0, salt}, "not enough threads"},
      {{7, 1, 1, salt}, "memory cost is too small"},
      {{64, 1, 16777216, salt}, "too many threads"},
      {{1048576, 1, 131072, salt}, "too many threads"},  // within the memory and work bounds
      {{136, 1, 17, salt}, "too many threads"},
      {{15, 1, 2, salt}, "memory cost is too small"},
      {{4294967295u, 1, 1, salt}, "memory cost is too large"},
      {{1048577, 1, 1, salt}, "memory cost is too large"},
      {{8, 4294967295u, 1, salt}, "time cost is too large"},
      {{65536, 49, 1, salt}, "time cost is too large"},
      {{8, 1, 1, base::base64_encode(std::vector<uint8_t>(7, 1))}, "salt is too short"},
  };
  for (const auto& c : cases) {
    auto r = derive_wrapping_key("pw", c.kdf);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), VaultError::corrupt(c.text));
    // The text of a corrupt error appears twice, as the message and as the detail.
    EXPECT_EQ(vault_error_to_command_error(r.error()), CommandError("sync.corrupt", c.text, c.text));
  }
  // Sixteen lanes over many passes derive (on one thread: a thread per lane, slice and pass
  // would be a hundred thousand).
  EXPECT_TRUE(derive_wrapping_key("pw", Kdf{128, 2000, 16, salt}));
  // The first salt is outside the base64 alphabet; the second has a spare bit set in its last
  // digit. The wording of the error is left open, but it must not be empty.
  for (const char* bad_salt : {"!!!!", "AAAAAAAAAAAAAAAAAAAAAB=="}) {
    auto r = derive_wrapping_key("pw", Kdf{8, 1, 1, bad_salt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, VaultError::Kind::Corrupt);
    EXPECT_FALSE(r.error().text.empty());
  }
}

TEST(SyncVaultKeys, SealingAndOpeningKeepTheirLayoutAndRefuseDamage) {
  const VaultKey k = key_of(1), other = key_of(2);
  auto empty = seal_bytes(k.bytes, {});
  // Sealing adds 28 bytes to any text, so nothing becomes 28 bytes and "hi" becomes 30.
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(open_sealed(k.bytes, empty).value(), std::vector<uint8_t>{});
  const std::vector<uint8_t> text{'h', 'i'};
  auto sealed = seal_bytes(k.bytes, text);
  EXPECT_EQ(sealed.size(), 30u);
  EXPECT_NE(seal_bytes(k.bytes, text), sealed);  // a fresh nonce each time
  EXPECT_EQ(open_sealed(k.bytes, sealed).value(), text);
  EXPECT_EQ(open_sealed(other.bytes, sealed).error(), VaultError::wrong_secret());
  auto flipped = sealed;
  // One flipped bit gives the same error as another key, since a failed authentication cannot tell
  // damage from a wrong secret.
  flipped[12] ^= 1;
  EXPECT_EQ(open_sealed(k.bytes, flipped).error(), VaultError::wrong_secret());
  // 27 bytes is one below the 28 that sealing adds, so the input is reported as corrupt and not as
  // a wrong secret.
  EXPECT_EQ(open_sealed(k.bytes, std::vector<uint8_t>(27)).error(), VaultError::corrupt("too short"));

  auto w = wrap_vault_key("pw", k, kFast);
  ASSERT_TRUE(w);
  EXPECT_EQ(unwrap_vault_key("pw", *w).value(), k);
  Wrapped short_key = *w;
  short_key.key = base::base64_encode(std::vector<uint8_t>(27));
  EXPECT_EQ(unwrap_vault_key("pw", short_key).error(), VaultError::corrupt("too short"));
  // A wrapping that opens to 31 bytes.
  Wrapped odd = *w;
  auto wrapping = derive_wrapping_key("pw", w->kdf);
  // This is sealed with the right wrapping key and opens correctly, so it is the size check after
  // opening that refuses 31 bytes in place of 32.
  odd.key = base::base64_encode(seal_bytes(*wrapping, std::vector<uint8_t>(31, 9)));
  EXPECT_EQ(unwrap_vault_key("pw", odd).error(), VaultError::corrupt("vault key size"));
  Wrapped bad = *w;
  bad.key.back() = '!';
  EXPECT_EQ(unwrap_vault_key("pw", bad).error().kind, VaultError::Kind::Corrupt);
}

TEST(SyncVaultKeys, ErrorsBecomeTheirCommandCodes) {
  EXPECT_EQ(vault_error_to_command_error(VaultError::other_key()),
            CommandError("sync.otherKey", "sealed with another vault key"));
  EXPECT_EQ(vault_error_to_command_error(VaultError::newer()), CommandError("sync.newer", "written by a newer Kiv Zova"));
  // This error has no detail, unlike a corrupt one.
  EXPECT_FALSE(vault_error_to_command_error(VaultError::newer()).detail.has_value());
  EXPECT_EQ(normalize_recovery_key("ab-c d 0189l é!"), "ABCDOIB9L");
}

}  // namespace
}  // namespace core::sync
