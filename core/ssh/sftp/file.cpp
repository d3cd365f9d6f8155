/*
 * Reads, writes and queries remote paths through one shared client, turning each reply into a
 * value or an SshError. Sequential reads and writes keep many requests in flight: an
 * InFlightWindow sets how many, and every answer's round trip feeds back into it. Read-ahead and
 * unanswered writes both hang on one offset, so a seek or a write throws the read-ahead away.
 * Whatever opens a handle first checks the limit or leaves that to its caller, and counts the
 * handle in the client's open_handles until it is closed. Write failures arrive late, so a written
 * file needs shutdown() before its data can be taken as accepted.
 */
#include "core/ssh/sftp/file.h"

#include <algorithm>
#include <cstring>

namespace core::ssh::sftp {

namespace {

std::string path_payload(std::string_view path) {
  Writer w;
  w.string(path);
  return w.take();
}

std::string handle_payload(std::string_view handle) {
  Writer w;
  w.string(handle);
  return w.take();
}

// The handle of a HANDLE reply; the failure of a STATUS.
std::expected<std::string, SshError> take_handle(const std::expected<Reply, SshError>& reply) {
  if (!reply) return std::unexpected(reply.error());
  // A STATUS saying success is a failure here too: it carries no handle, so there would be nothing
  // to work with or to close.
  if (reply->type == kStatus) {
    auto ok = expect_ok(reply);
    return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
  }
  if (reply->type != kHandle) return std::unexpected(SshError::sftp("Unexpected packet"));
  Reader r(reply->body);
  auto handle = r.string();
  if (!handle) return std::unexpected(SshError::sftp("Bad message"));
  // Copied out, since the string read lies in the body of a reply that the caller may drop.
  return std::string(*handle);
}

// Reads the ATTRS reply of STAT, LSTAT and FSTAT by the same rules as take_handle: transport
// failure first, then STATUS, then any other type.
std::expected<Attrs, SshError> take_attrs(const std::expected<Reply, SshError>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type == kStatus) {
    auto ok = expect_ok(reply);
    return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
  }
  if (reply->type != kAttrs) return std::unexpected(SshError::sftp("Unexpected packet"));
  Reader r(reply->body);
  auto attrs = r.attrs();
  if (!attrs) return std::unexpected(SshError::sftp("Bad message"));
  return *attrs;
}

// Compares the count of the whole client, files and folders of all threads together. Without a
// max_handles there is no limit.
bool handle_limit_reached(const Sftp& sftp) {
  return sftp.limits.max_handles && sftp.client->open_handles.load() >= *sftp.limits.max_handles;
}

SshError handle_limit() { return SshError::sftp("Limit exceeded: handle limit reached"); }

}  // namespace

// The 13 bytes are what a DATA reply puts around its data: packet length 4, type 1, id 4, data
// length 4. With a packet_cap of 262144 the cap is 262131; a max_read of 261120 is then used as it
// is, while a larger one than the cap gives the cap. The result is at least 1, as callers step and
// divide by it.
std::uint64_t read_request_size(const Limits& limits) {
  const std::uint64_t cap = limits.packet_cap > 13 ? limits.packet_cap - 13 : 1;
  std::uint64_t size = limits.max_read && *limits.max_read <= cap ? *limits.max_read : cap;
  return std::max<std::uint64_t>(size, 1);
}

// The 25 bytes are packet length 4, type 1, id 4, handle length 4, offset 8 and data length 4; the
// handle itself comes on top. With a 4-byte handle and a packet_cap of 34000 the overhead is 29,
// so a write carries min(32739, 33971) = 32739 bytes. 0 means that no byte fits, which write_all
// answers with an error.
std::uint64_t write_request_size(const Limits& limits, std::size_t handle_length) {
  const std::uint64_t overhead = 25 + handle_length;
  if (limits.packet_cap <= overhead) return 0;
  std::uint64_t size = 32768 > overhead ? 32768 - overhead : 0;
  if (limits.max_write) size = std::min(size, *limits.max_write);
  return std::min(size, limits.packet_cap - overhead);
}

// The window starts at its floor, kRequestsInFlight requests, and stays between floor_ and
// ceiling_. The ceiling is raised to the floor for large requests, so that the range is never
// inverted.
InFlightWindow::InFlightWindow(std::uint64_t request_size)
    : request_size_(std::max<std::uint64_t>(request_size, 1)),
      floor_(kRequestsInFlight * request_size_),
      ceiling_(std::max(floor_, kMaxInFlightBytes)),
      bytes_(floor_) {}

// Turns the window from bytes into a number of requests, which read and write_all compare with the
// length of their queues.
std::size_t InFlightWindow::requests() const {
  return static_cast<std::size_t>(std::max<std::uint64_t>(kRequestsInFlight, bytes_ / request_size_));
}

// Adapts the window once per round, a round being as many answered bytes as the window holds. The
// bytes are those the request covered, so short replies and an end of file count in full.
void InFlightWindow::answered(Clock::duration round_trip, std::uint64_t bytes) {
  shortest_ = std::min(shortest_, round_trip);
  round_shortest_ = std::min(round_shortest_, round_trip);
  round_bytes_ += bytes;
  if (round_bytes_ < bytes_) return;
  // The round's least queued answer against the shortest ever: 1 while the link alone holds
  // the answers, smaller as they wait behind the channel's window or the server.
  const double pace = round_shortest_.count() > 0
                          ? std::min(1.0, static_cast<double>(shortest_.count()) / static_cast<double>(round_shortest_.count()))
                          : 1.0;
  // A pace of 1 doubles the window, 0.5 keeps it and less shrinks it. With a shortest round trip
  // of 50 ms and a round's best of 100 ms the pace is 0.5, so 4 MiB stay 4 MiB.
  const auto target = static_cast<std::uint64_t>(2.0 * pace * static_cast<double>(bytes_));
  // One round at most doubles or halves the window. The lower bound cannot pass the upper one
  // because bytes_ already lies between floor_ and ceiling_.
  bytes_ = std::clamp(target, std::max(floor_, bytes_ / 2), std::min(ceiling_, 2 * bytes_));
  round_bytes_ = 0;
  round_shortest_ = Clock::duration::max();
}

// Sends CLOSE without waiting, so destruction does not block on the server. Failures of writes
// still unanswered are lost here; shutdown() is the way to learn of them.
RemoteFile::~RemoteFile() {
  if (closed_) return;
  (void)sftp_->client->send(kClose, handle_payload(handle_));
  --sftp_->client->open_handles;
}

// Forgets everything read beyond what the caller received and starts again at offset_. Requests
// already sent are still answered, but nobody looks at the result. The window's learned size is
// kept.
void RemoteFile::drop_reads() {
  ahead_.clear();
  leftover_.clear();
  at_end_ = false;
  next_read_ = offset_;
}

// Only local: no request is sent, and an offset past the end shows at the next read. Seeking to
// the current offset drops the read-ahead as well.
std::uint64_t RemoteFile::seek(std::uint64_t offset) {
  offset_ = offset;
  drop_reads();
  return offset_;
}

// Hands out at most one reply's data per call, so fewer bytes than asked do not mean the end; 0
// for a non-empty buffer does. The loop first empties leftover_, else waits for the oldest
// request, stores its data there and goes round again. offset_ counts only delivered bytes, while
// next_read_ runs ahead of it.
std::expected<std::size_t, SshError> RemoteFile::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  const std::uint64_t size = read_request_size(sftp_->limits);
  for (;;) {
    if (!leftover_.empty()) {
      const std::size_t n = std::min(buf.size(), leftover_.size());
      std::memcpy(buf.data(), leftover_.data(), n);
      leftover_.erase(0, n);
      offset_ += n;
      return n;
    }
    // The end is remembered until a seek or a write calls drop_reads, so repeated reads there cost
    // no request.
    if (at_end_) return 0;
    // leftover_ is empty at this point, so with nothing in flight offset_ is exactly the next byte
    // needed.
    if (ahead_.empty()) next_read_ = offset_;
    if (!read_window_) read_window_.emplace(size);
    // As many requests ahead of the reader as the window holds.
    while (ahead_.size() < read_window_->requests()) {
      Writer w;
      w.string(handle_);
      w.u64(next_read_);
      w.u32(static_cast<std::uint32_t>(size));
      ahead_.push_back({next_read_, size, sftp_->client->send(kRead, w.bytes())});
      next_read_ += size;
    }
    peak_ = std::max(peak_, ahead_.size());
    Ahead front = std::move(ahead_.front());
    ahead_.pop_front();
    auto reply = front.pending->wait();
    // After a failure nothing behind it may be delivered, or the caller would get data with a gap.
    // A later read asks again from offset_.
    if (!reply) {
      drop_reads();
      return std::unexpected(reply.error());
    }
    read_window_->answered(front.pending->round_trip(), front.length);
    if (reply->type == kStatus) {
      auto code = status_code(*reply);
      if (code && *code == kEof) {
        // Everything after it lies past the end too.
        ahead_.clear();
        at_end_ = true;
        return 0;
      }
      auto ok = expect_ok(reply);
      drop_reads();
      return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
    }
    if (reply->type != kData) {
      drop_reads();
      return std::unexpected(SshError::sftp("Unexpected packet"));
    }
    Reader r(reply->body);
    auto data = r.string();
    // More data than asked would overlap the range of the next request and be delivered twice.
    if (!data || data->size() > front.length) {
      drop_reads();
      return std::unexpected(SshError::sftp("Bad message"));
    }
    if (data->empty()) {
      // Empty DATA where EOF belongs: the end, or the reader would ask for ever.
      ahead_.clear();
      at_end_ = true;
      return 0;
    }
    if (data->size() < front.length) {
      // A short reply: the rest of that range is asked again, before the requests behind it.
      Writer w;
      w.string(handle_);
      w.u64(front.offset + data->size());
      w.u32(static_cast<std::uint32_t>(front.length - data->size()));
      // Keeps ahead_ in file order without gaps. If 32768 bytes were asked at 0 and 10000 came,
      // 22768 are asked at 10000, ahead of the request at 32768. next_read_ stays, since it
      // already counted the whole range.
      ahead_.push_front({front.offset + data->size(), front.length - data->size(), sftp_->client->send(kRead, w.bytes())});
    }
    leftover_.assign(*data);
  }
}

// Reads at a given place without touching offset_ or the read-ahead. Fewer bytes than the buffer
// holds mean that the file ended.
std::expected<std::size_t, SshError> RemoteFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) {
  const ReadRange range{offset, buf};
  auto n = read_ranges(std::span(&range, 1));
  if (!n) return std::unexpected(n.error());
  return n->front();
}

// Answers the filled length of each range, in the order given; an empty range gets 0 without a
// request. Any failure other than the end of file fails the whole call, though some buffers may be
// filled by then.
std::expected<std::vector<std::size_t>, SshError> RemoteFile::read_ranges(std::span<const ReadRange> ranges) {
  const std::uint64_t size = read_request_size(sftp_->limits);
  const auto ask = [&](std::uint64_t at, std::uint64_t want) {
    Writer w;
    w.string(handle_);
    w.u64(at);
    w.u32(static_cast<std::uint32_t>(want));
    return sftp_->client->send(kRead, w.bytes());
  };
  // Every READ of every range goes out at once: one round trip, whatever their lengths.
  struct Part {
    std::size_t range;
    std::uint64_t at, want;
    std::shared_ptr<Client::Pending> pending;
  };
  std::vector<Part> parts;
  for (std::size_t i = 0; i < ranges.size(); ++i)
    for (std::uint64_t at = 0; at < ranges[i].buf.size(); at += size) {
      // With a request size of 32768, a buffer of 70000 becomes parts of 32768, 32768 and 4464
      // bytes. The parts stand in order of range and offset, which the loop below relies on.
      const std::uint64_t want = std::min<std::uint64_t>(size, ranges[i].buf.size() - at);
      parts.push_back({i, at, want, ask(ranges[i].offset + at, want)});
    }
  std::vector<std::size_t> done(ranges.size(), 0);
  std::vector<bool> ended(ranges.size(), false);
  for (auto& part : parts) {
    // The parts of a range behind its end are not waited for.
    if (ended[part.range]) continue;
    const ReadRange& range = ranges[part.range];
    for (;;) {
      auto reply = part.pending->wait();
      if (!reply) return std::unexpected(reply.error());
      if (reply->type == kStatus) {
        auto code = status_code(*reply);
        if (code && *code == kEof) {
          ended[part.range] = true;
          break;
        }
        auto ok = expect_ok(reply);
        return std::unexpected(ok ? SshError::sftp("Unexpected packet") : ok.error());
      }
      if (reply->type != kData) return std::unexpected(SshError::sftp("Unexpected packet"));
      Reader r(reply->body);
      auto data = r.string();
      if (!data || data->size() > part.want) return std::unexpected(SshError::sftp("Bad message"));
      if (data->empty()) {
        ended[part.range] = true;
        break;
      }
      std::memcpy(range.buf.data() + part.at, data->data(), data->size());
      // Set rather than added: the parts before this one are full, so its end is the filled length
      // of the range.
      done[part.range] = static_cast<std::size_t>(part.at + data->size());
      if (data->size() == part.want) break;
      // A short reply: the rest of that part is asked again before the parts behind it count.
      part.at += data->size();
      // The part now describes only what is missing, so the next turn checks and places the new
      // reply by the same rules.
      part.want -= data->size();
      part.pending = ask(range.offset + part.at, part.want);
    }
  }
  return done;
}

// Needs a non-empty writes_ and an existing write_window_. It answers success even when the write
// failed: the first failure is kept in write_error_, which the callers check.
std::expected<void, SshError> RemoteFile::wait_oldest_write() {
  Written oldest = std::move(writes_.front());
  writes_.pop_front();
  auto reply = oldest.pending->wait();
  write_window_->answered(oldest.pending->round_trip(), oldest.length);
  if (auto ok = expect_ok(reply); !ok && !write_error_) write_error_ = ok.error();
  return {};
}

// Returns once all bytes are queued, not once the server has them. A failure may thus come from an
// earlier call, and it is repeated by every later one. The read-ahead goes first, as it may hold
// contents from before this write.
std::expected<void, SshError> RemoteFile::write_all(std::span<const std::uint8_t> bytes) {
  drop_reads();
  const std::uint64_t size = write_request_size(sftp_->limits, handle_.size());
  if (size == 0) return std::unexpected(SshError::sftp("configured SFTP packet limit is too small for a write"));
  if (!write_window_) write_window_.emplace(size);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (write_error_) return std::unexpected(*write_error_);
    while (writes_.size() >= write_window_->requests()) (void)wait_oldest_write();
    // Checked again because the waiting just done may have brought the first failure, and nothing
    // more should be sent after it.
    if (write_error_) return std::unexpected(*write_error_);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - done));
    Writer w;
    w.string(handle_);
    w.u64(offset_);
    w.string(std::string_view(reinterpret_cast<const char*>(bytes.data() + done), n));
    writes_.push_back({n, sftp_->client->send(kWrite, w.bytes())});
    peak_ = std::max(peak_, writes_.size());
    // Advances when the write is sent, so a write that fails later leaves offset_ past data the
    // server did not take.
    offset_ += n;
    done += n;
  }
  // Answers that came already count now; the others at a later write or the shutdown.
  while (!writes_.empty() && writes_.front().pending->ready()) (void)wait_oldest_write();
  if (write_error_) return std::unexpected(*write_error_);
  return {};
}

std::expected<Attrs, SshError> RemoteFile::metadata() {
  return take_attrs(sftp_->client->call(kFstat, handle_payload(handle_)));
}

// Collects the answer of every write before sending CLOSE, and reports the first write failure in
// preference to that of CLOSE. To be called once, as each call closes the handle and lowers the
// count.
std::expected<void, SshError> RemoteFile::shutdown() {
  while (!writes_.empty()) (void)wait_oldest_write();
  // Set before CLOSE goes out, so the destructor does not close and count the handle a second
  // time, even when this CLOSE fails.
  closed_ = true;
  --sftp_->client->open_handles;
  auto closed = expect_ok(sftp_->client->call(kClose, handle_payload(handle_)));
  if (write_error_) return std::unexpected(*write_error_);
  return closed;
}

std::expected<std::unique_ptr<RemoteFile>, SshError> sftp_open_file_with_attrs(const std::shared_ptr<Sftp>& sftp,
                                                                               std::string_view path, std::uint32_t flags,
                                                                               const Attrs& attrs) {
  if (handle_limit_reached(*sftp)) return std::unexpected(handle_limit());
  Writer w;
  w.string(path);
  w.u32(flags);
  w.attrs(attrs);
  // Counted before the request goes out, so that other threads see the handle while OPEN is under
  // way; a failure takes it back.
  ++sftp->client->open_handles;
  auto handle = take_handle(sftp->client->call(kOpen, w.bytes()));
  if (!handle) {
    --sftp->client->open_handles;
    return std::unexpected(handle.error());
  }
  // From here the file owns the handle, and its shutdown or destructor lowers the count.
  return std::make_unique<RemoteFile>(sftp, std::move(*handle));
}

std::expected<std::unique_ptr<RemoteFile>, SshError> sftp_open_file(const std::shared_ptr<Sftp>& sftp, std::string_view path,
                                                                    std::uint32_t flags) {
  return sftp_open_file_with_attrs(sftp, path, flags, Attrs{});
}

std::expected<Attrs, SshError> sftp_stat(const Sftp& sftp, std::string_view path) {
  return take_attrs(sftp.client->call(kStat, path_payload(path)));
}

std::expected<std::pair<Attrs, std::unique_ptr<RemoteFile>>, SshError> sftp_stat_and_open(
    const std::shared_ptr<Sftp>& sftp, std::string_view path, std::uint32_t flags) {
  // At the limit the path is still looked at, so that a missing file is reported as such rather
  // than as a reached limit.
  if (handle_limit_reached(*sftp)) {
    auto attrs = sftp_stat(*sftp, path);
    if (!attrs) return std::unexpected(attrs.error());
    return std::unexpected(handle_limit());
  }
  return take_stat_and_open(sftp, send_stat_and_open(*sftp->client, path, flags));
}

// Sends STAT and OPEN back to back, so both cost one round trip. It neither checks the limit nor
// counts the handle: the first is the caller's part, the second that of take_stat_and_open, which
// has to follow so that an opened handle gets closed.
StatAndOpen send_stat_and_open(Client& client, std::string_view path, std::uint32_t flags) {
  StatAndOpen sent;
  sent.stat = client.send(kStat, path_payload(path));
  Writer w;
  w.string(path);
  w.u32(flags);
  w.attrs(Attrs{});
  sent.open = client.send(kOpen, w.bytes());
  return sent;
}

std::expected<std::pair<Attrs, std::unique_ptr<RemoteFile>>, SshError> take_stat_and_open(
    const std::shared_ptr<Sftp>& sftp, StatAndOpen sent) {
  ++sftp->client->open_handles;
  auto attrs = take_attrs(sent.stat->wait());
  // Both answers are awaited before either is judged. If STAT failed but OPEN succeeded, the
  // handle is in `file` by then, whose destructor closes it on the way out.
  auto handle = take_handle(sent.open->wait());
  std::unique_ptr<RemoteFile> file;
  if (handle)
    file = std::make_unique<RemoteFile>(sftp, std::move(*handle));
  else
    --sftp->client->open_handles;
  if (!attrs) return std::unexpected(attrs.error());
  if (!file) return std::unexpected(handle.error());
  return std::pair{std::move(*attrs), std::move(file)};
}

std::expected<Attrs, SshError> sftp_lstat(const Sftp& sftp, std::string_view path) {
  return take_attrs(sftp.client->call(kLstat, path_payload(path)));
}

// Goes by the text status_error builds, the status name followed by a colon; changing that format
// would break this test. The colon keeps a longer name with the same beginning from matching.
bool is_no_such_file(const SshError& e) {
  static const std::string prefix = std::string(status_name(kNoSuchFile)) + ":";
  return e.kind == SshError::Kind::Sftp && e.text.starts_with(prefix);
}

// Separates three outcomes: attributes, an empty optional for a path that does not exist, and an
// error for everything else, such as a refused permission. `follow` chooses between the target of
// a symbolic link and the link itself.
std::expected<std::optional<Attrs>, SshError> sftp_stat_if_any(const Sftp& sftp, std::string_view path, bool follow) {
  auto attrs = follow ? sftp_stat(sftp, path) : sftp_lstat(sftp, path);
  if (attrs) return std::optional<Attrs>(*attrs);
  if (is_no_such_file(attrs.error())) return std::optional<Attrs>();
  return std::unexpected(attrs.error());
}

std::expected<void, SshError> sftp_set_metadata(const Sftp& sftp, std::string_view path, const Attrs& attrs) {
  Writer w;
  w.string(path);
  w.attrs(attrs);
  return expect_ok(sftp.client->call(kSetstat, w.bytes()));
}

std::expected<void, SshError> sftp_remove_file(const Sftp& sftp, std::string_view path) {
  return expect_ok(sftp.client->call(kRemove, path_payload(path)));
}

std::expected<void, SshError> sftp_remove_dir(const Sftp& sftp, std::string_view path) {
  return expect_ok(sftp.client->call(kRmdir, path_payload(path)));
}

std::expected<void, SshError> sftp_make_dir(const Sftp& sftp, std::string_view path) {
  Writer w;
  w.string(path);
  w.attrs(Attrs{});
  return expect_ok(sftp.client->call(kMkdir, w.bytes()));
}

// The protocol's own RENAME, which by the version 3 draft fails when `to` already exists.
std::expected<void, SshError> sftp_plain_rename(const Sftp& sftp, std::string_view from, std::string_view to) {
  Writer w;
  w.string(from);
  w.string(to);
  return expect_ok(sftp.client->call(kRename, w.bytes()));
}

std::expected<std::string, SshError> sftp_read_link(const Sftp& sftp, std::string_view path) {
  return take_first_name(sftp.client->call(kReadlink, path_payload(path)));
}

// Lists a folder batch by batch until EOF, the one regular way out of the loop. A failure in any
// batch discards the entries gathered before it. Entries are passed on as the server names them,
// without filtering or sorting.
std::expected<std::vector<std::pair<std::string, Attrs>>, SshError> sftp_read_dir(const Sftp& sftp, std::string_view path) {
  if (handle_limit_reached(sftp)) return std::unexpected(handle_limit());
  ++sftp.client->open_handles;
  auto handle = take_handle(sftp.client->call(kOpendir, path_payload(path)));
  if (!handle) {
    --sftp.client->open_handles;
    return std::unexpected(handle.error());
  }
  std::vector<std::pair<std::string, Attrs>> entries;
  std::optional<SshError> failure;
  for (;;) {
    auto reply = sftp.client->call(kReaddir, handle_payload(*handle));
    if (!reply) {
      failure = reply.error();
      break;
    }
    if (reply->type == kStatus) {
      auto code = status_code(*reply);
      if (code && *code == kEof) break;
      auto ok = expect_ok(reply);
      failure = ok ? SshError::sftp("Unexpected packet") : ok.error();
      break;
    }
    if (reply->type != kName) {
      failure = SshError::sftp("Unexpected packet");
      break;
    }
    Reader r(reply->body);
    auto count = r.u32();
    if (!count) {
      failure = SshError::sftp("Bad message");
      break;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto name = r.string();
      // Not used, but it lies between the name and the attributes and must be read to reach them.
      auto longname = r.string();
      auto attrs = longname ? r.attrs() : std::nullopt;
      // A count larger than the entries really present ends here, at the first one that is
      // missing.
      if (!name || !attrs) {
        failure = SshError::sftp("Bad message");
        break;
      }
      entries.emplace_back(std::string(*name), *attrs);
    }
    // The break above leaves only the loop over entries; this one leaves the loop over batches.
    if (failure) break;
  }
  --sftp.client->open_handles;
  // Reached after failures too, so the server's handle is released either way. Its answer is
  // ignored, as it changes nothing about the entries already received.
  auto closed = sftp.client->call(kClose, handle_payload(*handle));
  (void)closed;
  if (failure) return std::unexpected(*failure);
  return entries;
}

}  // namespace core::ssh::sftp
