/*
 * Pins three layers that build on one another: the canonical text and hash of a JSON value, the
 * payload text of a list of records, and the merge that settles local items, remembered state and
 * incoming records. The merge tells a changed item from an unchanged one by its hash, so a change
 * in the canonical text would make old items look edited. A table fixes single merge rules against
 * a constant clock. A random model then feeds the outgoing records and new state of one merge into
 * the next and expects nothing to move.
 */
#include "core/sync/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace core::sync {
namespace {

// Milliseconds since the epoch, handed to the merge as its clock, so expected stamps can be
// written out exactly.
constexpr uint64_t kNow = 1'700'000'000'000;
// "batch" is left out on purpose of these kinds: the table uses it as a kind this computer does
// not sync.
const std::vector<std::string> kAll{"setting", "theme"};

Json parse(std::string_view text) { return Json::parse(text); }

}  // namespace

// This sits outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which searches the namespace of Record itself. Moved inside, it would be passed over and
// failures would print without these fields.
void PrintTo(const Record& r, std::ostream* os) {
  *os << r.kind << "/" << r.id << "@" << r.updated << ":" << r.device << (r.deleted ? " deleted " : " ") << r.data.dump();
}

namespace {

TEST(SyncCanonical, TextsAndHashesAreThePartsFigures) {
  EXPECT_EQ(canonical_json(parse(R"({"b":1,"a":[true,null,"x"]})")), R"({"a":[true,null,"x"],"b":1})");
  // The keys are given in the order b, a, so the hash must be taken over the sorted canonical text
  // and not over the input.
  EXPECT_EQ(content_hash(parse(R"({"b":1,"a":[true,null,"x"]})")), "54a65415ad370228851a1da4b31b6fd4");
  EXPECT_EQ(content_hash(Json("abc")), "6cc43f858fbb763301637b5af970e2a4");
  EXPECT_EQ(content_hash(Json::object()), "44136fa355b3678a1146ad16f7e8649e");
  EXPECT_EQ(content_hash(Json(14)), "8527a891e224136950ff32ca212b45bc");
  // 1.0 and 1 hash differently because the canonical text keeps the ".0". Turning an integer
  // setting into a float therefore counts as a change of content.
  EXPECT_NE(content_hash(parse("1.0")), content_hash(parse("1")));
  EXPECT_EQ(canonical_json(Json("a\"\\\b\t\n\f\r\x1f\x7f\xc3\xa9")), "\"a\\\"\\\\\\b\\t\\n\\f\\r\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(canonical_json(parse("[[],{}]")), "[[],{}]");
}

// Integers stay exact up to 18446744073709551615, the largest uint64_t, which a double would
// round. Floats switch to an exponent at both ends: 1e15 is written out as 1000000000000000.0 but
// 1e16 is not, and 0.00001 stays decimal while 0.000001 becomes 1e-6.
TEST(SyncCanonical, NumbersKeepIntegersApartAndFloatsShortest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1", "1"},          {"-7", "-7"},         {"18446744073709551615", "18446744073709551615"},
      {"1.0", "1.0"},      {"0.0", "0.0"},       {"-0.0", "-0.0"},
      {"1230.0", "1230.0"}, {"12.34", "12.34"},   {"0.001234", "0.001234"},
      {"1e30", "1e30"},    {"1.234e33", "1.234e33"}, {"1e-7", "1e-7"},
      {"1e15", "1000000000000000.0"}, {"1e16", "1e16"}, {"0.0001", "0.0001"},
      {"0.00001", "0.00001"}, {"0.000001", "1e-6"}, {"-2.5", "-2.5"},     {"123456789012345680000.0", "1.2345678901234568e20"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(parse(c.in)), c.out) << c.in;
}

// "deleted" is written only when true and "data" only when not null. The fields of a record keep a
// fixed order, kind first, whereas the keys inside data are sorted, so z, a comes out as a, z.
TEST(SyncPayload, WrittenFormLeavesOutDefaults) {
  EXPECT_EQ(payload_json({}), R"({"records":[]})");
  EXPECT_EQ(payload_json({}).size(), 14u);
  Record plain{"setting", "a", 5, "d1", false, nullptr};
  Record gone{"theme", "x.json", 6, "d2", true, nullptr};
  Record full{"setting", "b", 7, "d1", false, parse(R"({"z":1,"a":"é"})")};
  EXPECT_EQ(payload_json({plain, gone, full}),
            R"({"records":[{"kind":"setting","id":"a","updated":5,"device":"d1"},)"
            R"({"kind":"theme","id":"x.json","updated":6,"device":"d2","deleted":true},)"
            R"({"kind":"setting","id":"b","updated":7,"device":"d1","data":{"a":"é","z":1}}]})");
}

// A deletion drops whatever data was passed and carries null. The default content 1 has the same
// hash as the remembered item in the merge table.
Record rec(std::string kind, std::string id, uint64_t updated, std::string device, Json data = 1, bool deleted = false) {
  return Record{std::move(kind), std::move(id), updated, std::move(device), deleted, deleted ? Json() : std::move(data)};
}

// Writes each record as kind/id@updated:device, with a trailing "-" for a deletion;
// "setting/a@5:b1" is a live record. The content is not part of the text.
std::vector<std::string> keys_of(const std::vector<Record>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.kind + "/" + r.id + "@" + std::to_string(r.updated) + ":" + r.device + (r.deleted ? "-" : ""));
  return out;
}

// The later time wins, and on a tie the greater device name by string order: "b1" beats "a9", and
// "ab" beats its prefix "a". If an incoming record carries the very stamp the local item already
// has, the local one stays. A deletion older than kDeletionExpiryMs drops out of the result
// altogether, while one of exactly that age is kept.
TEST(SyncMerge, ThePartsCases) {
  using V = std::vector<std::string>;
  const std::string k = record_key("setting", "a");
  // These are distances back from kNow, so t50 is the oldest and t60, at kNow - 10, the newest.
  // The incoming deletion at t60 wins for that reason.
  const uint64_t t50 = kNow - 50, t40 = kNow - 40, t60 = kNow - 10;
  auto at = [](uint64_t t) { return std::to_string(t); };
  // The hash is that of content 1, so a local item with 1 counts as unchanged and keeps this
  // stamp, while one with 2 gets a new stamp from "me".
  const Seen same{content_hash(Json(1)), t50, "other", false};
  struct Case {
    const char* name;
    std::vector<LocalItem> local;
    // A key that is remembered as live but has no local item turns into a deletion stamped now. A
    // key without a separator is read as a kind with an empty id.
    SyncStateItems state;
    std::vector<Record> incoming;
    std::vector<std::string> kinds;
    // While joining, a changed local item is stamped 1 instead of now, so it loses to practically
    // any record another computer has already published.
    bool joining;
    // outgoing is what gets published, and to_apply the winners that alter local items. A deletion
    // of something not present here, or a record of a kind not synced, appears in the first and
    // not in the second.
    V outgoing, to_apply;
  } cases[] = {
      {"nothing at all", {}, {}, {}, kAll, false, {}, {}},
      {"unchanged item keeps the state's stamp", {{"setting", "a", 1}}, {{k, same}}, {}, kAll, false,
       {"setting/a@" + at(t50) + ":other"}, {}},
      {"changed item takes now", {{"setting", "a", 2}}, {{k, same}}, {}, kAll, false,
       {"setting/a@" + std::to_string(kNow) + ":me"}, {}},
      {"changed item while joining takes 1", {{"setting", "a", 2}}, {{k, same}}, {}, kAll, true,
       {"setting/a@1:me"}, {}},
      {"own published copy ties and the local stays", {{"setting", "a", 1}}, {{k, same}},
       {rec("setting", "a", t50, "other", 9)}, kAll, false, {"setting/a@" + at(t50) + ":other"}, {}},
      {"re-created after a deletion", {{"setting", "a", 1}}, {{k, Seen{"", t40, "x", true}}}, {}, kAll, false,
       {"setting/a@" + std::to_string(kNow) + ":me"}, {}},
      {"gone here becomes a deletion, not applied", {}, {{k, same}}, {}, kAll, false,
       {"setting/a@" + std::to_string(kNow) + ":me-"}, {}},
      {"a kept deletion keeps its stamp", {}, {{k, Seen{"", t40, "x", true}}}, {}, kAll, false, {"setting/a@" + at(t40) + ":x-"}, {}},
      {"greater device wins a tie", {}, {}, {rec("setting", "a", 5, "a9"), rec("setting", "a", 5, "b1", 2)}, kAll, false,
       {"setting/a@5:b1"}, {"setting/a@5:b1"}},
      {"longer device wins a prefix tie", {}, {}, {rec("setting", "a", 5, "ab"), rec("setting", "a", 5, "a", 2)}, kAll,
       false, {"setting/a@5:ab"}, {"setting/a@5:ab"}},
      {"first of equal incoming stays", {}, {}, {rec("setting", "a", 5, "d", 1), rec("setting", "a", 5, "d", 2)}, kAll,
       false, {"setting/a@5:d"}, {"setting/a@5:d"}},
      {"incoming deletion beats a local item", {{"setting", "a", 1}}, {{k, same}},
       {rec("setting", "a", t60, "x", nullptr, true)}, kAll, false, {"setting/a@" + at(t60) + ":x-"}, {"setting/a@" + at(t60) + ":x-"}},
      {"deletion exactly 90 days old stays", {}, {}, {rec("setting", "a", kNow - kDeletionExpiryMs, "x", nullptr, true)},
       kAll, false, {"setting/a@" + std::to_string(kNow - kDeletionExpiryMs) + ":x-"}, {}},
      {"one millisecond older vanishes", {}, {}, {rec("setting", "a", kNow - kDeletionExpiryMs - 1, "x", nullptr, true)},
       kAll, false, {}, {}},
      {"future deletions never expire", {}, {}, {rec("setting", "a", kNow + 5, "x", nullptr, true)}, kAll, false,
       {"setting/a@" + std::to_string(kNow + 5) + ":x-"}, {}},
      {"other kinds pass through", {{"key", "k", 1}}, {}, {rec("batch", "b.sh", 3, "x")}, kAll, false,
       {"batch/b.sh@3:x"}, {}},
      {"empty kinds keep only the newest", {}, {{k, same}}, {rec("setting", "a", 3, "x"), rec("setting", "a", 4, "y")},
       {}, false, {"setting/a@4:y"}, {}},
      {"state key without a separator", {}, {{"setting", same}}, {}, kAll, false,
       {"setting/@" + std::to_string(kNow) + ":me-"}, {}},
  };
  for (auto& c : cases) {
    auto r = merge_sync_records(c.local, c.kinds, c.state, c.incoming, "me", kNow, c.joining);
    EXPECT_EQ(keys_of(r.outgoing), c.outgoing) << c.name;
    EXPECT_EQ(keys_of(r.to_apply), c.to_apply) << c.name;
    for (const auto& o : r.outgoing) {
      auto s = r.new_state.find(record_key(o.kind, o.id));
      const bool wanted = std::find(c.kinds.begin(), c.kinds.end(), o.kind) != c.kinds.end();
      // The new state remembers synced kinds only; a record that merely passes through must have
      // no entry. Stopping here also protects the dereference of s below.
      ASSERT_EQ(s != r.new_state.end(), wanted) << c.name;
      if (wanted) {
        EXPECT_EQ(s->second, (Seen{o.deleted ? "" : content_hash(o.data), o.updated, o.device, o.deleted})) << c.name;
      }
    }
    // The loop above shows that published records of synced kinds have a state entry. Equal counts
    // add the reverse: no entry is left over, for instance from an expired deletion.
    EXPECT_EQ(r.new_state.size(), std::count_if(r.outgoing.begin(), r.outgoing.end(), [&](const Record& o) {
                return std::find(c.kinds.begin(), c.kinds.end(), o.kind) != c.kinds.end();
              })) << c.name;
  }
}

// Random computers, items and states: the merge is a fixed point once its results are
// applied, and which device file is read first never changes a winner.
TEST(SyncMerge, ModelOverRandomItemsDevicesAndStates) {
  // The fixed seed replays the same rounds on each run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(51);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> kinds{"setting", "theme", "batch"};
  // "a" and "ab" are both here so that ties between a name and its own prefix come up.
  const std::vector<std::string> devices{"a", "ab", "b", "c"};
  // stamp reads this by reference, so each round must set it before drawing any record.
  bool joining = false;
  // A joining computer's own items carry the time 1, so an expired deletion can beat one
  // and vanish with it; the next pass publishes it anew. Those rounds leave expiry out.
  auto stamp = [&] {
    // Joining rounds draw 1 to 3 and so skip case 0, the expired times. Case 1 reaches up to 2 ms
    // into the future, and the default steps back in whole seconds so that equal times are
    // frequent.
    switch (joining ? 1 + pick(3) : pick(4)) {
      case 0: return kNow - kDeletionExpiryMs - 1 - static_cast<uint64_t>(pick(1000));
      case 1: return kNow + static_cast<uint64_t>(pick(3));
      default: return kNow - static_cast<uint64_t>(pick(5)) * 1000;
    }
  };
  for (int round = 0; round < 400; ++round) {
    joining = pick(4) == 0;
    const std::vector<std::string> wanted(kinds.begin(), kinds.begin() + pick(3) + 1);
    std::vector<LocalItem> local;
    SyncStateItems state;
    for (int id = 0; id < 6; ++id) {
      const std::string kind = wanted[static_cast<size_t>(pick(static_cast<int>(wanted.size())))];
      // Content is drawn from 0, 1 and 2 alone, so local items, state and incoming records often
      // agree by chance and the unchanged path is exercised as well.
      if (pick(2)) local.push_back({kind, std::to_string(id), pick(3)});
      if (pick(2)) {
        const bool del = pick(3) == 0;
        state[record_key(kind, std::to_string(id))] =
            Seen{del ? "" : content_hash(Json(pick(3))), kNow - static_cast<uint64_t>(pick(4)) * 1000,
                 devices[static_cast<size_t>(pick(4))], del};
      }
    }
    std::vector<std::vector<Record>> files(3);
    for (auto& file : files) {
      for (int n = pick(6); n > 0; --n) {
        const std::string kind = kinds[static_cast<size_t>(pick(3))];
        // Incoming ids run to 7 while local ones stop at 5, so ids 6 and 7 can come only from the
        // files.
        const std::string id = std::to_string(pick(8));
        const uint64_t updated = stamp();
        const std::string dev = devices[static_cast<size_t>(pick(4))];
        // One version per (key, time, device), as the files of real computers carry it.
        const size_t h = std::hash<std::string>()(kind + id + dev + std::to_string(updated));
        // Deletion and content both come from the hash, so equal stamps mean equal records. With h
        // = 9, 9 % 4 is 1, a live record, and 9 / 4 % 3 gives content 2.
        const bool del = h % 4 == 0;
        const Json data = Json(static_cast<int>(h / 4 % 3));
        file.push_back(Record{kind, id, updated, dev, del, del ? Json() : data});
      }
    }
    auto incoming_of = [&](const std::vector<int>& order) {
      std::vector<Record> all;
      for (int i : order) all.insert(all.end(), files[static_cast<size_t>(i)].begin(), files[static_cast<size_t>(i)].end());
      return all;
    };
    // A joining computer starts without any remembered state.
    const SyncStateItems used_state = joining ? SyncStateItems{} : state;
    auto first = merge_sync_records(local, wanted, used_state, incoming_of({0, 1, 2}), "me", kNow, joining);
    for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, std::vector<int>{1, 0, 2}}) {
      auto other = merge_sync_records(local, wanted, used_state, incoming_of(order), "me", kNow, joining);
      // Vectors compare element by element, so the order of the outgoing records must not depend
      // on the file order either.
      ASSERT_EQ(other.outgoing, first.outgoing) << "round " << round;
      ASSERT_EQ(other.to_apply, first.to_apply) << "round " << round;
      ASSERT_EQ(other.new_state, first.new_state) << "round " << round;
    }
    // Apply, then merge again with the new state and the published records.
    std::map<std::string, LocalItem> applied;
    for (const auto& item : local) {
      if (std::find(wanted.begin(), wanted.end(), item.kind) != wanted.end())
        applied[record_key(item.kind, item.id)] = item;
    }
    for (const auto& r : first.to_apply) {
      if (r.deleted) applied.erase(record_key(r.kind, r.id));
      else applied[record_key(r.kind, r.id)] = LocalItem{r.kind, r.id, r.data};
    }
    std::vector<LocalItem> local2;
    for (auto& [key, item] : applied) local2.push_back(item);
    // joining is false because the computer has joined by now. The clock stays at kNow, so no
    // deletion can expire between the two passes.
    auto again = merge_sync_records(local2, wanted, first.new_state, first.outgoing, "me", kNow, false);
    // GoogleTest evaluates the streamed text only on failure, which is when to_apply has a first
    // element; front() on an empty vector would be undefined.
    ASSERT_TRUE(again.to_apply.empty()) << "round " << round << " " << keys_of(again.to_apply).front();
    ASSERT_EQ(again.outgoing, first.outgoing) << "round " << round;
    ASSERT_EQ(again.new_state, first.new_state) << "round " << round;
  }
}

}  // namespace
}  // namespace core::sync
