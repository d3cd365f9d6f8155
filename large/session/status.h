// Small operations on a large-file session that several commands share: the document
// encoding (reading, switching, decoding bytes in it), the raw bytes of a range, the index
// status the commands report, and removing the session's journal files on close. Switching
// the encoding changes only how bytes are read; it never rewrites the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "large/edit/document.h"
#include "large/encoding/encoding.h"
#include "large/io.h"
#include "large/session/session.h"

namespace large {

// Sets the encoding, then empties the line-column cache (its samples depend on it).
void set_document_encoding(LargeSession& session, DocumentEncoding encoding);
DocumentEncoding document_encoding(const LargeSession& session);

// `bytes` as UTF-8 text read in the document's encoding (invalid UTF-8 as U+FFFD).
std::string decode_in_document_encoding(const LargeSession& session, std::span<const uint8_t> bytes);

// The document's bytes of [start, end), cut at its end; empty when start is at or past it.
// A document that turns out shorter than it says is an error, never a short answer.
IoResult<std::vector<uint8_t>> read_range_bytes(const LargeSession& session, uint64_t start, uint64_t end);

struct IndexStatus {
  uint64_t total_bytes = 0;
  uint64_t scanned_bytes = 0;
  uint64_t known_lines = 0;
  std::optional<uint64_t> line_count;  // once the whole document is known
  uint64_t longest_line = 0;
  uint64_t index_memory = 0;
  bool complete = false;
  std::optional<std::string> error;
  bool operator==(const IndexStatus&) const = default;
};

// From the line index while the document is unedited, from the piece tree once edited.
IndexStatus index_status(const LargeSession& session);
// The same from a snapshot the caller already holds (an unedited one holds the index).
IndexStatus index_status_of(const LargeSession& session, const DocumentSnapshot& snapshot);

// Removes "journal.kiv", "added.bin" and the session folder of an edited document (under
// the edit lock, so no edit writes meanwhile); nothing for a never-edited one.
IoResult<void> close_session_files(LargeSession& session);

}  // namespace large
