// The plain SFTP operations on paths (STAT, LSTAT, SETSTAT, REMOVE, …) and on open remote
// files: reads that keep READs ahead of the reader and ask again for the rest of a short
// reply, writes that keep WRITEs of at most 32,768-byte packets in flight (a failed one shows
// up in a later write or at the shutdown), as many as the link's round trip asks for (at
// least 16, InFlightWindow), and the handle limit.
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
// What one open file's requests in flight may hold at most, whatever the round trip.
inline constexpr std::uint64_t kMaxInFlightBytes = 8u << 20;

// The bytes of requests one open file keeps in flight: never fewer than 16 requests, and more
// while answers come back about as soon as the shortest round trip seen allows (the link holds
// them, not the server or the channel). Once per round (a window's worth of answers) it moves
// to twice what one round trip at that pace carries — twice the window while the answers come
// at the shortest round trip, less as they queue behind the channel or the server — at most
// doubling or halving, between the floor and kMaxInFlightBytes.
class InFlightWindow {
 public:
  explicit InFlightWindow(std::uint64_t request_size);
  std::size_t requests() const;
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t floor() const { return floor_; }
  std::uint64_t ceiling() const { return ceiling_; }
  // An answer for `bytes` came `round_trip` after its request was queued.
  void answered(Clock::duration round_trip, std::uint64_t bytes);

 private:
  std::uint64_t request_size_, floor_, ceiling_, bytes_;
  Clock::duration shortest_ = Clock::duration::max(), round_shortest_ = Clock::duration::max();
  std::uint64_t round_bytes_ = 0;
};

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
  // The most requests this file had in flight at once so far.
  std::size_t peak_in_flight() const { return peak_; }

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
  std::optional<InFlightWindow> read_window_;
  std::uint64_t next_read_ = 0;
  std::string leftover_;
  bool at_end_ = false;
  // Writes waiting for their replies, oldest first, and the first failure among them.
  struct Written {
    std::uint64_t length;
    std::shared_ptr<Client::Pending> pending;
  };
  std::deque<Written> writes_;
  std::optional<InFlightWindow> write_window_;
  std::optional<SshError> write_error_;
  std::size_t peak_ = 0;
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
// The same sent on a client still starting (Client::Starting::client), right behind INIT, and
// taken once the session is open; the handle counts from the take.
struct StatAndOpen {
  std::shared_ptr<Client::Pending> stat, open;
};
StatAndOpen send_stat_and_open(Client& client, std::string_view path, std::uint32_t flags);
std::expected<std::pair<Attrs, std::unique_ptr<RemoteFile>>, SshError> take_stat_and_open(
    const std::shared_ptr<Sftp>& sftp, StatAndOpen sent);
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
// READLINK: the target a symbolic link holds, as it is written there.
std::expected<std::string, SshError> sftp_read_link(const Sftp& sftp, std::string_view path);
// OPENDIR, READDIR until the end, CLOSE: every name with its attributes, "." and ".." too.
std::expected<std::vector<std::pair<std::string, Attrs>>, SshError> sftp_read_dir(const Sftp& sftp, std::string_view path);

}  // namespace core::ssh::sftp
