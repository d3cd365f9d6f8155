// The persistent piece tree of an edited document: immutable nodes shared by reference
// count, kept as a treap (a max-heap on priorities) whose in-order pieces are the text.
// Split and merge copy only the nodes on their paths, so every old root stays valid.
// Knows nothing of journals or sessions; newline counts of cut pieces come from a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "large/io.h"

namespace large {

enum class PieceSource : uint8_t { Original = 0, Added = 1 };

struct Piece {
  uint64_t start = 0;     // offset in its source
  uint64_t length = 0;    // at least 1 inside a tree
  uint64_t newlines = 0;  // 0x0A bytes in the span
  PieceSource source = PieceSource::Original;
  bool operator==(const Piece&) const = default;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  NodePtr left;
  NodePtr right;
  uint64_t subtree_length = 0;
  uint64_t subtree_newlines = 0;
  Piece piece;
  uint32_t priority = 0;
};

NodePtr make_node(NodePtr left, NodePtr right, const Piece& piece, uint32_t priority);
inline uint64_t tree_length(const NodePtr& t) { return t ? t->subtree_length : 0; }
inline uint64_t tree_newlines(const NodePtr& t) { return t ? t->subtree_newlines : 0; }

// The next value of the 32-bit xorshift generator that gives new nodes their priority.
uint32_t next_priority(uint32_t& state);
// The priority of the right-hand remainder of a cut piece, computed from the piece itself.
uint32_t remainder_priority(const Piece& piece);

// Concatenates two trees whose pieces follow each other (every piece of a before b's).
NodePtr merge_trees(const NodePtr& a, const NodePtr& b);

// Newlines in the first `count` bytes of `piece`.
using PrefixNewlines = std::function<IoResult<uint64_t>(const Piece& piece, uint64_t count)>;

struct SplitTrees {
  NodePtr left;   // the first k bytes
  NodePtr right;  // the rest
};
// Splits at byte k; a cut inside a piece counts the newlines of its first part. An error
// leaves every tree as it was.
IoResult<SplitTrees> split_tree(const NodePtr& tree, uint64_t k, const PrefixNewlines& prefix_newlines);

// Appends the tree's pieces in order.
void collect_pieces(const NodePtr& tree, std::vector<Piece>& out);

struct PieceRun {
  uint64_t start = 0;
  PieceSource kind = PieceSource::Original;
  uint64_t length = 0;
  bool operator==(const PieceRun&) const = default;
};
// Appends the tree's pieces in order, neighbours that continue each other merged.
void collect_piece_runs(const NodePtr& tree, std::vector<PieceRun>& out);

// Heap order, non-empty pieces and exact subtree sums; a description of the first fault.
std::optional<std::string> check_tree_invariants(const NodePtr& tree);

}  // namespace large
