/*
 * Checks how named arguments are read out of a JSON call body and which exact text a refusal
 * carries. Each test builds a call, wraps it in Args and asks for a value as required or optional;
 * the requested C++ type decides what is accepted. A record type takes part through its own
 * ArgReader, shown here with Point. The messages are compared whole, so a change of wording fails
 * these tests.
 */
#include "app/lib/args.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// The command name is fixed because the expected prefix repeats it. The content type decides
// whether the body is read as JSON or counts as raw bytes.
framework::Call call(std::string body, std::string type = "application/json") {
  framework::Call c;
  c.name = "agent_reply";
  c.body.assign(body.begin(), body.end());
  c.content_type = std::move(type);
  return c;
}

constexpr std::string_view kPrefix = "invalid args `id` for command `agent_reply`: ";

TEST(Args, RequiredValueRefusals) {
  struct Case {
    // A body that is valid JSON but not an object has no members, so it gives the same missing-key
    // text as an object without the key. A null is different: the key is there and its type is
    // wrong.
    std::string_view name, body, reason;
  } cases[] = {
      {"missing key", R"({"other":1})", "command agent_reply missing required key id"},
      {"payload not an object", R"([1,2])", "command agent_reply missing required key id"},
      {"null for a required value", R"({"id":null})", "invalid type: null, expected a string"},
      {"number for a string", R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"boolean for a string", R"({"id":true})", "invalid type: boolean `true`, expected a string"},
      {"array for a string", R"({"id":[]})", "invalid type: sequence, expected a string"},
      {"object for a string", R"({"id":{}})", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto the_call = call(std::string(c.body));
    Args args(the_call);
    auto r = args.required<std::string>("id");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, std::string(kPrefix) + std::string(c.reason)) << c.name;
  }
}

TEST(Args, BytesPayloadRefusesNamedValuesRequiredOrOptional) {
  auto the_call = call("\x01\x02", "application/octet-stream");
  Args args(the_call);
  // Optional does not help here: a bytes body has no names at all, so asking for one is an error
  // rather than an absent value.
  const std::string reason = std::string(kPrefix) +
                             "command agent_reply expected a value for key id but the IPC call used a bytes payload";
  EXPECT_EQ(args.required<std::string>("id").error().text, reason);
  EXPECT_EQ(args.optional<std::string>("id").error().text, reason);
}

TEST(Args, NumbersByType) {
  // A whole number outside 0 to 65535 is an invalid value, while a fraction or a string is an
  // invalid type. Nothing is rounded, wrapped or parsed from text.
  struct Case {
    std::string_view body;
    std::string_view error;  // empty: accepted
  } u16_cases[] = {
      {R"({"id":0})", ""},
      {R"({"id":65535})", ""},
      {R"({"id":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"id":"7"})", "invalid type: string \"7\", expected u16"},
  };
  for (const auto& c : u16_cases) {
    auto the_call = call(std::string(c.body));
    auto r = Args(the_call).required<std::uint16_t>("id");
    if (c.error.empty()) EXPECT_TRUE(r) << c.body;
    else EXPECT_EQ(r ? "" : r.error().text, std::string(kPrefix) + std::string(c.error)) << c.body;
  }
  auto big = call(R"({"id":18446744073709551615})");
  // The largest 64-bit value, 2^64 - 1, must come through exactly; a detour through a signed
  // integer or a double would change it.
  EXPECT_EQ(*Args(big).required<std::uint64_t>("id"), UINT64_MAX);
  auto negative = call(R"({"id":-9})");
  EXPECT_EQ(*Args(negative).required<std::int32_t>("id"), -9);
  auto whole = call(R"({"id":3})");
  // A whole number is accepted where a double is wanted, though a fraction is refused for an
  // integer.
  EXPECT_EQ(*Args(whole).required<double>("id"), 3.0);
}

TEST(Args, OptionalValues) {
  // A missing key and an explicit null both read as no value, and false stays a real value. A
  // value of the wrong type is still refused and not treated as absent.
  struct Case {
    std::string_view body;
    bool ok;
    std::optional<bool> value;
  } cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"id":null})", true, std::nullopt},
      {R"({"id":false})", true, false},
      {R"({"id":"no"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto the_call = call(std::string(c.body));
    auto r = Args(the_call).optional<bool>("id");
    ASSERT_EQ(bool(r), c.ok) << c.body;
    if (r) {
      EXPECT_EQ(*r, c.value) << c.body;
    }
  }
  // Members that no argument names are ignored.
  auto extra = call(R"({"unrelated":1,"id":"x"})");
  EXPECT_EQ(*Args(extra).required<std::string>("id"), "x");
  auto empty_body = call("");
  // An empty body acts like an object without members.
  EXPECT_EQ(Args(empty_body).optional<std::string>("id").value(), std::nullopt);
}

struct Point {
  std::uint32_t x = 0;
  std::optional<std::string> label;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after. It must also come before the first use of
// required<Point>.
template <>
struct ArgReader<Point> {
  static std::expected<Point, std::string> read(const nlohmann::json& v) {
    // The fields are read one after another without checks between them, and the reader keeps the
    // error. It has to be asked before p is returned, or a half-filled Point would pass for a good
    // one.
    RecordReader r(v, "Point");
    Point p;
    p.x = r.field<std::uint32_t>("x");
    p.label = r.field<std::optional<std::string>>("label");
    if (r.error()) return std::unexpected(*r.error());
    return p;
  }
};

namespace {

TEST(Args, NestedRecordsAndLists) {
  struct Case {
    std::string_view body, error;
  } cases[] = {
      {R"({"id":{"x":1,"label":"a"}})", ""},
      {R"({"id":{"x":1}})", ""},
      {R"({"id":{"label":"a"}})", "missing field `x`"},
      {R"({"id":{"x":"1"}})", "invalid type: string \"1\", expected u32"},
      {R"({"id":7})", "invalid type: integer `7`, expected struct Point"},
  };
  for (const auto& c : cases) {
    auto the_call = call(std::string(c.body));
    auto r = Args(the_call).required<Point>("id");
    if (c.error.empty()) EXPECT_TRUE(r) << c.body;
    else EXPECT_EQ(r ? "" : r.error().text, std::string(kPrefix) + std::string(c.error)) << c.body;
  }
  auto list = call(R"({"id":["a","b"]})");
  EXPECT_EQ(*Args(list).required<std::vector<std::string>>("id"), (std::vector<std::string>{"a", "b"}));
  auto bad_list = call(R"({"id":["a",2]})");
  // One bad element refuses the whole list.
  EXPECT_EQ(Args(bad_list).required<std::vector<std::string>>("id").error().text,
            std::string(kPrefix) + "invalid type: integer `2`, expected a string");
}

// Paths are strings with one more rule: a NUL refuses the call with the "io" command error;
// a body nested past the argument depth has no members, whatever it holds.
TEST(Args, PathsAndDeepBodies) {
  auto plain = call(R"({"id":"/tmp/a","list":["/x","/y"]})");
  EXPECT_EQ(std::string(*Args(plain).required<Path>("id")), "/tmp/a");
  EXPECT_EQ(Args(plain).required<PathList>("list")->size(), 2u);
  auto nul = call(R"({"id":"/tmp/a\u0000b","list":["/x","/y\u0000"]})");
  // A NUL in the second path is enough to refuse the list, and an optional path is held to the
  // same rule.
  for (auto r : {Args(nul).required<Path>("id").error(), Args(nul).required<PathList>("list").error(),
                 Args(nul).optional<Path>("id").error()}) {
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, CommandError::with_text("io", "the path holds a NUL character"));
  }
  // The JSON escape becomes one character: /tmp/a is 6, the NUL and b make 8.
  EXPECT_EQ(Args(nul).required<std::string>("id")->size(), 8u);  // a plain string may hold one

  struct Depth {
    std::string text;
    bool deep;
  };
  // 128 open brackets are still allowed and 129 are too many. Brackets inside a string do not
  // count, and an escaped quote does not end the string. The last text never closes its braces, so
  // the check works on the raw text and does not need valid JSON.
  const Depth depths[] = {
      {std::string(128, '[') + std::string(128, ']'), false},
      {std::string(129, '[') + std::string(129, ']'), true},
      {"{\"a\":\"" + std::string(500, '[') + "\"}", false},  // inside a string
      {"{\"a\":\"\\\"" + std::string(500, '{') + "\"}", false},
      {std::string(200, '{'), true},
  };
  for (const auto& d : depths) EXPECT_EQ(nesting_exceeds(d.text, kMaxArgumentDepth), d.deep) << d.text.substr(0, 40);
  // The object and 200 arrays make 201 levels, so id is reported as missing although the text
  // holds it.
  auto deep = call("{\"id\":" + std::string(200, '[') + std::string(200, ']') + "}");
  EXPECT_EQ(Args(deep).required<std::string>("id").error().text,
            "invalid args `id` for command `agent_reply`: command agent_reply missing required key id");
}

}  // namespace
}  // namespace app
