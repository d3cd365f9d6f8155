// What a window shows in place of its page when the page cannot start: GTK widgets of its
// own, in the words of the interface's "native." texts (native-texts.json of the embedded
// interface), since no web process may be there to show a page. Knows nothing of why the
// page failed beyond the count of its deaths.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace framework {

class Assets;

struct PageFailedTexts {
  std::string title;
  std::string body;
};

// The texts in the user's language (English for a language tag that starts with "en", else
// Brazilian Portuguese, as the page chooses), {count} filled in; a bare English title when the
// interface carries none.
PageFailedTexts page_failed_texts(const Assets* assets, int deaths);

// The widgets that say so, a heading and the body, in the theme's colours over the whole window.
GtkWidget* page_failed_view(const PageFailedTexts& texts);

}  // namespace framework
