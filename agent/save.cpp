/*
 * Rewrites a file by streaming its new content into a temporary sibling and then installing that
 * over the target. Bytes flow from the piece source through the optional replacement to
 * write_out(), which writes them and feeds the same bytes to the line index, so the index
 * describes the new file and not the old one. The target is compared with the editor's stamp at
 * the start and with its own fingerprint twice later. Until the install step the target's content
 * is only read, so a failure before it leaves that content as it was.
 */
#include "agent/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "agent/sources.h"
#include "base/durable_write.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "large/index/index.h"
#include "large/search/replace.h"
#include "large/session/save.h"

namespace agent {

namespace fs = std::filesystem;
using large::wire::Failure;

namespace {

std::unexpected<Failure> failed(const base::SaveError& e) {
  return std::unexpected(Failure{std::string(e.code()), e.message()});
}

std::unexpected<Failure> io_failed(const large::IoError& e) { return failed(base::save_error_of(e)); }

fs::path save_target(const std::string& resolved) {
  std::error_code ec;
  // Links are resolved so that the file behind a link is replaced and not the link itself, and the
  // temporary file lands in that file's folder. When this fails, the path is kept as given and
  // file_stamp() reports the error.
  fs::path canonical = fs::canonical(resolved, ec);
  return ec ? fs::path(resolved) : canonical;
}

}  // namespace

Outcome save(const large::wire::Save& r, const Context& c) {
  std::optional<large::ReplaceState> replace;
  if (r.replace) {
    auto query = large::compile_search_query(r.replace->query, large::kRegexOverlap, kReplaceRegexSizeLimit);
    if (!query) return std::unexpected(Failure{std::string(query.error().code()), query.error().display()});
    replace = large::new_replace_state(*query, base::as_bytes(r.replace->replacement), r.replace->query.regex,
                                       query->overlap);
  }

  const fs::path target = save_target(resolve_request_path(r.path, c.root));
  auto before = file_stamp(target);
  if (!before) return std::unexpected(classify_io_error(before.error()));
  if (!large::same_file_state(before->stamp, r.expected)) return failed(base::SaveError::original_changed());

  auto original = LimitedFileSource::open_whole(target.string());
  if (!original) return std::unexpected(classify_io_error(original.error()));
  auto content = PieceListSource::build(std::move(*original), r.pieces);
  if (!content) return std::unexpected(classify_io_error(content.error()));
  const uint64_t size = (*content)->len();

  large::LineIndex index(r.config, size);
  auto last_progress = std::chrono::steady_clock::now();

  base::remove_stale_artefacts(target);
  // Reading by pieces starts from a file opened after the stamp was taken; this catches a change
  // made between the two.
  if (auto same = base::check_unchanged_on_disk(target, before->fingerprint); !same) return failed(same.error());
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (auto free = large::available_disk_space(folder)) {
    const uint64_t needed = large::save_space_needed(size, 0);
    if (*free < needed) return failed(base::SaveError::no_space(needed, *free));
  }

  auto tmp_path = base::sibling_artefact_path(target, base::kArtefactTmp);
  if (!tmp_path) return failed(tmp_path.error());
  // O_EXCL refuses a path that already exists, and the guard is made only after the open succeeds,
  // so it is never given a file that this call did not create.
  large::UniqueFd tmp(::open(tmp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!tmp) return io_failed(large::IoError::last_os_error());
  base::TempFileGuard guard(*tmp_path);

  // An empty document still gets a one-byte buffer, though the loop never runs. 20,000,000 bytes
  // take a buffer of 8,388,608 and, when each read is filled, three reads, the last of 3,222,784.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kSaveBufferMax)));
  std::vector<uint8_t> replaced;
  uint64_t written = 0;
  auto write_out = [&](std::span<const uint8_t> data) -> large::IoResult<void> {
    if (data.empty()) return {};
    if (auto w = base::write_all(tmp.get(), data); !w) return w;
    index.scan_block_lines(data);
    written += data.size();
    return {};
  };
  for (uint64_t position = 0; position < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - position));
    auto n = (*content)->read_at(position, std::span(buf).first(want));
    if (!n) return std::unexpected(Failure{"io", n.error().display()});
    if (*n == 0) return failed(base::SaveError::original_changed());
    const auto chunk = std::span<const uint8_t>(buf).first(static_cast<size_t>(*n));
    position += *n;
    if (replace) {
      replaced.clear();
      // position has already moved past this chunk, so the flag is true for the last one only. The
      // output may be empty, which write_out() accepts.
      large::replace_matches_in_chunk(*replace, chunk, position == size, replaced);
      if (replace->error) return std::unexpected(Failure{"io", *replace->error});
      if (auto w = write_out(replaced); !w) return io_failed(w.error());
    } else if (auto w = write_out(chunk); !w) {
      return io_failed(w.error());
    }
    if (position == size || std::chrono::steady_clock::now() - last_progress >= kProgressInterval) {
      c.send(large::wire::Progress{position, size});
      last_progress = std::chrono::steady_clock::now();
    }
  }
  // Flushing and closing come before the install, so a late write error is reported while the
  // original is still in place.
  if (auto s = base::fsync_fd(tmp.get()); !s) return io_failed(s.error());
  if (auto closed = base::close_fd(tmp); !closed) return io_failed(closed.error());

  if (auto same = base::check_unchanged_on_disk(target, before->fingerprint); !same) return failed(same.error());
  if (auto installed = base::install_temp_over_original(target, *tmp_path); !installed) return failed(installed.error());
  guard.release();
  if (auto fp = base::file_fingerprint(target); !fp) return io_failed(fp.error());

  // The index was set up with the length before replacing. Three 4-byte matches replaced by 6
  // bytes turn 100 into 106, so the total must be corrected before finish().
  index.total = written;
  index.finish();
  c.send(index_part_since(index, 1, 0));

  auto after = file_stamp(target);
  if (!after) return std::unexpected(classify_io_error(after.error()));
  c.send(large::wire::SaveResult{after->stamp, replace ? replace->count : 0});
  return {};
}

}  // namespace agent
