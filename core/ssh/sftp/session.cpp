#include "core/ssh/sftp/session.h"

namespace core::ssh::sftp {

std::expected<std::shared_ptr<Sftp>, SshError> open_sftp(const std::shared_ptr<Connection>& connection) {
  // Both channels are opened at once: the second's round trips pass while the first's run.
  auto first = Client::begin(connection);
  auto second = Client::begin(connection);
  auto client = first.finish();
  if (!client) {
    second.abandon();
    return std::unexpected(client.error());
  }
  auto sftp = open_sftp_with(*client, [&second] { return second.finish(); });
  if (!sftp) second.abandon();
  return sftp;
}

std::expected<std::shared_ptr<Sftp>, SshError> open_sftp_with(
    std::shared_ptr<Client> first, const std::function<std::expected<std::shared_ptr<Client>, SshError>()>& second) {
  auto sftp = std::make_shared<Sftp>();
  sftp->client = first;
  if (first->has_extension("limits@openssh.com", "1")) {
    Writer w;
    w.string("limits@openssh.com");
    auto reply = first->call(kExtended, w.bytes());
    if (!reply) return std::unexpected(reply.error());
    if (reply->type == kStatus) {
      auto ok = expect_ok(reply);
      return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
    }
    if (reply->type != kExtendedReply) return std::unexpected(SshError::sftp("Unexpected packet"));
    Reader r(reply->body);
    auto packet = r.u64(), read = r.u64(), write = r.u64(), handles = r.u64();
    if (!handles) return std::unexpected(SshError::sftp("Bad message"));
    auto present = [](std::uint64_t v) { return v ? std::optional<std::uint64_t>(v) : std::nullopt; };
    sftp->limits.max_packet = present(*packet);
    sftp->limits.max_read = present(*read);
    sftp->limits.max_write = present(*write);
    sftp->limits.max_handles = present(*handles);
    if (sftp->limits.max_packet && *sftp->limits.max_packet < sftp->limits.packet_cap)
      sftp->limits.packet_cap = *sftp->limits.max_packet;
  }
  if (auto raw = second()) {
    sftp->posix_rename = (*raw)->has_extension("posix-rename@openssh.com");
    sftp->raw = *raw;
  }
  return sftp;
}

std::expected<std::string, SshError> remote_home_dir(const Sftp& sftp) {
  Writer w;
  w.string(".");
  return take_first_name(sftp.client->call(kRealpath, w.bytes()));
}

std::expected<std::string, SshError> take_first_name(const std::expected<Reply, SshError>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type == kStatus) {
    auto ok = expect_ok(reply);
    return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
  }
  if (reply->type != kName) return std::unexpected(SshError::sftp("Unexpected packet"));
  Reader r(reply->body);
  auto count = r.u32();
  if (!count) return std::unexpected(SshError::sftp("Bad message"));
  if (*count == 0) return std::unexpected(SshError::sftp("no file"));
  auto name = r.string();
  if (!name) return std::unexpected(SshError::sftp("Bad message"));
  return std::string(*name);
}

void close_sftp_session(const std::shared_ptr<Sftp>& sftp) {
  if (!sftp) return;
  if (sftp->client) sftp->client->close();
  if (sftp->raw) sftp->raw->close();
}

}  // namespace core::ssh::sftp
