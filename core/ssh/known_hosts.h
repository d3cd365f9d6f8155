// The two known-hosts files: which keys they record for a host and port, appending a
// remembered key to the program's own file, and forgetting a host in both. Lines are OpenSSH's
// format reduced to plain and "|1|" hashed host lists. Knows nothing of connections.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/ssh/host_key.h"

namespace core::ssh {

struct KnownHostsFiles {
  std::string app;                  // the program's own file, the only one connections write
  std::optional<std::string> user;  // ~/.ssh/known_hosts, when HOME is set
};

// The host as the lines name it: the host for port 22, "[host]:port" otherwise.
std::string known_host_text(std::string_view host, std::uint16_t port);

// Whether one entry of a host list names `text`: byte for byte, or the "|1|salt|hash" form
// whose HMAC-SHA1 of `text` keyed with the salt is the hash.
bool host_entry_matches(std::string_view entry, std::string_view text);

struct KnownKey {
  std::string algorithm;  // the name inside the blob
  Blob blob;
};

// The keys recorded for the host and port: the program's file first, then the user's, each
// in file order. A file that is missing, not a regular file or unreadable gives none; a line
// that is not UTF-8, or whose key does not decode, is skipped alone.
std::vector<KnownKey> find_known_host_keys(const KnownHostsFiles& files, std::string_view host, std::uint16_t port);

// Appends "text algorithm base64\n" to `path` (its folders made when missing), after a line
// feed when the file does not end in one, in one write. False when any step failed, or when
// the host holds a blank, a control character or a comma, or starts with "#".
bool append_known_host(const std::string& path, std::string_view host, std::uint16_t port, std::string_view algorithm,
                       const Blob& blob);

// Removes every line whose host list names the host and port, from the program's file and
// then the user's, whose old content goes first to "known_hosts.kiv-zova.old" beside it (with
// the file's mode, flushed). Each file is replaced whole through the durable write. Answers
// the number of lines removed; "io" with the system's text on a failure.
std::expected<std::uint64_t, CommandError> forget_known_host(const KnownHostsFiles& files, std::string_view host,
                                                            std::uint16_t port);

}  // namespace core::ssh
