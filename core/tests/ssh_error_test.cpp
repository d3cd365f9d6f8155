// The SSH layer's error texts and their command-error codes and details.
#include <gtest/gtest.h>

#include "core/ssh/host_key.h"
#include "core/ssh/ssh_error.h"

namespace core::ssh {
namespace {

// Checks the SSH layer's text and byte helpers with no connection made: a table drives error
// values through their display text and their command-error form, and a key blob built by hand
// goes through the algorithm reader and the fingerprint. Strict Base64 and damaged blobs come
// last.
TEST(SshError, EachKindHasItsTextCodeAndDetail) {
  struct Case {
    SshError error;
    std::string_view code;
    std::string message;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {SshError::connect("timed out"), "ssh.connect", "could not connect: timed out", "timed out"},
      {SshError::key_changed("A", "B"), "ssh.hostKeyChanged", "the server key changed: A B", "A B"},
      {SshError::key_rejected(), "ssh.hostKeyRejected", "the server key was not accepted", std::nullopt},
      {SshError::auth_failed(), "ssh.auth", "authentication failed", std::nullopt},
      {SshError::cancelled(), "ssh.cancelled", "cancelled", std::nullopt},
      {SshError::key("The key is encrypted"), "ssh.key", "key: The key is encrypted", "The key is encrypted"},
      {SshError::ssh("x"), "ssh.protocol", "ssh: x", "x"},
      {SshError::sftp("No such file: gone"), "ssh.sftp", "sftp: No such file: gone", "No such file: gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_ssh_error(c.error), c.message);
    const CommandError e = command_error_from_ssh(c.error);
    EXPECT_EQ(e.zova, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.detail, c.detail) << c.message;
  }
}

TEST(HostKey, FingerprintAndBlobsAsOpenSshWritesThem) {
  // The blob of "ssh-ed25519" with 32 zero bytes.
  Blob blob = {0, 0, 0, 11};
  for (char ch : std::string("ssh-ed25519")) blob.push_back(static_cast<std::uint8_t>(ch));
  for (std::uint8_t b : {0, 0, 0, 32}) blob.push_back(b);
  // The blob held 4 + 11 + 4 = 19 bytes; 32 zeros make it 51, a length-prefixed name followed by a
  // length-prefixed key.
  blob.resize(blob.size() + 32, 0);
  EXPECT_EQ(blob_algorithm(blob), "ssh-ed25519");
  const std::string fp = fingerprint_sha256(blob);
  EXPECT_TRUE(fp.starts_with("SHA256:"));
  EXPECT_EQ(fp.size(), 7u + 43u);  // 32 bytes in Base64 without padding
  EXPECT_EQ(fp.find('='), std::string::npos);

  // Padding is refused after a full group of four, and the next line refuses it inside a group.
  EXPECT_FALSE(base64_decode_strict("QUFB="));
  EXPECT_FALSE(base64_decode_strict("QU=B"));
  EXPECT_EQ(base64_decode_strict("QUE="), (Blob{'A', 'A'}));
  // The prefix promises 9 bytes and one follows, so the reader must give no name instead of
  // reading past the end.
  EXPECT_FALSE(blob_algorithm(Blob{0, 0, 0, 9, 'x'}));
  // A name of length zero is no algorithm either.
  EXPECT_FALSE(blob_algorithm(Blob{0, 0, 0, 0}));
}

}  // namespace
}  // namespace core::ssh
