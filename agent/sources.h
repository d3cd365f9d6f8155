// The byte sources the agent reads a request's document through: the original file cut to
// the size the editor knows, and a document made of pieces over it. Knows nothing of the
// protocol's framing or of replies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "large/remote/agent_protocol.h"
#include "large/storage/storage.h"

namespace agent {

// Why a request's original cannot be read as the editor knows it.
inline constexpr std::string_view kGotShorter = "the file got shorter since it was opened";

// The original file opened read-only, presenting exactly `known_size` bytes: a read at or
// past it places nothing, and one that finds the file ended early places what there is.
class LimitedFileSource final : public large::ByteSource {
 public:
  // Fails with the file's own error, or kind UnexpectedEof and kGotShorter when it is now
  // shorter than `known_size`.
  static large::IoResult<std::shared_ptr<LimitedFileSource>> open(const std::string& path, uint64_t known_size);
  // The whole file as it is now.
  static large::IoResult<std::shared_ptr<LimitedFileSource>> open_whole(const std::string& path);

  [[nodiscard]] uint64_t len() const override { return len_; }
  [[nodiscard]] large::IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  [[nodiscard]] large::IoResult<large::SourceStamp> stamp() const override { return large::stamp_of_fd(fd_.get()); }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] large::IoResult<void> move_reads(const std::string&) override { return large::cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<large::RemoteAgent> remote_agent() const override { return nullptr; }

 private:
  LimitedFileSource(large::UniqueFd fd, uint64_t len) : fd_(std::move(fd)), len_(len) {}
  large::UniqueFd fd_;
  uint64_t len_;
};

// The document the pieces describe, in list order, over `original`. A read finds its first
// piece by binary search and goes on across pieces until the buffer is full or they end; an
// original range that reads nothing fails with kind UnexpectedEof and "the file got shorter".
class PieceListSource final : public large::ByteSource {
 public:
  // Fails with kind InvalidData and "a part points past the end of the file" when an
  // original range does not fit the original.
  static large::IoResult<std::shared_ptr<PieceListSource>> build(std::shared_ptr<const large::ByteSource> original,
                                                                 std::vector<large::EditedPiece> pieces);

  [[nodiscard]] uint64_t len() const override { return len_; }
  [[nodiscard]] large::IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override;
  [[nodiscard]] large::IoResult<large::SourceStamp> stamp() const override { return original_->stamp(); }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] large::IoResult<void> move_reads(const std::string&) override { return large::cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<large::RemoteAgent> remote_agent() const override { return nullptr; }

 private:
  PieceListSource(std::shared_ptr<const large::ByteSource> original, std::vector<large::EditedPiece> pieces,
                  std::vector<uint64_t> starts, uint64_t len)
      : original_(std::move(original)), pieces_(std::move(pieces)), starts_(std::move(starts)), len_(len) {}
  std::shared_ptr<const large::ByteSource> original_;
  std::vector<large::EditedPiece> pieces_;
  std::vector<uint64_t> starts_;  // document offset of each piece
  uint64_t len_;
};

// The limited file source when `pieces` is none, else the pieces over it.
large::IoResult<std::shared_ptr<const large::ByteSource>> open_document_source(
    const std::string& path, uint64_t known_size, std::optional<std::vector<large::EditedPiece>> pieces);

}  // namespace agent
