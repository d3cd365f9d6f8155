// Which profiles apply in which folder: nearest folder first, each profile once, the profiles
// of one folder merged in list order, and detections that cannot tell a framework never apply.
#include "core/rename/detect.h"

#include <gtest/gtest.h>

#include <atomic>

namespace core::rename {
namespace {

// A profile whose conventions carry one class call named `mark`, detected by `rules`.
LoadedProfile profile(const std::string& mark, std::string_view rules) {
  LoadedProfile p;
  php::ClassCall call;
  call.function = mark;
  p.conventions.class_calls.push_back(call);
  auto read = analysis::read_rules(rules);
  EXPECT_TRUE(read) << read.error();
  if (read) p.rules = std::move(*read);
  return p;
}

std::vector<std::string> marks(const php::Conventions& c) {
  std::vector<std::string> out;
  for (const auto& call : c.class_calls) out.push_back(call.function.value_or(""));
  return out;
}

analysis::ProjectSnapshot snapshot(std::initializer_list<std::pair<const char*, const char*>> files) {
  analysis::ProjectSnapshot s;
  for (const auto& [path, text] : files) s.files.emplace(path, text ? std::optional<std::string>(text) : std::nullopt);
  return s;
}

TEST(RenameDetect, NearestFolderWinsAndOneFolderMergesInListOrder) {
  const std::vector<LoadedProfile> profiles = {
      profile("first", R"({"id":"a","detect":{"files":["artisan"]}})"),
      profile("second", R"({"id":"b","detect":{"regex":[{"file":"composer.json","regex":"laravel/framework"}]}})"),
      profile("third", R"({"id":"c","detect":{"any":[{"files":["spark"]},{"files":["system/*.php"]}]}})"),
      // Only json tests: holds nowhere as far as a rename is concerned.
      profile("json", R"({"id":"d","detect":{"json":[{"file":"composer.json","pointer":"/name"}]}})"),
      profile("none", R"({"id":"e"})"),
  };
  const std::map<std::string, analysis::ProjectSnapshot> disk = {
      {"/srv/app/app/Http", snapshot({})},
      {"/srv/app/app", snapshot({})},
      {"/srv/app", snapshot({{"artisan", nullptr}, {"composer.json", R"({"name":"x","require":{"laravel/framework":"^10"}})"}})},
      {"/srv", snapshot({{"system/core.php", nullptr}, {"artisan", nullptr}, {"composer.json", R"({"name":"y"})"}})},
      {"/", snapshot({{"spark", nullptr}})},
  };
  std::vector<std::string> asked;
  const auto of = [&](const std::string& folder) {
    asked.push_back(folder);
    auto it = disk.find(folder);
    return it == disk.end() ? analysis::ProjectSnapshot{} : it->second;
  };
  const auto got = detect_framework_folders(profiles, {"/srv/app/app/Http", "/srv/app/app", "/srv/app", "/srv", "/"}, of);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "/srv");
  EXPECT_EQ(marks(*got[0].second), (std::vector<std::string>{"third"}));
  EXPECT_EQ(got[1].first, "/srv/app");
  EXPECT_EQ(marks(*got[1].second), (std::vector<std::string>{"first", "second"}));
  // The json-only and empty detections stay pending, so every folder is looked at.
  EXPECT_EQ(asked.size(), 5u);

  // Once every profile applied, no further folder is read.
  asked.clear();
  const std::vector<LoadedProfile> two(profiles.begin(), profiles.begin() + 2);
  const auto near = detect_framework_folders(two, {"/srv/app/app", "/srv/app", "/srv", "/"}, of);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"/srv/app/app", "/srv/app"}));

  EXPECT_TRUE(detect_framework_folders({}, {"/srv"}, of).empty());
}

TEST(RenameDetect, AnUnlessPartKeepsTheProfilePending) {
  const std::vector<LoadedProfile> profiles = {
      profile("ci3", R"({"id":"a","detect":{"files":["index.php"],"unless":{"files":["spark"]}}})")};
  FolderConventions map;
  EXPECT_TRUE(apply_detected_profile(profiles, 0, snapshot({{"index.php", nullptr}, {"spark", nullptr}}), map, "/a"));
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(apply_detected_profile(profiles, 0, snapshot({{"index.php", nullptr}}), map, "/b"));
  ASSERT_EQ(map.count("/b"), 1u);
  // Applying again in the same folder merges again: nothing is deduplicated.
  EXPECT_FALSE(apply_detected_profile(profiles, 0, snapshot({{"index.php", nullptr}}), map, "/b"));
  EXPECT_EQ(marks(map.at("/b")), (std::vector<std::string>{"ci3", "ci3"}));
}

// A detection out of its bound (a pattern too costly for the file, a stop) ends the search with
// why, never as a framework that is not there.
TEST(RenameDetect, ADetectionOutOfItsBoundEndsTheSearch) {
  std::string costly = "[ab]*a";
  for (int i = 0; i < 60000; ++i) costly += "[ab]";
  costly += "c";
  const std::vector<LoadedProfile> profiles = {
      profile("slow", R"({"id":"a","detect":{"regex":[{"file":"composer.json","regex":")" + costly + R"("}]}})")};
  const std::string ab(100000, 'a');
  const auto of = [&](const std::string&) {
    analysis::ProjectSnapshot s;
    s.files.emplace("composer.json", ab);
    return s;
  };
  std::atomic<bool> stop{true};
  const analysis::DetectBound stopped(analysis::kDetectTimeLimit, &stop);
  const struct {
    const analysis::DetectBound* bound;
    analysis::RunFailure::Kind kind;
  } cases[] = {{nullptr, analysis::RunFailure::Kind::TooLong}, {&stopped, analysis::RunFailure::Kind::Cancelled}};
  for (const auto& k : cases) {
    try {
      detect_framework_folders(profiles, {"/srv/app", "/srv"}, of, k.bound);
      ADD_FAILURE() << "no stop";
    } catch (const DetectionStopped& e) {
      EXPECT_EQ(e.failure.kind, k.kind);
    }
  }
}

TEST(RenameDetect, TheFileListsJoinEveryProfile) {
  const std::vector<LoadedProfile> profiles = {
      profile("a", R"({"id":"a","detect":{"files":["artisan","routes/*.php"],
                       "regex":[{"file":"composer.json","regex":"x"}]}})"),
      profile("b", R"({"id":"b","detect":{"files":["composer.json","app/**/*.php"],
                       "any":[{"regex":[{"file":"routes/*.php","regex":"Route"}]}],
                       "unless":{"files":["spark"]}}})"),
  };
  const auto files = detection_files(profiles);
  EXPECT_EQ(files.names, (std::vector<std::string>{"artisan", "composer.json", "spark"}));
  EXPECT_EQ(files.entries, (std::vector<std::pair<std::string, bool>>{{"routes/*.php", true}, {"app/**/*.php", false}}));
  const auto request = detection_request(files);
  EXPECT_EQ(request.literals, files.names);
  ASSERT_EQ(request.globs.size(), 2u);
  EXPECT_EQ(request.globs[0].pattern, "routes/*.php");
  EXPECT_TRUE(request.globs[0].read);
  EXPECT_FALSE(request.globs[1].read);
}

}  // namespace
}  // namespace core::rename
