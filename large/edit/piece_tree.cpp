/*
 * Splits and merges treaps by building new nodes along the path and sharing the untouched
 * subtrees. A split inside a piece hands the cut-off tail up as a loose remainder, which
 * split_tree merges in front of the right half. New nodes come from make_node, so the subtree sums
 * that steer the descent stay exact.
 */
#include "large/edit/piece_tree.h"

#include <fmt/format.h>

namespace large {
namespace {

NodePtr with_children(const Node& n, NodePtr left, NodePtr right) {
  return make_node(std::move(left), std::move(right), n.piece, n.priority);
}

struct RawSplit {
  NodePtr left;
  NodePtr right;
  std::optional<Piece> remainder;  // belongs at the front of `right`
};

// `k` is relative to `t`. The early returns take the cuts at the edges, so below them 0 < k <
// t->subtree_length holds. An error comes only from the newline callback and merely drops the
// nodes built so far.
IoResult<RawSplit> split_raw(const NodePtr& t, uint64_t k, const PrefixNewlines& prefix_newlines) {
  if (!t) return RawSplit{};
  if (k == 0) return RawSplit{nullptr, t, std::nullopt};
  if (k >= t->subtree_length) return RawSplit{t, nullptr, std::nullopt};
  const uint64_t c = tree_length(t->left);
  const Piece& p = t->piece;
  if (k <= c) {
    auto sub = split_raw(t->left, k, prefix_newlines);
    if (!sub) return std::unexpected(sub.error());
    return RawSplit{sub->left, with_children(*t, sub->right, t->right), sub->remainder};
  }
  // With 4 bytes on the left, a 10-byte piece and k = 7, d is 3: the head keeps 3 bytes and this
  // node's priority, and the 7-byte tail goes up as the remainder.
  if (k < c + p.length) {
    const uint64_t d = k - c;
    auto counted = prefix_newlines(p, d);
    if (!counted) return std::unexpected(counted.error());
    Piece head{p.start, d, *counted, p.source};
    Piece tail{p.start + d, p.length - d, p.newlines - *counted, p.source};
    return RawSplit{make_node(t->left, nullptr, head, t->priority), t->right, tail};
  }
  auto sub = split_raw(t->right, k - c - p.length, prefix_newlines);
  if (!sub) return std::unexpected(sub.error());
  return RawSplit{with_children(*t, t->left, sub->left), sub->right, sub->remainder};
}

}  // namespace

NodePtr make_node(NodePtr left, NodePtr right, const Piece& piece, uint32_t priority) {
  auto n = std::make_shared<Node>();
  // The sums must be taken before the moves below, which leave `left` and `right` null.
  n->subtree_length = tree_length(left) + piece.length + tree_length(right);
  n->subtree_newlines = tree_newlines(left) + piece.newlines + tree_newlines(right);
  n->left = std::move(left);
  n->right = std::move(right);
  n->piece = piece;
  n->priority = priority;
  return n;
}

// A state of zero stays zero, so the seed must be nonzero for priorities to vary.
uint32_t next_priority(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Depends on start, length and source alone: the same cut gets the same priority, and the
// generator's state is not advanced.
uint32_t remainder_priority(const Piece& p) {
  uint64_t h = p.start ^ (static_cast<uint64_t>(p.source) << 63) ^ ((p.length << 32) | (p.length >> 32));
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  return static_cast<uint32_t>(h);
}

// The higher priority becomes the root and `a` wins ties; in both branches the pieces of `a` stay
// left of those of `b`, which keeps the text order.
NodePtr merge_trees(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->priority >= b->priority) return with_children(*a, a->left, merge_trees(a->right, b));
  return with_children(*b, merge_trees(a, b->left), b->right);
}

IoResult<SplitTrees> split_tree(const NodePtr& tree, uint64_t k, const PrefixNewlines& prefix_newlines) {
  auto raw = split_raw(tree, k, prefix_newlines);
  if (!raw) return std::unexpected(raw.error());
  NodePtr right = raw->right;
  // The remainder's priority may lie above or below that of the right root, so it goes in through
  // a merge, which keeps the heap order.
  if (raw->remainder)
    right = merge_trees(make_node(nullptr, nullptr, *raw->remainder, remainder_priority(*raw->remainder)), right);
  return SplitTrees{raw->left, right};
}

void collect_pieces(const NodePtr& t, std::vector<Piece>& out) {
  if (!t) return;
  collect_pieces(t->left, out);
  out.push_back(t->piece);
  collect_pieces(t->right, out);
}

void collect_piece_runs(const NodePtr& t, std::vector<PieceRun>& out) {
  if (!t) return;
  collect_piece_runs(t->left, out);
  const Piece& p = t->piece;
  // Pieces {0, length 5} and {5, length 3} of one source become the run {0, length 8}. An entry
  // already in `out` can grow this way too.
  if (!out.empty() && out.back().kind == p.source && out.back().start + out.back().length == p.start)
    out.back().length += p.length;
  else
    out.push_back({p.start, p.source, p.length});
  collect_piece_runs(t->right, out);
}

std::optional<std::string> check_tree_invariants(const NodePtr& t) {
  if (!t) return std::nullopt;
  if (t->piece.length == 0) return fmt::format("empty piece at source offset {}", t->piece.start);
  for (const NodePtr* child : {&t->left, &t->right}) {
    if (*child && (*child)->priority > t->priority) return "a child outranks its parent";
    if (auto fault = check_tree_invariants(*child)) return fault;
  }
  if (t->subtree_length != tree_length(t->left) + t->piece.length + tree_length(t->right))
    return "subtree length is not the sum of its parts";
  if (t->subtree_newlines != tree_newlines(t->left) + t->piece.newlines + tree_newlines(t->right))
    return "subtree newlines are not the sum of their parts";
  return std::nullopt;
}

}  // namespace large
