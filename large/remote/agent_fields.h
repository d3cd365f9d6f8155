// The agent protocol's shared field helpers: what the message codec asks of the field
// writers and readers beyond the public ones. Private to large/remote/agent_*.cpp; no API.
#pragma once

#include "large/remote/agent_protocol.h"

#include <algorithm>
#include <type_traits>

#include "base/utf8.h"

namespace large::agent_fields {

inline std::unexpected<WireError> fail(std::string_view text) { return std::unexpected(WireError{std::string(text)}); }

constexpr std::string_view kCutShort = "message cut short";

// Request tags and reply tags are the variant's index plus one.
template <typename Variant>
uint8_t tag_of(const Variant& v) {
  return static_cast<uint8_t>(v.index() + 1);
}

// Path, known size and the optional pieces: the head of the three search requests.
struct SearchHead {
  std::string path;
  uint64_t known_size = 0;
  std::optional<std::vector<EditedPiece>> pieces;
  SearchQuery query;
};

// agent_fields.cpp
void write_optional_pieces(WireWriter& w, const std::optional<std::vector<EditedPiece>>& pieces);
void write_search_config(WireWriter& w, const SearchConfig& c);
void write_hit(WireWriter& w, const SearchHit& h);
// A list: the count, room for at most `cap` items, then each item as it is read.
template <typename T, typename ReadItem>
std::expected<std::vector<T>, WireError> read_list(WireReader& r, uint32_t cap, ReadItem&& read_item) {
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  std::vector<T> items;
  items.reserve(std::min(*count, cap));
  for (uint32_t i = 0; i < *count; ++i) {
    auto item = read_item();
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

std::expected<std::vector<EditedPiece>, WireError> read_piece_list(WireReader& r);
std::expected<SearchQuery, WireError> read_search_query(WireReader& r);
std::expected<IndexConfig, WireError> read_index_config(WireReader& r);
std::expected<SearchConfig, WireError> read_search_config(WireReader& r);
std::expected<SearchHit, WireError> read_hit(WireReader& r);
std::expected<SearchHead, WireError> read_search_head(WireReader& r);

}  // namespace large::agent_fields
