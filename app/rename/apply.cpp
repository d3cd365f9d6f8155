/*
 * Writes planned rename edits into files, one file at a time, on the local disk or over SFTP.
 * apply_rename_edits picks the side by splitting the address, and both helpers follow the same
 * path: bounded read, refusal of unsuitable content, edits on the decoded text, encoding back,
 * write. A helper answers nothing on success and a reason text otherwise, so a refused file ends
 * up in the summary's skipped list while the remaining files still go through.
 */
#include <variant>

#include "app/rename/commands.h"
#include "app/rename/engine.h"
#include "app/ssh/ssh.h"
#include "base/durable_write.h"
#include "core/rename/mod.h"
#include "core/ssh/sftp/primitives.h"
#include "core/ssh/ssh_error.h"
#include "core/text/text_file.h"

namespace app::rename {

namespace {

// 32 MiB (32 * 1024 * 1024); both sides read with this bound and refuse longer lines than the next
// constant allows.
constexpr uint64_t kApplyMaxBytes = 33'554'432;
constexpr uint64_t kApplyMaxLine = 50'000;

// JSON quoting escapes quotes and control characters. The replace handler matters: with the
// default one, dump throws on invalid UTF-8.
std::string quoted_debug(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// CommandError { zova: "…", message: "…", detail: None }
std::string command_error_debug(const CommandError& e) {
  return "CommandError { zova: " + quoted_debug(e.zova) + ", message: " + quoted_debug(e.message) +
         ", detail: " + (e.detail ? "Some(" + quoted_debug(*e.detail) + ")" : std::string("None")) + " }";
}

std::string lossy_reason(const std::string& encoding) {
  return "not all of its bytes are valid " + encoding + "; it was left unchanged";
}

// The new bytes of a decoded text, or the reason the file stays as it is.
std::expected<std::vector<uint8_t>, std::string> plan_bytes(const core::text::DetectedText& detected,
                                                          const std::vector<core::rename::Edit>& edits) {
  // Writing a lossily decoded text back would turn bytes no edit touched into U+FFFD.
  if (detected.lossy) return std::unexpected(lossy_reason(detected.encoding));
  auto next = core::rename::rename_plan_edits(detected.text, edits);
  if (!next) return std::unexpected(next.error());
  auto bytes = core::text::encode_text_for_save(*next, detected.encoding, detected.bom, core::text::LineEnding::Lf);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

// Repeats the steps of plan_bytes instead of calling it, because the decoded old text is needed
// between planning the edits and encoding the result.
std::optional<std::string> apply_local(const history::History& history, const FileEdits& f,
                                       std::optional<uint32_t> days) {
  auto read = core::text::read_text_file(f.path, kApplyMaxBytes, kApplyMaxLine);
  if (!read) return read.error().message;
  auto* t = std::get_if<core::text::TextRead>(&*read);
  if (!t) return std::string("large or binary");
  if (t->detected.lossy) return lossy_reason(t->detected.encoding);
  auto next = core::rename::rename_plan_edits(t->detected.text, f.edits);
  if (!next) return next.error();
  // Stores the text from before the rename, and only once the edits are known to fit it. The
  // result is discarded, so a failed snapshot does not hold back the write; without a day count
  // none is taken.
  if (days) (void)history::record_history_snapshot(history, f.path, t->detected.text, "save", *days);
  auto bytes = core::text::encode_text_for_save(*next, t->detected.encoding, t->detected.bom, core::text::LineEnding::Lf);
  if (!bytes) return bytes.error().message();
  // Passes on the fingerprint obtained with the read, tying the write to the state the edits were
  // planned against.
  auto written = base::durable_write(f.path, *bytes, t->fingerprint, base::DurableWriteMode::Auto);
  if (!written) return written.error().message();
  return std::nullopt;
}

std::optional<std::string> apply_remote(ssh::Ssh& ssh, const ServerPath& where, const FileEdits& f) {
  auto session = ssh::lookup_ssh_session(ssh, where.connection);
  if (!session) return command_error_debug(session.error());
  auto read = core::ssh::sftp::read_remote_file_bounded((*session)->sftp, where.path, kApplyMaxBytes);
  if (!read) return core::ssh::fmt_ssh_error(read.error());
  if (!read->regular) return core::ssh::fmt_ssh_error(core::ssh::SshError::sftp("not a regular file"));
  if (read->larger) return std::string("large or binary");
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(read->bytes.data()), read->bytes.size());
  // The byte bound alone does not settle it: content within the limit is still refused when it
  // looks binary or has a line over 50,000.
  if (core::text::looks_binary(bytes) || core::text::longest_line(bytes) > kApplyMaxLine)
    return std::string("large or binary");
  auto planned = plan_bytes(core::text::detect_text_encoding(bytes), f.edits);
  if (!planned) return planned.error();
  auto written = core::ssh::sftp::write_remote_file_atomic((*session)->sftp, where.path, *planned);
  if (!written) return core::ssh::fmt_ssh_error(written.error());
  return std::nullopt;
}

}  // namespace

ApplySummary apply_rename_edits(ssh::Ssh& ssh, const history::History& history, const std::vector<FileEdits>& files,
                                std::optional<uint32_t> history_days) {
  ApplySummary out;
  for (const auto& f : files) {
    std::optional<std::string> skipped;
    // The handler sits inside the loop, so an exception costs only the file that raised it.
    try {
      if (auto where = split_server_path(f.path)) skipped = apply_remote(ssh, *where, f);
      else skipped = apply_local(history, f, history_days);
    } catch (const std::exception& e) {
      skipped = std::string(e.what());
    }
    if (skipped) {
      out.skipped.push_back({f.path, std::move(*skipped)});
    } else {
      ++out.files;
      // Counts the edits requested for a file that was written; a skipped file adds to neither
      // total.
      out.edits += f.edits.size();
    }
  }
  return out;
}

}  // namespace app::rename
