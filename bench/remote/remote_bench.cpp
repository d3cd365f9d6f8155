// Publishing remote-control events: each `remote_publish` through the dispatcher (sealing,
// counting and the keyring write of the saved session included) beside `secret-tool store` of
// the same record, alternated, with 2 KB events at the interface's delta pace (ten a second) to
// a device behind a relay hub of our own, gnome-keyring running (bench/remote/run.sh starts it).
// Also prints the time from a publish to the frame reaching the hub.
//   kiv-bench-remote [events, default 100]
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "app/remote/commands.h"
#include "app/remote/remote.h"
#include "app/remote/session.h"
#include "app/tests/remote_hub.h"
#include "base/base64.h"
#include "bench/harness.h"
#include "core/remote/keys.h"

namespace {

using json = nlohmann::ordered_json;
using app::remote::Connection;
using app::remote::Saved;

// Times one publish from just before the dispatch until it returns. The reply lambda fills the
// local `answer` by reference and the check follows at once, so the command has to answer within
// the dispatch call: a reply that came later would find `answer` still empty and end the
// benchmark.
double publish_once(app::Dispatcher& dispatcher, const json& event) {
  framework::Call call;
  call.name = "remote_publish";
  // Built before the clock starts, so serialising the 2 KB event is not part of the figure.
  const std::string body = json{{"window", "main"}, {"event", event}}.dump();
  call.body.assign(body.begin(), body.end());
  call.content_type = "application/json";
  call.window = "main";
  std::string answer;
  const auto start = bench::Clock::now();
  dispatcher.dispatch(std::move(call), framework::Reply([&](framework::Answer a) { answer.assign(a.body.begin(), a.body.end()); }));
  const double ms = bench::ms_since(start);
  if (answer != "true") {
    std::fprintf(stderr, "remote_publish answered %s\n", answer.c_str());
    std::exit(1);
  }
  return ms;
}

// The record goes to a file first, outside the measured time, and the tool reads it as its
// standard input. The figure is the whole run of the process in milliseconds: 0.012 s comes back
// as 12.
double secret_tool_store(const bench::TempFolder& dir, const std::string& record) {
  const std::string input = dir.file("record");
  FILE* f = std::fopen(input.c_str(), "w");
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  bench::RunSpec spec;
  // An account of its own, so that the peer's writes never replace the session's entry under
  // `remote/main`.
  spec.argv = {"secret-tool", "store", "--label=Kiv Zova", "service", "Kiv Zova", "account", "remote/bench-peer"};
  spec.stdin_path = input;
  return 1000 * bench::run_checked(spec).seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  const int events = argc > 1 ? std::atoi(argv[1]) : 100;
  bench::TempFolder dir("kiv-bench-remote");
  // Made before SSL_CERT_FILE is set, which takes its path from the hub, and both come before the
  // session starts to connect.
  app::testing::TestHub hub(dir.path().string());
  ::setenv("SSL_CERT_FILE", hub.ca_file().c_str(), 1);

  app::remote::Remote remote;  // the desktop keyring
  Saved s;
  s.hub = hub.base();
  s.session_id = "bench";
  s.executor_token = "token";
  const auto secret = core::remote::secret_key_bytes(core::remote::generate_executor_key());
  s.executor_secret = base::base64_encode(secret);
  s.session_key = base::base64_encode(core::remote::random_bytes(32));
  s.expires_at = "2030-01-01T00:00:00Z";
  // Only the public half of the device's key is kept, so nothing here can open the sealed events;
  // the hub's frames are counted, not read.
  s.devices["phone"] = {"Phone", base::base64_encode(core::remote::public_key_bytes(core::remote::generate_executor_key()))};
  auto outbox = std::make_shared<app::remote::Outbox>();
  auto stop = std::make_shared<app::remote::StopSignal>();
  {
    // The lock ends with this block, before the session starts on the same shared state. The
    // entry's key `main` is also the window that each publish names.
    std::lock_guard lock(remote.shared->mutex);
    remote.shared->connections.emplace("main", Connection{s, app::remote::Sender(outbox, stop), {}, {}});
  }
  app::remote::start_hub_session(remote.shared, "main", outbox, stop, [](const json&) {});
  // The socket list is checked for empty before its first element is read, as the session may not
  // have connected yet.
  if (!hub.wait([&] { return !hub.sockets().empty() && !hub.sockets()[0]->texts.empty(); })) {
    std::fprintf(stderr, "the hub saw no session\n");
    return 1;
  }
  hub.send_text(0, R"({"type":"ready"})");

  app::WorkerPool pool(1);
  app::Dispatcher dispatcher(pool);
  auto table = app::remote::commands(remote);
  dispatcher.add(table);

  const json event = {{"type", "assistant_delta"}, {"text", std::string(2000, 'x')}};
  // The same record the publish writes, for the peer.
  std::string record;
  {
    // Copied once, before the first publish, so every peer run stores the same text.
    std::lock_guard lock(remote.shared->mutex);
    record = app::remote::saved_to_text(remote.shared->connections.at("main").saved);
  }
  std::vector<double> latency;
  // Starts at 1 for the text the session sent before `ready`: the first publish raises it to 2 and
  // waits until the hub holds two texts.
  size_t frames = 1;
  const auto pairs = bench::alternate(
      events,
      [&] {
        // One start serves both the latency and the pace. A publish whose frame arrives after 12
        // ms sleeps the other 88; one that takes over 100 ms does not sleep at all.
        const auto start = bench::Clock::now();
        const double ms = publish_once(dispatcher, event);
        ++frames;
        // Waited for after `ms` is taken, so the way to the hub counts in `latency` but not in the
        // ratio.
        hub.wait([&] { return hub.sockets()[0]->texts.size() >= frames; });
        latency.push_back(bench::ms_since(start));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
        return ms;
      },
      [&] {
        const auto start = bench::Clock::now();
        const double ms = secret_tool_store(dir, record);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
        return ms;
      });
  {
    std::lock_guard lock(remote.shared->mutex);
    remote.shared->connections.clear();
  }
  // Removes both entries the run leaves in the keyring. The results are ignored, so an entry that
  // is not there does not stop the report.
  bench::RunSpec clear;
  clear.argv = {"secret-tool", "clear", "service", "Kiv Zova", "account", "remote/bench-peer"};
  bench::run_process(clear);
  clear.argv = {"secret-tool", "clear", "service", "Kiv Zova", "account", "remote/main"};
  bench::run_process(clear);

  fmt::print("remote_publish of 2 KB events, {} alternated with secret-tool store ({})\n", events, bench::machine_load());
  fmt::print("  remote_publish   p50 {:.2f} ms  p99 {:.2f} ms\n", bench::percentile(pairs.ours, 0.5), bench::percentile(pairs.ours, 0.99));
  fmt::print("  secret-tool      p50 {:.2f} ms  p99 {:.2f} ms\n", bench::percentile(pairs.peer, 0.5), bench::percentile(pairs.peer, 0.99));
  // The median alone decides the verdict: 3.5 ms against 10 ms is 0.35 and still meets the goal. A
  // missed goal is only printed; the exit status stays 0.
  fmt::print("  ratio            min {:.3f}  median {:.3f}  (goal <= 0.35: {})\n", pairs.ratio_min(), pairs.ratio_median(),
             bench::verdict(pairs.ratio_median() <= 0.35));
  fmt::print("  publish to hub   p50 {:.2f} ms  p99 {:.2f} ms\n", bench::percentile(latency, 0.5), bench::percentile(latency, 0.99));
  return 0;
}
