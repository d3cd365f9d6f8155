/*
 * Turns an SshError into its display text and into a CommandError that carries a code for its
 * kind. The second conversion calls the first for its message, so both always word an error alike.
 */
#include "core/ssh/ssh_error.h"

namespace core::ssh {

std::string fmt_ssh_error(const SshError& e) {
  using K = SshError::Kind;
  switch (e.kind) {
    case K::Connect: return "could not connect: " + e.text;
    case K::KeyChanged: return "the server key changed: " + e.text + " " + e.second;
    case K::KeyRejected: return "the server key was not accepted";
    case K::AuthFailed: return "authentication failed";
    case K::Cancelled: return "cancelled";
    case K::Key: return "key: " + e.text;
    case K::Ssh: return "ssh: " + e.text;
    case K::Sftp: return "sftp: " + e.text;
  }
  // Reached only by a kind outside the enumerators, which then reads as a plain "ssh: " error.
  return "ssh: " + e.text;
}

CommandError command_error_from_ssh(SshError e) {
  using K = SshError::Kind;
  // Built before the switch, because several branches move e.text out and the message needs it
  // whole. Connect with text "timed out" gives the message "could not connect: timed out" and the
  // detail "timed out".
  std::string message = fmt_ssh_error(e);
  switch (e.kind) {
    case K::Connect: return CommandError("ssh.connect", std::move(message), std::move(e.text));
    case K::KeyChanged: return CommandError("ssh.hostKeyChanged", std::move(message), e.text + " " + e.second);
    case K::KeyRejected: return CommandError("ssh.hostKeyRejected", std::move(message));
    case K::AuthFailed: return CommandError("ssh.auth", std::move(message));
    case K::Cancelled: return CommandError("ssh.cancelled", std::move(message));
    case K::Key: return CommandError("ssh.key", std::move(message), std::move(e.text));
    case K::Ssh: return CommandError("ssh.protocol", std::move(message), std::move(e.text));
    case K::Sftp: return CommandError("ssh.sftp", std::move(message), std::move(e.text));
  }
  return CommandError("ssh.protocol", std::move(message), std::move(e.text));
}

}  // namespace core::ssh
