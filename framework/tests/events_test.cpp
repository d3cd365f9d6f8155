/*
 * Checks event targets, event names and the table that decides which listeners hear an event. The
 * routing tests share a fixture that registers five listeners in each of two windows, then resolve
 * a target into deliveries, one per page, each with its handler numbers and event ids. The ids
 * that add returned are kept, because removal and delivery both refer to a listener by them.
 */
#include "framework/events.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

using Kind = EventTarget::Kind;

TEST(EventTarget, ReadsTheFiveKindsAndRefusesTheRest) {
  EXPECT_EQ(EventTarget::from_json({{"kind", "Any"}}).value(), EventTarget::any());
  // Null stands for every target, and a bare string is short for the AnyLabel kind.
  EXPECT_EQ(EventTarget::from_json(nullptr).value(), EventTarget::any());
  EXPECT_EQ(EventTarget::from_json("w-1").value(), EventTarget::any_label("w-1"));
  for (auto [name, kind] : {std::pair{"AnyLabel", Kind::AnyLabel}, std::pair{"Window", Kind::Window},
                            std::pair{"Webview", Kind::Webview}, std::pair{"WebviewWindow", Kind::WebviewWindow}}) {
    auto t = EventTarget::from_json({{"kind", name}, {"label", "main"}});
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->kind, kind);
    EXPECT_EQ(t->label, "main");
    // These four kinds need a label; without one the result is empty rather than a target that
    // matches everything.
    EXPECT_FALSE(EventTarget::from_json({{"kind", name}})) << name << " without a label";
  }
  EXPECT_FALSE(EventTarget::from_json({{"kind", "Everywhere"}}));
  EXPECT_FALSE(EventTarget::from_json(42));
}

TEST(EventNames, LettersDigitsAndFourMarks) {
  for (auto ok : {"open-args", "kiv://resized", "a_b:c/d", "X9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  // The empty name is refused too, and "é" shows that letters means ASCII letters.
  for (auto bad : {"", "has space", "semi;colon", "quote\"", "é"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// Two windows, each listening in every way for "ping".
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* w : {"main", "w-1"}) {
      // The handler numbers repeat in both windows, so a result is told apart by its window, while
      // the value returned by add names one listener.
      handlers[w]["any"] = listeners.add(w, w, "ping", EventTarget::any(), 10);
      handlers[w]["window"] = listeners.add(w, w, "ping", EventTarget::window(w), 11);
      handlers[w]["webview"] = listeners.add(w, w, "ping", EventTarget::webview(w), 12);
      handlers[w]["both"] = listeners.add(w, w, "ping", {Kind::WebviewWindow, w}, 13);
      // This listener must stay out of every "ping" result. It also brings each window to five
      // listeners, which the size check after a removal counts on.
      listeners.add(w, w, "other", EventTarget::any(), 14);
    }
  }
  // Handler numbers that hear `target`, by window.
  std::map<std::string, std::vector<std::uint64_t>> heard(const EventTarget& target) {
    std::map<std::string, std::vector<std::uint64_t>> out;
    // Handlers are appended in the order resolve gives them, so the expected lists also fix
    // registration order within a page.
    for (const auto& d : listeners.resolve("ping", target))
      for (auto [handler, id] : d.handlers) out[d.window].push_back(handler);
    return out;
  }
  Listeners listeners;
  std::map<std::string, std::map<std::string, std::uint64_t>> handlers;
};

TEST_F(Routing, TargetsChooseThePagesAndListenerTargetsTheListeners) {
  using Heard = std::map<std::string, std::vector<std::uint64_t>>;
  EXPECT_EQ(heard(EventTarget::any()), (Heard{{"main", {10, 11, 12, 13}}, {"w-1", {10, 11, 12, 13}}}));
  EXPECT_EQ(heard(EventTarget::any_label("w-1")), (Heard{{"w-1", {10, 11, 12, 13}}}));
  // A window target reaches the Any listener (10), the Window one (11) and the WebviewWindow one
  // (13), but passes over the Webview one (12). The webview target below mirrors this with 12 in
  // place of 11.
  EXPECT_EQ(heard(EventTarget::window("main")), (Heard{{"main", {10, 11, 13}}}));
  EXPECT_EQ(heard(EventTarget::webview("main")), (Heard{{"main", {10, 12, 13}}}));
  EXPECT_EQ(heard({Kind::WebviewWindow, "w-1"}), (Heard{{"w-1", {10, 11, 12, 13}}}));
  EXPECT_EQ(heard(EventTarget::any_label("w-2")), Heard{});
}

TEST_F(Routing, DeliveriesCarryTheEventIdsTheListenersGot) {
  auto deliveries = listeners.resolve("ping", EventTarget::window("w-1"));
  ASSERT_EQ(deliveries.size(), 1u);
  // Each pair is the page's handler number, then the event id that add returned for it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {10, handlers["w-1"]["any"]}, {11, handlers["w-1"]["window"]}, {13, handlers["w-1"]["both"]}};
  EXPECT_EQ(deliveries[0].handlers, expected);
}

TEST_F(Routing, OnlyTheListeningPageStopsItsListener) {
  std::uint64_t id = handlers["main"]["any"];
  EXPECT_FALSE(listeners.remove("w-1", "ping", id)) << "another page's listener";
  EXPECT_FALSE(listeners.remove("main", "other", id)) << "another event";
  EXPECT_TRUE(listeners.remove("main", "ping", id));
  EXPECT_FALSE(listeners.remove("main", "ping", id)) << "twice";
  EXPECT_EQ(heard(EventTarget::any_label("main")), (std::map<std::string, std::vector<std::uint64_t>>{{"main", {11, 12, 13}}}));
}

TEST_F(Routing, APageThatGoesForgetsAllItsListeners) {
  listeners.remove_window("main");
  EXPECT_FALSE(listeners.has("main", "ping"));
  EXPECT_FALSE(listeners.has("main", "other"));
  EXPECT_TRUE(listeners.has("w-1", "ping"));
  // Ten listeners were added, five per window; dropping those of "main" leaves the five of "w-1".
  EXPECT_EQ(listeners.size(), 5u);
  EXPECT_TRUE(listeners.resolve("ping", EventTarget::any_label("main")).empty());
}

}  // namespace
}  // namespace framework
