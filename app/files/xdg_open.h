// Handing addresses and folders to the desktop through "xdg-open": the checks of web
// addresses, site paths and contact links, and the detached start of the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/lib/error_json.h"

namespace app::files {

// The product's web site (ends in "/") and the maker's contact mail address.
inline constexpr std::string_view kSiteAddress = "https://kivcode.io/";
inline constexpr std::string_view kContactAddress = "contact@kivcode.io";

// Starts "xdg-open" from the search path with `target` as its only argument, sharing our
// standard streams, and returns once it has started. It is not our child: nobody waits
// for it, and its exit status and output are ignored. "io" when it cannot be started.
std::expected<void, CommandError> xdg_open(const std::string& target);

// The address itself when it is an http(s) address of at most 4,096 bytes without white
// space, control characters or double quotes; else "bad url".
std::expected<std::string, CommandError> url_target(const std::string& url);
// The site address followed by `path` without its leading "/"s; "bad site path" for any
// character but ASCII letters, digits and "/-_.#".
std::expected<std::string, CommandError> site_target(std::string_view path);
// "mailto:" with the contact address and the subject "Kiv Zova " and the version's
// letters, digits, "-" and ".".
std::string contact_target(std::string_view version);

// The folder a file manager shows for `path`: the path itself when it is a folder, else
// its parent; made absolute (links kept) so "xdg-open" never reads it as an option.
std::expected<std::string, CommandError> reveal_target(const std::string& path);

}  // namespace app::files
