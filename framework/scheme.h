// The two URL schemes of the shared web context: the app scheme serves the embedded
// interface, the ipc scheme carries the pages' calls (Application's serve_app_scheme,
// serve_ipc_scheme and dispatch are defined in scheme.cpp), and reading the body of a call
// from WebKit's stream without blocking the main loop.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace framework {

// Reads `input` (may be null: no body) to its end on the main loop, then calls `done` once
// with the bytes, or with nothing when the stream failed part way.
void read_request_body(GInputStream* input, std::function<void(std::optional<std::vector<std::uint8_t>>)> done);

}  // namespace framework
