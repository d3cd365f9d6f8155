#include "app/analysis/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>

#include "app/analysis/secrets.h"
#include "app/lib/private_files.h"
#include "base/base64.h"
#include "base/fnv1a.h"
#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/packages/installed.h"

namespace app::analysis {

namespace {

// Bridge scripts are small programs; this only bounds what a broken package makes us read.
constexpr uint64_t kMaxBridgeBytes = 16ull << 20;
constexpr size_t kDetailBytes = 1500;

std::string temp_base(const Config& config) {
  if (config.temp_dir) return *config.temp_dir;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool holds_exactly(const std::string& path, std::string_view script) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      static_cast<uint64_t>(st.st_size) != script.size())
    return false;
  std::string held(script.size(), '\0');
  size_t at = 0;
  while (at < held.size()) {
    const ssize_t n = ::read(fd.get(), held.data() + at, held.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return held == script;
}

// Raw DEFLATE (no zlib or gzip wrapper) at level 9, as PHP's gzinflate reads it.
std::string raw_deflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string base64(std::string_view bytes) {
  return base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The last `limit` bytes, the cut moved forward onto a character's first byte.
std::string tail_bytes(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = text.size() - limit;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return std::string(text.substr(cut));
}

}  // namespace

std::expected<std::string, CommandError> local_bridge_file(const Config& config, std::string_view script) {
  auto folder = private_temp_folder(temp_base(config), "kiv-code-bridge-" + std::to_string(::getuid()));
  if (!folder) return std::unexpected(folder.error());
  const std::string path = *folder + "/kiv-code-bridge-" + base::fnv1a64_hex(script) + ".php";
  if (holds_exactly(path, script)) return path;
  // Written beside and renamed over: a run of the same script never sees half a file.
  std::string temp = path + ".XXXXXX";
  base::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(core::io_error_to_command_error(errno));
  auto written = base::write_all(fd.get(), std::span(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(core::io_error_to_command_error(written.error()));
  }
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(core::io_error_to_command_error(err));
  }
  return path;
}

std::optional<CommandError> bridge_run_failure(const RunOutput& out, std::chrono::seconds limit) {
  const std::string seconds = std::to_string(limit.count()) + " s";
  if (out.timed_out) {
    // What PHP said before it was stopped (kept by local runs) tells a start that hangs.
    if (out.err.find(kBridgeBooting) != std::string::npos && out.err.find(kBridgeBooted) == std::string::npos)
      return CommandError("analysis.bootTimedOut", "the application did not start within " + seconds, seconds);
    return CommandError("analysis.timedOut", "no answer within " + seconds, seconds);
  }
  if (out.stopped) return CommandError("analysis.stopped", "stopped", "stopped");
  if (out.cut) {
    const std::string cap = std::to_string(kCaptureLimit >> 20) + " MiB";
    return CommandError("analysis.answerTooLarge", "the answer is larger than " + cap, cap);
  }
  return std::nullopt;
}

std::expected<std::string, CommandError> read_bridge_answer(const RunOutput& out) {
  const std::string_view text = out.out;
  const size_t last = text.rfind(kBridgeMarker);
  if (last != std::string_view::npos && last >= kBridgeMarker.size()) {
    const size_t first = text.rfind(kBridgeMarker, last - kBridgeMarker.size());
    if (first != std::string_view::npos) {
      const std::string_view between = text.substr(first + kBridgeMarker.size(), last - first - kBridgeMarker.size());
      auto value = nlohmann::ordered_json::parse(between, nullptr, false);
      if (!value.is_discarded()) return std::string(base::trim_unicode_white_space(between));
    }
  }
  const std::string status = out.status ? "Some(" + std::to_string(*out.status) + ")" : "None";
  // The start marks are the bridge's own, not what PHP said.
  std::string err = out.err;
  for (const std::string_view mark : {kBridgeBooting, kBridgeBooted})
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at))
      err.erase(at, mark.size() + (at + mark.size() < err.size() && err[at + mark.size()] == '\n' ? 1 : 0));
  std::string_view said = base::trim_unicode_white_space(err);
  if (said.empty()) said = base::trim_unicode_white_space(out.out);
  return std::unexpected(CommandError("analysis.bridge", "no answer (exit " + status + ")", tail_bytes(said, kDetailBytes)));
}

Result run_bridge(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config) {
  auto given = read_args(c.args, Opt<std::string>{"job"}, Opt<std::string>{"connection"}, Req<Path>{"root"},
                         Req<std::string>{"package"}, Req<RunSpec>{"spec"}, Req<std::string>{"action"},
                         Opt<nlohmann::json>{"params"});
  if (!given) return std::unexpected(given.error());
  auto& [job, connection, root, package, spec, action, params] = *given;

  auto rules = load_package_analyzer(config, package);
  if (!rules) return std::unexpected(rules.error());
  auto manifest = load_installed_package_json(config, package);
  if (!manifest) return std::unexpected(manifest.error());
  const auto& runtime = rules->runtime;
  auto bridge = runtime.is_object() ? runtime.find("bridge") : runtime.end();
  if (!runtime.is_object() || bridge == runtime.end() || !bridge->is_string())
    return std::unexpected(CommandError::with_text("analysis.noBridge", package + " has no bridge"));
  auto rel = core::packages::validate_package_relpath(bridge->get_ref<const std::string&>());
  if (!rel) return std::unexpected(rel.error());
  auto script = core::packages::read_whole(manifest->dir / *rel, kMaxBridgeBytes);
  if (!script) return std::unexpected(script.error());
  if (!base::is_valid_utf8(*script)) return std::unexpected(core::io_error_text(std::string(kNotUtf8)));

  auto target = resolve_analysis_target(ssh, connection, root);
  if (!target) return std::unexpected(target.error());
  // Members in ascending key order, compact.
  const std::string params_arg = base64(nlohmann::json(params.value_or(nullptr)).dump());

  auto registration = register_analysis_job(state, job);
  // The application may tell a secret anywhere: in a fact, a route, a failure's bindings.
  const auto secrets = project_secrets(*target, *registration->job());
  if (!secrets) return std::unexpected(secrets.error());
  std::expected<RunOutput, CommandError> out = std::unexpected(CommandError("analysis.failed", "not run"));
  if (target->session) {
    const std::string_view code = core::analysis::skip_bom_and_php_open_tag(*script);
    const auto args = [&](std::string program) {
      return std::vector<std::string>{"-d", "display_errors=stderr", "-r", std::move(program), action, params_arg};
    };
    out = run_php_command(*target, spec, args("eval(gzinflate(base64_decode('" + base64(raw_deflate(code)) + "')));"),
                          *registration->job());
    // A server whose PHP cannot inflate gets the code as it is.
    if (out && !out->stopped && out->err.find("gzinflate") != std::string::npos &&
        out->out.find(kBridgeMarker) == std::string::npos)
      out = run_php_command(*target, spec, args("eval(base64_decode('" + base64(code) + "'));"), *registration->job());
  } else {
    auto file = local_bridge_file(config, *script);
    if (!file) return std::unexpected(file.error());
    out = run_php_command(*target, spec, {"-d", "display_errors=stderr", *file, action, params_arg},
                          *registration->job());
  }
  if (!out) return std::unexpected(out.error());
  auto failed = bridge_run_failure(*out, run_timeout(spec));
  if (failed) return std::unexpected(std::move(*failed));
  auto answer = read_bridge_answer(*out);
  if (!answer) return std::unexpected(masked_error(answer.error(), *secrets));
  return JsonText{masked_json_text(std::move(*answer), *secrets)};
}

}  // namespace app::analysis
