// The SFTP session of a connection: the client on the first channel with the limits the
// server announced, and a second client used only for "posix-rename@openssh.com".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ssh/sftp/client.h"

namespace core::ssh::sftp {

struct Limits {
  std::optional<std::uint64_t> max_packet, max_read, max_write, max_handles;
  std::uint64_t packet_cap = 262'144;
};

struct Sftp {
  std::shared_ptr<Client> client;
  std::shared_ptr<Client> raw;  // none when the second channel could not be had
  bool posix_rename = false;
  Limits limits;
};

// Opens both channels; fails only for the first one (and its limits request).
std::expected<std::shared_ptr<Sftp>, SshError> open_sftp(const std::shared_ptr<Connection>& connection);
// The same over clients made otherwise: the first as started, the second from `second`,
// whose failure leaves the session without it.
std::expected<std::shared_ptr<Sftp>, SshError> open_sftp_with(
    std::shared_ptr<Client> first, const std::function<std::expected<std::shared_ptr<Client>, SshError>()>& second);
// The file name of the first entry of a NAME reply (REALPATH, READLINK), "no file" when it
// names none, or the failure of a STATUS.
std::expected<std::string, SshError> take_first_name(const std::expected<Reply, SshError>& reply);
// REALPATH of "."; "no file" for a reply that names none.
std::expected<std::string, SshError> remote_home_dir(const Sftp& sftp);
// Closes both clients; never fails.
void close_sftp_session(const std::shared_ptr<Sftp>& sftp);

}  // namespace core::ssh::sftp
