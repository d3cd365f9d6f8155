// The clipboard's failures as "copy.failed": each kind with its own text, as message and detail.
#include <gtest/gtest.h>

#include "app/clipboard.h"

namespace app {
namespace {

using Kind = framework::ClipboardError::Kind;

TEST(ClipboardFailures, EachKindHasItsText) {
  // Unsupported carries "no display", yet its expected text leaves that out; of these kinds, Other
  // is the one whose own message is appended, after a colon. Texts are compared whole, so any
  // change of wording in the mapping must be repeated here.
  const std::vector<std::pair<framework::ClipboardError, std::string>> cases = {
      {{Kind::Empty, ""}, "The clipboard contents were not available in the requested format or the clipboard is empty."},
      {{Kind::Unsupported, "no display"}, "The selected clipboard is not supported with the current system configuration."},
      {{Kind::Occupied, ""}, "The native clipboard is not accessible due to being held by another party."},
      {{Kind::Conversion, ""},
       "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
       "appropriate format."},
      {{Kind::Other, "the X server went away"}, "Unknown error while interacting with the clipboard: the X server went away"},
  };
  for (const auto& [error, text] : cases) {
    const auto e = clipboard::copy_failed(error);
    EXPECT_EQ(e.zova, "copy.failed");
    EXPECT_EQ(e.message, text);
    // Stops here when the detail is absent, because the next line dereferences it. Detail repeats
    // the message and is set for each kind.
    ASSERT_TRUE(e.detail.has_value());
    EXPECT_EQ(*e.detail, text);
  }
}

}  // namespace
}  // namespace app
