// Commands that exist only under automation ("automation:…"), for the end-to-end tests and
// the channel benchmark: they drive channels and events from backend threads as a program
// would, without a program behind them.
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "framework/application.h"
#include "framework/channel.h"

namespace framework {

namespace {

// The byte `j` of message `i` of a burst, so the page can check every byte it gets.
std::uint8_t pattern(std::uint64_t i, std::uint64_t j) { return static_cast<std::uint8_t>((i * 131 + j * 7) & 0xff); }

std::uint64_t count_of(const nlohmann::json& args, const char* key, std::uint64_t fallback, std::uint64_t limit) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return fallback;
  return std::min<std::uint64_t>(it->get<std::uint64_t>(), limit);
}

}  // namespace

void Application::dispatch_automation(Call call, Reply reply) {
  nlohmann::json args = nlohmann::json::parse(call.body_text(), nullptr, false);
  if (!args.is_object()) args = nlohmann::json::object();

  if (call.name == "automation:channel_burst") {
    // {channel, count, size, kind: "json"|"bytes"}: `count` messages from a
    // thread of their own, then the end.
    auto channel = Channel::from_arg(call, args.value("channel", nlohmann::json()));
    if (!channel) return reply.error(json_string(channel.error()));
    std::uint64_t count = count_of(args, "count", 1, 100'000'000);
    std::uint64_t size = count_of(args, "size", 1024, 64u << 20);
    bool bytes = args.value("kind", std::string("json")) == "bytes";
    std::thread([channel = *channel, count, size, bytes] {
      std::vector<std::uint8_t> chunk(size);
      nlohmann::json message = {{"i", 0}};
      for (std::uint64_t i = 0; i < count; ++i) {
        // A producer that outruns the page waits rather than piling up memory.
        while (channel.backlog() > (64u << 20) && channel.open()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        bool sent;
        if (bytes) {
          for (std::uint64_t j = 0; j < size; ++j) chunk[j] = pattern(i, j);
          sent = channel.send_bytes(chunk);
        } else {
          message["i"] = i;
          sent = channel.send(message);
        }
        if (!sent) return;
      }
      channel.end();
    }).detach();
    return reply.json("null");
  }
  if (call.name == "automation:emit") {
    // {event, payload, label}: emitted from another thread, to one label or to all.
    std::string event = args.value("event", std::string());
    nlohmann::json payload = args.value("payload", nlohmann::json());
    std::optional<std::string> label;
    if (args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
    std::thread([&] {
      if (label)
        emit_to(*label, event, payload);
      else
        emit(event, payload);
    }).join();
    return reply.json("null");
  }
  if (call.name == "automation:create_window") {
    // {label}: a window made at run time from the declared window's configuration.
    WindowConfig config = context_.windows.empty() ? WindowConfig{} : context_.windows.front();
    config.label = args.value("label", std::string());
    auto created = create_window(config);
    if (!created) return reply.error(json_string(created.error()));
    return reply.json(nlohmann::json((*created)->label()).dump());
  }
  if (call.name == "automation:prefer_dark") {
    // {dark}: the desktop's light or dark preference, changed as a settings daemon changes it.
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return reply.error(json_string("no GTK settings"));
    gboolean dark = args.value("dark", false) ? TRUE : FALSE;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    return reply.json("null");
  }
  if (call.name == "automation:bytes") {
    // {size}: the same pattern as one raw answer, to compare the pull road with channels.
    std::uint64_t size = count_of(args, "size", 1024, 256u << 20);
    std::uint64_t index = count_of(args, "index", 0, ~0ull);
    std::vector<std::uint8_t> out(size);
    for (std::uint64_t j = 0; j < size; ++j) out[j] = pattern(index, j);
    return reply.bytes(std::move(out));
  }
  reply.error(json_string("Command " + call.name + " not found"));
}

}  // namespace framework
