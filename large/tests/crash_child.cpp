// The child of the crash test: edits a journaled session for ever (with frequent
// compactions), flushing now and then and telling the parent on standard output how many
// operations each flush made durable, until the parent kills it.
//   kiv-large-crash-child <document> <session folder> <seed>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "edit_model.h"
#include "test_support.h"

using namespace large;
using namespace large::testing;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <document> <session folder> <seed>\n", argv[0]);
    return 2;
  }
  const std::string doc = argv[1];
  const std::string folder = argv[2];
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  auto source = FileSource::open(doc);
  if (!source) return 3;
  IndexedOriginal original = indexed(*source);
  EditState state = new_journaled_state(original, folder, doc, 64);
  state.compaction_interval = 3;
  state.compaction_threshold = 200;
  uint64_t len = state.len();
  for (uint64_t step = 0;; ++step) {
    ModelOp op = op_with_undo_bursts(rng, len, step);
    if (auto r = apply_to_state(state, op); !r) {
      std::fprintf(stderr, "edit failed: %s\n", r.error().display().c_str());
      return 4;
    }
    len = state.len();
    if ((step + 1) % 20 == 0) {
      if (auto r = sync_journal(*state.journal, *state.parts.added); !r) return 5;
      std::printf("flushed %llu\n", static_cast<unsigned long long>(step + 1));
      std::fflush(stdout);
    }
  }
}
