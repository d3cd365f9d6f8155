// The error of the whole SSH layer: eight kinds, each with its display text, and its form as
// a command error. Knows nothing of connections.
#pragma once

#include <string>
#include <utility>

#include "core/command_error.h"

namespace core::ssh {

struct SshError {
  enum class Kind { Connect, KeyChanged, KeyRejected, AuthFailed, Cancelled, Key, Ssh, Sftp };
  Kind kind = Kind::Ssh;
  std::string text;    // Connect, Key, Ssh, Sftp; the algorithm name of KeyChanged
  std::string second;  // the fingerprint of KeyChanged

  static SshError connect(std::string t) { return {Kind::Connect, std::move(t), {}}; }
  static SshError key_changed(std::string algorithm, std::string fingerprint) {
    return {Kind::KeyChanged, std::move(algorithm), std::move(fingerprint)};
  }
  static SshError key_rejected() { return {Kind::KeyRejected, {}, {}}; }
  static SshError auth_failed() { return {Kind::AuthFailed, {}, {}}; }
  static SshError cancelled() { return {Kind::Cancelled, {}, {}}; }
  static SshError key(std::string t) { return {Kind::Key, std::move(t), {}}; }
  static SshError ssh(std::string t) { return {Kind::Ssh, std::move(t), {}}; }
  static SshError sftp(std::string t) { return {Kind::Sftp, std::move(t), {}}; }

  bool operator==(const SshError&) const = default;
};

// "could not connect: {}", "the server key changed: {} {}", "the server key was not accepted",
// "authentication failed", "cancelled", "key: {}", "ssh: {}", "sftp: {}".
std::string fmt_ssh_error(const SshError& e);

// Code by kind ("ssh.connect" … "ssh.sftp"), the display text as message, the carried text
// (both texts joined by a space for KeyChanged) as detail, none for the three bare kinds.
CommandError command_error_from_ssh(SshError e);

}  // namespace core::ssh
