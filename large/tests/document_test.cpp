#include "large/edit/document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "large/session/session.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;

struct Doc {
  explicit Doc(std::string text) : original(indexed_memory(std::move(text))) {
    auto s = attach_journal_state(original.source, original.lookup, std::make_shared<SharedAddedStore>());
    EXPECT_TRUE(s);
    state = std::move(*s);
  }
  void insert(uint64_t at, std::string_view s) { ASSERT_TRUE(journal_and_apply_edit(state, at, at, as_bytes(s), false)); }
  DocumentSnapshot snap() const { return DocumentSnapshot::edited(state.document()); }
  IndexedOriginal original;
  EditState state;
};

std::optional<uint64_t> line_of(const DocumentSnapshot& s, uint64_t off) {
  auto r = line_of_offset(s, off);
  EXPECT_TRUE(r);
  if (!r || !*r) return std::nullopt;
  return (*r)->value;
}

TEST(DocumentLines, LineConversionsAtTheEdges) {
  Doc empty("");
  ASSERT_TRUE(journal_and_apply_edit(empty.state, 0, 0, {}, false));
  auto e = empty.snap();
  EXPECT_EQ(line_of(e, 0), 0u);
  EXPECT_EQ(line_of(e, 1), std::nullopt);
  EXPECT_EQ(*edited_line_start_offset(e.state(), Line(0)), 0u);
  EXPECT_EQ(*edited_line_start_offset(e.state(), Line(1)), std::nullopt);

  Doc d("one\ntwo\n");
  d.insert(8, "three\n");  // the original piece ends with a newline
  auto s = d.snap();
  EXPECT_EQ(line_of(s, 0), 0u);
  EXPECT_EQ(line_of(s, 14), 3u);  // at the end: the number of newlines
  EXPECT_EQ(line_of(s, 15), std::nullopt);
  EXPECT_EQ(*edited_line_start_offset(s.state(), Line(2)), 8u);  // starts where the piece ends
  EXPECT_EQ(*edited_line_start_offset(s.state(), Line(3)), 14u);
  EXPECT_EQ(*edited_line_start_offset(s.state(), Line(4)), std::nullopt);
}

TEST(DocumentReads, SpanPiecesOfBothKindsAndStopAtTheEnd) {
  Doc d("AAAA\nBBBB\n");
  d.insert(5, "xx\n");
  d.insert(0, ">");
  auto s = d.snap();
  EXPECT_EQ(read_all(s.source()), ">AAAA\nxx\nBBBB\n");
  std::vector<uint8_t> buf(6);
  EXPECT_EQ(*s.source().read_at(3, buf), 6u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "AA\nxx\n");
  EXPECT_EQ(*s.source().read_at(14, buf), 0u);
  EXPECT_EQ(*s.source().read_at(99, buf), 0u);
}

TEST(DocumentReads, ASnapshotKeepsTheTreeItWasTakenFrom) {
  Doc d("base");
  auto before = d.snap();
  d.insert(4, "+more");
  auto after = d.snap();
  EXPECT_EQ(read_all(before.source()), "base");
  EXPECT_EQ(read_all(after.source()), "base+more");
}

TEST(AddedBytes, ReadsCrossFromTheFileIntoTheMemoryTail) {
  TempDir dir;
  auto o = indexed_memory("");
  EditState st = new_journaled_state(o, dir.file("s"), "/doc", 10);
  ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("0123456789abcdefghijklmno"), false));  // 25 bytes
  {
    auto store = st.parts.added->read();
    EXPECT_EQ(store->cache_start, 20u);  // budget 10: the newest 5 stay in memory
    EXPECT_EQ(std::string(store->tail.begin(), store->tail.end()), "klmno");
    std::vector<uint8_t> buf(10);
    EXPECT_EQ(*read_added_bytes(*store, 15, buf), 10u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "fghijklmno");
  }
  set_added_cache_budget(*st.parts.added, 1);
  EXPECT_TRUE(st.parts.added->read()->tail.empty());
  EXPECT_EQ(read_all(EditedDocument(st.document())), "0123456789abcdefghijklmno");
}

TEST(AddedBytes, AStoreWithoutFileCannotServeBytesItDropped) {
  AddedStore store;
  store.total = 10;
  store.cache_start = 4;
  store.tail.assign(6, 'x');
  std::vector<uint8_t> buf(8);
  auto r = read_added_bytes(store, 0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "added bytes are not cached");
}

TEST(DocumentReads, APieceThatEndsEarlyIsAnErrorNotAShiftOfLaterBytes) {
  auto mem = std::make_shared<MemorySource>("0123456789");
  auto o = indexed(mem);
  auto st = attach_journal_state(o.source, o.lookup, std::make_shared<SharedAddedStore>());
  ASSERT_TRUE(st);
  ASSERT_TRUE(journal_and_apply_edit(*st, 10, 10, as_bytes("tail"), false));
  mem->cut_at(6);  // the original now ends early
  EditedDocument doc(st->document());
  std::vector<uint8_t> buf(14);
  auto r = doc.read_at(0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(DocumentLines, AnAddedPieceBeyondTheStoreIsClippedForLineLookups) {
  auto o = indexed_memory("");
  auto added = std::make_shared<SharedAddedStore>();
  ASSERT_TRUE(append_added_bytes(*added, as_bytes("a\nb\n")));
  // A piece that claims more added bytes than exist.
  DocumentState state{{o.source, o.lookup, added}, make_node(nullptr, nullptr, Piece{0, 9, 3, PieceSource::Added}, 1), 1};
  EXPECT_EQ(*edited_line_start_offset(state, Line(2)), 4u);
  EXPECT_EQ(*edited_line_start_offset(state, Line(3)), std::nullopt);
  EXPECT_EQ(*count_piece_newlines(state.parts, PieceSource::Added, 0, 9), 2u);
}

TEST(Snapshots, AnUneditedSnapshotHoldsTheIndexReadLockUntilReleased) {
  auto source = std::make_shared<MemorySource>("a\nb\n");
  SessionInit init;
  init.original = source;
  init.index = index_of(*source);
  LargeSession session(std::move(init));
  DocumentSnapshot snap = read_document_snapshot(session);
  EXPECT_FALSE(snap.is_edited());
  EXPECT_EQ(line_of(snap, 3), 1u);
  EXPECT_EQ(*line_start_of(snap, Line(2)), 4u);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    auto g = session.index->write();
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote);
  snap.release();
  writer.join();
  EXPECT_TRUE(wrote);

  // Once a document is published, snapshots read it.
  auto st = attach_journal_state(session.original, std::make_shared<LineLookup>(session.index, session.original),
                                 std::make_shared<SharedAddedStore>());
  ASSERT_TRUE(st);
  ASSERT_TRUE(journal_and_apply_edit(*st, 0, 0, as_bytes("new\n"), false));
  {
    std::unique_lock lock(session.document_lock);
    session.document = st->document();
  }
  DocumentSnapshot edited = read_document_snapshot(session);
  EXPECT_TRUE(edited.is_edited());
  EXPECT_EQ(read_all(edited.source()), "new\na\nb\n");
  EXPECT_EQ(*line_start_of(edited, Line(2)), 6u);
}

}  // namespace
}  // namespace large
