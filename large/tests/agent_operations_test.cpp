// The agent's operations over a scripted exchange: what each sends, which replies it uses
// and how failures and cancels come back.
#include "large/remote/agent_operations.h"

#include <gtest/gtest.h>

namespace large {
namespace {

struct Script {
  std::vector<AgentRequest> sent;
  std::vector<AgentReply> replies;
  std::optional<AgentFailure> failure;  // after the replies
  bool poll_cancel = false;             // asks the cancel check once, after the replies
  AgentExchange exchange() {
    return [this](const AgentRequest& request, const AgentReplySink& on_reply,
                  const std::function<bool()>& cancelled) -> std::expected<void, AgentFailure> {
      sent.push_back(request);
      for (auto& r : replies)
        if (auto h = on_reply(r); !h) return std::unexpected(AgentFailure{false, "agent stopped: " + h.error().display()});
      if (poll_cancel && cancelled()) return std::unexpected(AgentFailure{true, "cancelled"});
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

QueryDto q(std::string pattern, bool regex = false) { return QueryDto{std::move(pattern), regex, true, false}; }

struct Sink final : SearchSink {
  bool cancel = false;
  std::vector<uint64_t> progress;
  std::vector<SearchHit> hits;
  uint64_t count = 0;
  bool is_cancelled() const override { return cancel; }
  void report_progress(uint64_t scanned) override { progress.push_back(scanned); }
  void add_hits(std::span<const SearchHit> h, uint64_t total) override {
    hits.insert(hits.end(), h.begin(), h.end());
    count = total;
  }
};

IndexPiece part(uint64_t lines, bool complete) {
  IndexPiece p;
  p.lines = lines;
  p.complete = complete;
  return p;
}

TEST(AgentOperations, BuildIndexMergesPartsUntilOneIsComplete) {
  const IndexConfig config{1024, 1'048'576, 1'048'576, 16'777'216, 65'536};
  std::atomic<bool> stop{false};
  struct Case {
    const char* name;
    std::vector<AgentReply> replies;
    std::optional<AgentFailure> failure;
    std::string error;  // empty: success
    size_t merged;
  };
  const Case cases[] = {
      {"complete", {part(3, false), wire::Progress{1, 2}, part(7, true)}, {}, "", 2},
      {"unfinished", {part(3, false), part(5, false)}, {}, "the agent's index ended unfinished", 2},
      {"an earlier complete part does not count", {part(3, true), part(5, false)}, {}, "the agent's index ended unfinished", 2},
      {"failed", {part(1, false)}, AgentFailure{false, "fs.notFound: no such file"}, "fs.notFound: no such file", 1},
      {"cancelled", {}, AgentFailure{true, "cancelled"}, "cancelled", 0},
  };
  for (const auto& c : cases) {
    Script s;
    s.replies = c.replies;
    s.failure = c.failure;
    AgentRemoteOperations ops(s.exchange(), "/srv/f", 42);
    std::vector<uint64_t> merged;
    auto r = ops.build_line_index(config, stop, [&](const IndexPiece& p) -> IoResult<void> {
      merged.push_back(p.lines);
      return {};
    });
    EXPECT_EQ(r ? "" : r.error().display(), c.error) << c.name;
    if (!r && c.failure && c.failure->cancelled) {
      EXPECT_EQ(r.error().kind, IoErrorKind::Interrupted);
    }
    EXPECT_EQ(merged.size(), c.merged) << c.name;
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(std::get<wire::BuildIndex>(s.sent[0]), (wire::BuildIndex{"/srv/f", 42, config})) << c.name;
  }
  // A merge that fails ends the exchange.
  Script s;
  s.replies = {part(1, false), part(2, true)};
  AgentRemoteOperations ops(s.exchange(), "/srv/f", 42);
  auto r = ops.build_line_index(config, stop, [](const IndexPiece&) { return io_fail(IoErrorKind::Other, "full"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "agent stopped: full");
}

TEST(AgentOperations, SearchReportsProgressAndHitsAndACancelIsNoError) {
  Script s;
  s.replies = {wire::Progress{10, 100}, wire::Hits{{{1, 2}, {5, 2}}, 2}, wire::Progress{100, 100}, wire::Hits{{{90, 2}}, 9}};
  AgentRemoteOperations ops(s.exchange(), "/f", 100);
  Sink sink;
  RemoteSearchOptions options;
  options.encoding = DocumentEncoding::Windows1252;
  std::vector<EditedPiece> pieces{OriginalRange{0, 50}, std::vector<uint8_t>{'x'}};
  ASSERT_TRUE(ops.search(pieces, q("ab"), options, sink));
  EXPECT_EQ(sink.progress, (std::vector<uint64_t>{10, 100}));
  EXPECT_EQ(sink.hits, (std::vector<SearchHit>{{1, 2}, {5, 2}, {90, 2}}));
  EXPECT_EQ(sink.count, 9u);
  const auto& sent = std::get<wire::SearchAll>(s.sent.at(0));
  EXPECT_EQ(sent.pieces, std::optional(pieces));
  EXPECT_EQ(sent.config, (SearchConfig{4'194'304, 16'777'216, 1'048'576, 1'000'000, 0, DocumentEncoding::Windows1252}));

  Script cancelled;
  cancelled.poll_cancel = true;
  Sink stopping;
  stopping.cancel = true;
  AgentRemoteOperations c(cancelled.exchange(), "/f", 100);
  EXPECT_TRUE(c.search(std::nullopt, q("ab"), {}, stopping));

  Script failing;
  failing.failure = AgentFailure{false, "search.invalidRegex: bad"};
  AgentRemoteOperations f(failing.exchange(), "/f", 100);
  auto r = f.search(std::nullopt, q("ab"), {}, stopping);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "search.invalidRegex: bad");
}

TEST(AgentOperations, FindsCheckTheQueryHereAndUseTheirReplies) {
  Script s;
  AgentRemoteOperations ops(s.exchange(), "/f", 9);
  for (auto bad : {q(""), q("(", true), q("a*", true)}) {
    EXPECT_FALSE(ops.find_next(std::nullopt, bad, 0, true, {}));
    EXPECT_FALSE(ops.find_all(std::nullopt, bad, 10, {}));
  }
  EXPECT_EQ(ops.find_next(std::nullopt, q(""), 0, true, {}).error().kind, QueryErrorKind::EmptyPattern);
  EXPECT_TRUE(s.sent.empty());

  s.replies = {wire::Found{std::nullopt}};
  auto none = ops.find_next(std::nullopt, q("x"), 4, false, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(std::get<wire::FindNext>(s.sent.back()), (wire::FindNext{"/f", 9, std::nullopt, q("x"), 4, false, {}}));
  s.replies = {wire::Found{SearchHit{1, 1}}, wire::Found{SearchHit{3, 1}}};
  auto last = ops.find_next(std::nullopt, q("x"), 0, true, {});
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::optional(SearchHit{3, 1}));

  s.replies = {wire::Hits{{{0, 1}, {2, 1}, {4, 1}}, 3}};
  auto all = ops.find_all(std::nullopt, q("x"), 10, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<SearchHit>{{0, 1}, {2, 1}, {4, 1}}));
  EXPECT_EQ(std::get<wire::FindAll>(s.sent.back()).max_hits, 10u);

  s.replies.clear();
  s.failure = AgentFailure{false, "agent stopped: the channel closed"};
  auto failed = ops.find_all(std::nullopt, q("x"), 10, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "agent stopped: the channel closed");
  EXPECT_EQ(failed.error().code(), "io");
}

}  // namespace
}  // namespace large
