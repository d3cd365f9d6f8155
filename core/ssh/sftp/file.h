// The plain SFTP operations on paths (STAT, LSTAT, SETSTAT, REMOVE, …) and on open remote
// files: reads that keep up to 16 READs ahead of the reader and ask again for the rest of a
// short reply, writes that keep up to 16 WRITEs of at most 32,768-byte packets in flight
// (a failed one shows up in a later write or at the shutdown), and the handle limit.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ssh/sftp/session.h"

namespace core::ssh::sftp {

// The READ length asked: the server's maximum read length when it fits the packet cap
// minus 13, else that; at least 1.
std::uint64_t read_request_size(const Limits& limits);
// The data of one WRITE for a handle of that length; 0 when no data fits.
std::uint64_t write_request_size(const Limits& limits, std::size_t handle_length);

inline constexpr std::size_t kRequestsInFlight = 16;

class RemoteFile {
 public:
  RemoteFile(std::shared_ptr<Sftp> sftp, std::string handle) : sftp_(std::move(sftp)), handle_(std::move(handle)) {}
  // Closes the handle without waiting for the answer.
  ~RemoteFile();
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  // Up to `buf.size()` bytes at the offset; 0 at the end of the file.
  std::expected<std::size_t, SshError> read(std::span<std::uint8_t> buf);
  // Hands every byte to WRITE requests at the offset.
  std::expected<void, SshError> write_all(std::span<const std::uint8_t> bytes);
  // Fills `buf` from `offset` with its READs sent together and none beyond it (fewer bytes
  // only at the end of the file), for blocks and checks that must not pull more; the offset
  // and the read-ahead stay. Safe beside other calls on the same file.
  std::expected<std::size_t, SshError> read_at(std::uint64_t offset, std::span<std::uint8_t> buf);
  struct ReadRange {
    std::uint64_t offset;
    std::span<std::uint8_t> buf;
  };
  // read_at of each range, with the READs of all of them sent together: one round trip for
  // ranges far apart. The bytes placed in each; any failure fails the whole.
  std::expected<std::vector<std::size_t>, SshError> read_ranges(std::span<const ReadRange> ranges);
  // Moves the offset; read-ahead is dropped.
  std::uint64_t seek(std::uint64_t offset);
  std::uint64_t offset() const { return offset_; }
  // FSTAT of the handle.
  std::expected<Attrs, SshError> metadata();
  // Waits for every outstanding WRITE, then CLOSE.
  std::expected<void, SshError> shutdown();

 private:
  struct Ahead {
    std::uint64_t offset;
    std::uint64_t length;
    std::shared_ptr<Client::Pending> pending;
  };
  void drop_reads();
  std::expected<void, SshError> wait_oldest_write();

  std::shared_ptr<Sftp> sftp_;
  std::string handle_;
  std::uint64_t offset_ = 0;
  bool closed_ = false;
  // Reads: requests already sent, in offset order, and bytes already received.
  std::deque<Ahead> ahead_;
  std::uint64_t next_read_ = 0;
  std::string leftover_;
  bool at_end_ = false;
  // Writes waiting for their replies, oldest first, and the first failure among them.
  std::deque<std::shared_ptr<Client::Pending>> writes_;
  std::optional<SshError> write_error_;
};

// OPEN with the flags and no attributes, or with attributes; refused without a request when
// the server's handle limit is reached.
std::expected<std::unique_ptr<RemoteFile>, SshError> sftp_open_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                                    std::uint32_t flags);
std::expected<std::unique_ptr<RemoteFile>, SshError> sftp_open_file_with_attrs(const std::shared_ptr<Sftp>& sftp,
                                                                               std::string_view path, std::uint32_t flags,
                                                                               const Attrs& attrs);
std::expected<Attrs, SshError> sftp_stat(const Sftp& sftp, std::string_view path);
// STAT and OPEN of one path sent together, one round trip for both: the attributes and the
// open file, or the first failure in that order (a file opened all the same is closed).
std::expected<std::pair<Attrs, std::unique_ptr<RemoteFile>>, SshError> sftp_stat_and_open(
    const std::shared_ptr<Sftp>& sftp, std::string_view path, std::uint32_t flags);
std::expected<Attrs, SshError> sftp_lstat(const Sftp& sftp, std::string_view path);
// Whether the failure is the server's "No such file", the one failure that says a path is free.
bool is_no_such_file(const SshError& e);
// STAT (or LSTAT with `follow` false) that tells absence from failure: the attributes, none
// when the server answers "No such file", or any other failure as it came.
std::expected<std::optional<Attrs>, SshError> sftp_stat_if_any(const Sftp& sftp, std::string_view path, bool follow = true);
// SETSTAT with exactly the attributes that are present.
std::expected<void, SshError> sftp_set_metadata(const Sftp& sftp, std::string_view path, const Attrs& attrs);
std::expected<void, SshError> sftp_remove_file(const Sftp& sftp, std::string_view path);
std::expected<void, SshError> sftp_remove_dir(const Sftp& sftp, std::string_view path);
std::expected<void, SshError> sftp_make_dir(const Sftp& sftp, std::string_view path);
// One plain RENAME.
std::expected<void, SshError> sftp_plain_rename(const Sftp& sftp, std::string_view from, std::string_view to);
// OPENDIR, READDIR until the end, CLOSE: every name with its attributes, "." and ".." too.
std::expected<std::vector<std::pair<std::string, Attrs>>, SshError> sftp_read_dir(const Sftp& sftp, std::string_view path);

}  // namespace core::ssh::sftp
