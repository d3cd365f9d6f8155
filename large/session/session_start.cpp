#include "large/session/session_start.h"

#include <pthread.h>

#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "large/index/index_cache.h"
#include "large/index/index_scan.h"

namespace large {
namespace {

// The sample is not UTF-8: a real fault, or a cut-off character at the end of the file.
bool not_utf8(std::span<const uint8_t> sample, bool reaches_end) {
  const base::Utf8Check c = base::check_utf8(sample);
  if (c.valid()) return false;
  return !c.cut_off || reaches_end;
}

void* run_scan_thread(void* arg) {
  // Named from inside: a detached thread's handle is gone once it ends.
  ::pthread_setname_np(::pthread_self(), "kiv-code-index");
  std::unique_ptr<ScanTask> task(static_cast<ScanTask*>(arg));
  run_index_scan(*task);
  return nullptr;
}

// Starts the detached scan thread; answers the system's error number on failure.
int spawn_scan(std::unique_ptr<ScanTask> task) {
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) return e;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = ::pthread_create(&thread, &attr, run_scan_thread, task.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) return e;
  task.release();  // the thread owns it now
  return 0;
}

}  // namespace

IndexFingerprint index_fingerprint_of(const base::Fingerprint& fp) {
  IndexFingerprint out;
  if (fp.file_id) out.identity = FileIdentity{fp.file_id->inode, fp.file_id->device};
  if (fp.modified) out.modified = FileTime{fp.modified->seconds, fp.modified->nanoseconds};
  out.size = fp.size;
  out.samples = fp.samples;
  return out;
}

DetectedEncoding detect_large_file_encoding(const ByteSource& source) { return detect_large_file_encoding(source, {}); }

DetectedEncoding detect_large_file_encoding(const ByteSource& source, const HeadPieces& head_pieces) {
  const DetectedEncoding utf8{0, DocumentEncoding::Utf8};
  uint8_t head[3];
  auto first = source.read_at(0, head);
  if (!first) return utf8;
  if (*first == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return {3, DocumentEncoding::Utf8};

  const uint64_t len = source.len();
  // The head in pieces through one buffer of a sample's size, the samples after it: fresh
  // memory costs a page fault per page, more than reading and checking what fills it.
  constexpr size_t kCarry = 3;  // the start of a character cut off by a piece's end
  std::vector<uint8_t> buf(kCarry + kDetectSampleBytes);
  bool foreign = false;
  size_t carried = 0;
  for (uint64_t pos = 0; pos < kDetectHeadBytes && !foreign;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(kDetectSampleBytes, kDetectHeadBytes - pos));
    auto n = read_full(source, pos, std::span(buf).subspan(carried, want));
    if (!n) return utf8;
    const auto got = static_cast<size_t>(*n);
    if (head_pieces) head_pieces(std::span<const uint8_t>(buf).subspan(carried, got));
    pos += got;
    const bool head_ends = got < want || pos >= kDetectHeadBytes;
    const base::Utf8Check c = base::check_utf8(std::span(buf).first(carried + got));
    if (c.valid()) {
      carried = 0;
    } else if (c.cut_off && !head_ends) {
      carried = carried + got - c.valid_up_to;
      std::memmove(buf.data(), buf.data() + c.valid_up_to, carried);
    } else {
      foreign = !c.cut_off || pos >= len;
    }
    if (head_ends) break;
  }
  const std::vector<ByteRange> reads = detection_reads(len);
  for (size_t k = 1; k < reads.size() && !foreign; ++k) {
    const uint64_t offset = reads[k].offset;
    auto got = source.read_at(offset, std::span(buf).first(kDetectSampleBytes));
    if (!got) return utf8;
    std::span<const uint8_t> sample(buf.data(), static_cast<size_t>(*got));
    // Up to three continuation bytes of a character that began before the sample.
    size_t skip = 0;
    while (skip < 3 && skip < sample.size() && sample[skip] >= 0x80 && sample[skip] <= 0xBF) ++skip;
    foreign = not_utf8(sample.subspan(skip), offset + *got >= len);
  }
  return {0, foreign ? DocumentEncoding::Windows1252 : DocumentEncoding::Utf8};
}

std::vector<ByteRange> detection_reads(uint64_t len) {
  std::vector<ByteRange> out;
  if (len == 0) return out;
  out.push_back({0, std::min(len, kDetectHeadBytes)});
  if (len <= kDetectHeadBytes) return out;
  const uint64_t step = len / 17;
  for (int k = 1; k <= kDetectSamples; ++k) {
    const uint64_t offset = static_cast<uint64_t>(k) * step;
    out.push_back({offset, std::min(kDetectSampleBytes, len - offset)});
  }
  return out;
}

LineIndex new_line_index(const IndexConfig& config, uint64_t total) { return LineIndex(config, total); }

std::shared_ptr<LargeSession> start_large_session(std::shared_ptr<ByteSource> source, const IndexConfig& config,
                                                  SessionStart start, std::optional<LineIndex> finished) {
  const bool scan = !finished.has_value();
  if (scan) finished = new_line_index(config, source->len());
  // The head the detection reads is indexed as it goes, so that the first screen of a file
  // never waits for the scan thread to be scheduled; the scan goes on after it. A head
  // after a byte-order mark is left to the scan.
  HeadPieces index_head;
  if (scan && !source->remote_agent())
    index_head = [&finished](std::span<const uint8_t> piece) { finished->scan_block_lines(piece); };
  const DetectedEncoding detected = detect_large_file_encoding(*source, index_head);
  if (scan && finished->scanned >= finished->total) finished->finish();

  SessionInit init;
  init.original = source;
  init.path = start.path;
  init.session_root = std::move(start.session_root);
  init.index_config = config;
  init.first_text_offset = detected.bom_length;
  init.encoding = detected.encoding;
  init.added_budget = start.added_budget;
  init.index = std::move(finished);
  init.fingerprint = start.fingerprint;
  init.requested_encoding = std::move(start.requested_encoding);
  auto session = std::make_shared<LargeSession>(std::move(init));
  if (!scan || session->index->read()->complete) return session;

  auto task = std::make_unique<ScanTask>();
  task->path = start.path.value_or(std::string());
  if (start.fingerprint && start.path) task->fingerprint = index_fingerprint_of(*start.fingerprint);
  task->source = source;
  task->index = session->index;
  task->stop = session->index_stop;
  task->error = session->error;
  task->config = config;
  task->cache_dir = std::move(start.index_cache_dir);
  if (int e = spawn_scan(std::move(task)); e != 0)
    session->error->set("could not start indexing: " + IoError::from_errno(e).display());
  return session;
}

}  // namespace large
