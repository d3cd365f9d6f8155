/*
 * Builds the fixtures the tests run on: temporary folders, an in-memory source with adjustable
 * faults, and documents indexed in full before use. A source passes through index_of, and the
 * finished index goes either into a lookup for an edit state or into a session. Most setup
 * failures throw, so a test stops there instead of checking a half-built document. The naive line
 * functions give independent answers to compare with the index.
 */
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace large::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-large-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the folder, so it needs a writable
  // string.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives "", so a missing file and an empty one look alike.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The span borrows the characters. A temporary string passed in lasts only until the end of the
// calling statement.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

IoResult<uint64_t> MemorySource::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  ++reads;
  if (offset >= len_ || buf.empty()) return 0;
  uint64_t n = std::min<uint64_t>(buf.size(), len_ - offset);
  // The fault is tested on the full request, before the cut shortens it. With fail_at(6), bytes
  // 2..6 can be read but 2..7 fails, since 7 > 6.
  if (offset + n > fail_) return os_fail(EIO);
  // This test also keeps cut_ - offset below from wrapping around. With cut_at(6), a 7-byte read
  // at 2 gives 4 bytes.
  if (offset >= cut_) return 0;
  n = std::min(n, cut_ - offset);
  std::memcpy(buf.data(), bytes_.data() + offset, n);
  return n;
}

LineIndex index_of(const ByteSource& source, const IndexConfig& config) {
  LineIndex index(config, source.len());
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(config.scan_block_bytes, 1 << 20)));
  uint64_t pos = 0;
  while (pos < source.len()) {
    auto n = source.read_at(pos, buf);
    // A read of nothing before the end would repeat forever, as pos would not move.
    if (!n || *n == 0) throw std::runtime_error("index_of: read failed");
    index.scan_block_lines(std::span<const uint8_t>(buf).first(*n));
    pos += *n;
  }
  index.finish();
  return index;
}

IndexedOriginal indexed(std::shared_ptr<ByteSource> source, const IndexConfig& config) {
  auto index = std::make_shared<SharedLineIndex>(index_of(*source, config));
  auto lookup = std::make_shared<LineLookup>(index, source);
  // The source is moved last, after the index and the lookup have used it. The lookup shares the
  // returned index, so changes to that index reach it.
  return {std::move(source), std::move(index), std::move(lookup)};
}

IndexedOriginal indexed_memory(std::string bytes, const IndexConfig& config) {
  return indexed(std::make_shared<MemorySource>(std::move(bytes)), config);
}

std::shared_ptr<LargeSession> session_over(std::shared_ptr<ByteSource> source, const SessionOptions& options) {
  SessionInit init;
  init.index = index_of(*source, options.config);
  init.index_config = options.config;
  init.encoding = options.encoding;
  init.path = options.path;
  init.session_root = options.session_root;
  uint8_t bom[3] = {};
  auto n = read_full(*source, 0, bom);
  // Sources under three bytes, failed reads and other encodings keep the default first text
  // offset.
  if (options.encoding == DocumentEncoding::Utf8 && n && *n == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)
    init.first_text_offset = 3;
  init.original = std::move(source);
  return std::make_shared<LargeSession>(std::move(init));
}

std::shared_ptr<LargeSession> session_over_text(std::string text, const SessionOptions& options) {
  return session_over(std::make_shared<MemorySource>(std::move(text)), options);
}

std::string read_all(const ByteSource& source) {
  std::string out(source.len(), '\0');
  auto n = read_full(source, 0, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  if (!n) throw std::runtime_error("read_all: " + n.error().display());
  out.resize(*n);
  return out;
}

std::string repeat_lines(size_t count, std::string_view line) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s.append(line);
  return s;
}

ScanTask scan_task(std::string path, std::shared_ptr<const ByteSource> source, uint64_t size, const IndexConfig& config,
                   std::shared_ptr<std::atomic<bool>> stop) {
  // The index takes its size from the argument, not from source->len(), so the caller must keep
  // the two in step.
  return ScanTask{std::move(path), std::nullopt, std::move(source), std::make_shared<SharedLineIndex>(LineIndex(config, size)),
                  std::move(stop), std::make_shared<ErrorSlot>(), config, std::nullopt};
}

uint64_t naive_line_of(std::string_view text, uint64_t offset) {
  return static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::optional<uint64_t> naive_line_start(std::string_view text, uint64_t line) {
  if (line == 0) return 0;
  uint64_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && ++seen == line) return i + 1;
  return std::nullopt;
}

}  // namespace large::testing

namespace large::testing {

EditState new_journaled_state(const IndexedOriginal& o, const std::string& folder, const std::string& document_path,
                              uint64_t budget, FileOps& ops) {
  auto stamp = o.source->stamp();
  if (!stamp) throw std::runtime_error("stamp: " + stamp.error().display());
  auto files = create_journal_files(folder, journal_header_for(*stamp, document_path), ops);
  if (!files) throw std::runtime_error("create_journal_files: " + files.error().display());
  AddedStore store;
  store.fd = std::move(files->added);
  store.budget = kInitialAddedBudget;
  // The store keeps a pointer, so ops must outlive the edit state.
  store.ops = &ops;
  auto added = std::make_shared<SharedAddedStore>(std::move(store));
  set_added_cache_budget(*added, budget);
  auto state = attach_journal_state(o.source, o.lookup, added);
  if (!state) throw std::runtime_error("attach: " + state.error().display());
  // The journal is handed over once attaching has succeeded; edits made through the state are
  // written to it.
  state->journal = std::move(files->journal);
  return std::move(*state);
}

}  // namespace large::testing
