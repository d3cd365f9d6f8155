// Random edits, copies, undo and redo applied to the engine and to a plain string, compared
// through reads and line lookups; then the journal replayed onto the original after the
// engine's state is dropped.
#include <gtest/gtest.h>

#include <random>

#include "edit_model.h"
#include "large/edit/journal_replay.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;

// Small checkpoint intervals so that lookups in original spans scan from checkpoints and
// meet long-line records.
IndexConfig small_index() {
  // A checkpoint falls due at whichever limit is met first. Generated lines average roughly 75
  // bytes, so the 256-byte limit is usually met long before 16 lines have gone by.
  IndexConfig c;
  c.lines_per_checkpoint = 16;
  c.bytes_per_checkpoint = 256;
  // Letter runs in the generated text reach 149 bytes, so many lines pass this limit and many stay
  // under it.
  c.long_line_bytes = 64;
  c.lookup_block_bytes = 64;
  return c;
}

std::string original_text(std::mt19937_64& rng) {
  std::string s;
  // The size is tested only between lines, so the text ends up between 6000 and 6150 bytes: at
  // most 5999, plus a run of 149 and a two-byte ending.
  while (s.size() < 6000) {
    // A run may be empty, which gives blank lines and lets a lone CR meet the LF of the next
    // ending.
    s.append(rng() % 150, static_cast<char>('a' + rng() % 26));
    static const char* kEnds[] = {"\n", "\r\n", "\r", "\n\n"};
    s.append(kEnds[rng() % 4]);
  }
  return s;
}

// The assertions return from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void expect_same_document(const EditState& state, const std::string& want, std::mt19937_64& rng) {
  ASSERT_EQ(state.check_invariants(), std::nullopt);
  DocumentSnapshot snap = DocumentSnapshot::edited(state.document());
  ASSERT_EQ(snap.len(), want.size());
  ASSERT_EQ(read_all(snap.source()), want);
  for (int i = 0; i < 8; ++i) {
    // Offsets run from 0 to one past the end, so reads at the end and beyond it are tried too.
    uint64_t off = rng() % (want.size() + 2);
    std::vector<uint8_t> buf(rng() % 300);
    auto n = snap.source().read_at(off, buf);
    ASSERT_TRUE(n) << n.error().display();
    // A read that meets the end comes back short: 20 bytes asked for at offset 95 of 100 must give
    // 5. The test on `off` is needed because substr throws when its start lies past the end.
    std::string expect = off < want.size() ? want.substr(off, buf.size()) : "";
    ASSERT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(*n)), expect) << off;
  }
  const uint64_t lines = naive_line_of(want, want.size());
  for (int i = 0; i < 10; ++i) {
    uint64_t off = rng() % (want.size() + 2);
    auto line = line_of_offset(snap, off);
    ASSERT_TRUE(line) << line.error().display();
    // The end of the document still belongs to a line; one byte further the lookup succeeds but
    // holds no line.
    if (off > want.size()) {
      ASSERT_FALSE(*line);
    } else {
      ASSERT_TRUE(*line);
      ASSERT_EQ((*line)->value, naive_line_of(want, off)) << "offset " << off;
    }
    // This reaches two lines past the last one, so the answer for lines that don't exist is
    // compared as well.
    uint64_t l = rng() % (lines + 3);
    auto start = edited_line_start_offset(snap.state(), Line(l));
    ASSERT_TRUE(start) << start.error().display();
    ASSERT_EQ(*start, naive_line_start(want, l)) << "line " << l;
  }
}

enum class Mode { InMemory, Journaled, Compacting };

class EditModelTest : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(EditModelTest, EngineFollowsThePlainModelAndTheJournalReplaysIt) {
  const auto [mode, seed] = GetParam();
  // One generator feeds the text, the operations and the probes, so an added or removed draw
  // changes everything after it for that seed.
  std::mt19937_64 rng(static_cast<uint64_t>(seed));
  TempDir dir;
  const std::string doc_path = dir.file("original.txt");
  const std::string text = original_text(rng);
  write_file(doc_path, text);
  auto opened = FileSource::open(doc_path);
  ASSERT_TRUE(opened);
  IndexedOriginal original = indexed(*opened, small_index());
  const std::string folder = dir.file("session");

  std::optional<EditState> state;
  if (mode == Mode::InMemory) {
    auto s = attach_journal_state(original.source, original.lookup, std::make_shared<SharedAddedStore>());
    ASSERT_TRUE(s);
    state = std::move(*s);
  } else {
    // A tiny memory budget makes reads cross from "added.bin" into the memory tail.
    state = new_journaled_state(original, folder, doc_path, 16);
  }
  if (mode == Mode::Compacting) {
    // Both limits are low enough for compaction to happen within 300 steps, which the check on
    // `compactions` below demands.
    state->compaction_interval = 5;
    state->compaction_threshold = 400;
  }

  TextModel model(text);
  std::optional<DocumentSnapshot> early;
  std::string early_text;
  int compactions = 0;
  for (int step = 0; step < 300; ++step) {
    // Undo bursts followed by a new edit leave dead records behind: what compaction drops.
    ModelOp op = mode == Mode::Compacting ? op_with_undo_bursts(rng, model.text().size(), step)
                                          : random_op(rng, model.text().size());
    const uint64_t before = state->journal ? state->journal->length : 0;
    auto r = apply_to_state(*state, op);
    ASSERT_TRUE(r) << r.error().display();
    model.apply(op);
    // A journal that got shorter during one operation is the sign of a compaction; one that didn't
    // shorten the file isn't counted.
    if (state->journal && state->journal->length < before) ++compactions;
    ASSERT_NO_FATAL_FAILURE(expect_same_document(*state, model.text(), rng)) << "after step " << step;
    ASSERT_EQ(state->undo.size(), model.undo().size());
    ASSERT_EQ(state->redo.size(), model.redo().size());
    // The other 259 steps run after this snapshot and must not alter what it reads.
    if (step == 40) {
      early = DocumentSnapshot::edited(state->document());
      early_text = model.text();
    }
  }
  // A snapshot keeps the tree it was taken from.
  EXPECT_EQ(read_all(early->source()), early_text);
  if (mode == Mode::Compacting) {
    EXPECT_GT(compactions, 0);
  }
  if (mode == Mode::InMemory) return;

  state.reset();
  early.reset();
  auto reopened = FileSource::open(doc_path);
  ASSERT_TRUE(reopened);
  IndexedOriginal fresh = indexed(*reopened, small_index());
  // The replay is given only the session folder and a newly opened original, nothing from the
  // dropped state.
  auto replayed = replay_journal(folder, fresh.source, fresh.lookup);
  ASSERT_TRUE(replayed) << replayed.error().display();
  EditState& back = replayed->state;
  ASSERT_NO_FATAL_FAILURE(expect_same_document(back, model.text(), rng));
  ASSERT_EQ(back.redo.size(), model.redo().size());
  // The replayed undo history may be longer than the model's, so the last loop walks back only as
  // many steps as the model has.
  ASSERT_GE(back.undo.size(), model.undo().size());
  // Redo everything that can be redone, come back, then undo the model's whole history.
  for (size_t i = model.redo().size(); i-- > 0;) {
    // The model's stacks hold whole texts with the next one to restore at the back, hence the
    // countdown: with three entries, i is 2, 1, 0.
    ASSERT_TRUE(*journal_and_redo(back));
    ASSERT_EQ(read_all(EditedDocument(back.document())), model.redo()[i]);
  }
  for (size_t i = 0; i < model.redo().size(); ++i) ASSERT_TRUE(*journal_and_undo(back));
  ASSERT_EQ(read_all(EditedDocument(back.document())), model.text());
  for (size_t i = model.undo().size(); i-- > 0;) {
    ASSERT_TRUE(*journal_and_undo(back));
    ASSERT_EQ(read_all(EditedDocument(back.document())), model.undo()[i]) << "undo " << i;
  }
}

std::string case_name(const ::testing::TestParamInfo<EditModelTest::ParamType>& info) {
  // Indexed by the value of Mode, so the order must match the enum. Journaled with seed 2 becomes
  // "JournaledSeed2"; GoogleTest needs such names to be unique.
  static const char* kModes[] = {"InMemory", "Journaled", "Compacting"};
  return std::string(kModes[static_cast<int>(std::get<0>(info.param))]) + "Seed" +
         std::to_string(std::get<1>(info.param));
}

// Range leaves out its end, so seeds 1 to 4 run in each of the three modes: twelve tests.
INSTANTIATE_TEST_SUITE_P(Seeds, EditModelTest,
                         ::testing::Combine(::testing::Values(Mode::InMemory, Mode::Journaled, Mode::Compacting),
                                            ::testing::Range(1, 5)),
                         case_name);

}  // namespace
}  // namespace large
