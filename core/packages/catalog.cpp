#include "core/packages/catalog.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/http/http_client.h"
#include "core/packages/installed.h"
#include "core/packages/minisign.h"
#include "core/packages/npm.h"
#include "core/packages/signing_times.h"

namespace core::packages {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

CommandError network(std::string text) { return CommandError("packages.network", std::move(text)); }
CommandError signature(std::string text) { return CommandError("packages.signature", std::move(text)); }
CommandError invalid(std::string text) { return CommandError("packages.invalid", std::move(text)); }

std::string sha256_hex(std::string_view data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The parser's description and where it stopped, as "… at line L column C".
std::string json_error_text(const nlohmann::json::parse_error& e, std::string_view text) {
  std::string what = e.what();
  const auto colon = what.find(": ");
  if (colon != std::string::npos) what = what.substr(colon + 2);
  size_t line = 1, column = 0;
  const size_t upto = std::min<size_t>(e.byte ? e.byte : 1, text.size() + 1);
  for (size_t i = 0; i + 1 < upto && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return what + " at line " + std::to_string(line) + " column " + std::to_string(column + 1);
}


struct CatalogFile {
  std::string path;
  uint64_t size = 0;
  std::string sha256;
};

// "files" as a list of {path, size, sha256}; the reader's text names what is wrong.
std::expected<std::vector<CatalogFile>, std::string> read_files(const Json& entry) {
  std::vector<CatalogFile> files;
  if (!entry.contains("files")) return files;
  const Json& list = entry["files"];
  if (!list.is_array()) return std::unexpected("invalid type: " + std::string(list.type_name()) + ", expected a sequence");
  for (const Json& f : list) {
    if (!f.is_object()) return std::unexpected("invalid type: " + std::string(f.type_name()) + ", expected struct CatalogFile");
    for (const char* member : {"path", "size", "sha256"})
      if (!f.contains(member)) return std::unexpected("missing field `" + std::string(member) + "`");
    if (!f["path"].is_string()) return std::unexpected("invalid type: " + std::string(f["path"].type_name()) + ", expected a string");
    if (!f["sha256"].is_string())
      return std::unexpected("invalid type: " + std::string(f["sha256"].type_name()) + ", expected a string");
    if (!f["size"].is_number_unsigned())
      return std::unexpected("invalid value: " + f["size"].dump() + ", expected u64");
    files.push_back({f["path"].get<std::string>(), f["size"].get<uint64_t>(), f["sha256"].get<std::string>()});
  }
  return files;
}

// The "npm" object of a staged package's package.json; null when it has none.
nlohmann::json npm_dependencies(const fs::path& staged) {
  auto text = read_whole(staged / "package.json", kMaxPackageFileBytes);
  if (!text) return nullptr;
  auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("npm")) return nullptr;
  return manifest["npm"];
}

}  // namespace

std::expected<std::string, CommandError> fetch_from_source(std::string_view source, std::string_view name,
                                                           const FetchOptions& options, uint64_t max_bytes,
                                                           const std::function<CommandError()>& too_large) {
  while (!source.empty() && source.back() == '/') source.remove_suffix(1);
  if (source.starts_with("https://") || source.starts_with("http://")) {
    http::Request request;
    request.url = std::string(source) + "/" + std::string(name);
    request.user_agent = std::string(kUserAgent);
    request.proxy = options.proxy.value_or("");
    request.ca_file = options.ca_file;
    request.max_bytes = max_bytes;
    request.connect_timeout = options.connect_timeout;
    request.stall_timeout = options.stall_timeout;
    request.cancel = options.cancel;
    // Signed files may come from a mirror, but once on https never over plain http.
    request.redirects = http::Redirects::KeepHttps;
    auto got = http::fetch(request);
    if (!got) {
      if (got.error().kind == http::ErrorKind::Cancelled) return std::unexpected(cancelled_error());
      if (got.error().kind == http::ErrorKind::TooLarge && too_large) return std::unexpected(too_large());
      if (got.error().kind == http::ErrorKind::BadProxy) return std::unexpected(network(got.error().message));
      return std::unexpected(network(got.error().text()));
    }
    if (got->status < 200 || got->status > 299)
      return std::unexpected(network(request.url + ": " + std::to_string(got->status) + " " +
                                     std::string(http::reason_phrase(got->status))));
    return std::move(got->body);
  }
  if (source.starts_with("file://")) source.remove_prefix(7);
  const fs::path path = fs::path(std::string(source)) / std::string(name);
  auto bytes = read_whole(path, max_bytes);
  if (!bytes) {
    if (too_large && bytes.error().message.starts_with("the file is larger")) return std::unexpected(too_large());
    return std::unexpected(network(path_text(path) + ": " + bytes.error().message));
  }
  return bytes;
}

std::expected<Json, CommandError> fetch_catalog(std::string_view source, const FetchOptions& options,
                                                const std::optional<std::string>& pubkey) {
  auto index = fetch_from_source(source, "index.json", options, kMaxIndexBytes);
  if (!index) return std::unexpected(index.error());
  auto sig_bytes = fetch_from_source(source, "index.json.sig", options, kMaxSignatureBytes);
  if (!sig_bytes) return std::unexpected(sig_bytes.error());
  const std::string sig_text = base::utf8_lossy(*sig_bytes);
  if (!pubkey) return std::unexpected(signature("no public key"));
  auto key_text = decode_base64_text(*pubkey);
  if (!key_text) return std::unexpected(signature(key_text.error()));
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(signature(key.error()));
  auto sig_file = decode_base64_text(sig_text);
  if (!sig_file) return std::unexpected(signature(sig_file.error()));
  auto sig = parse_minisign_signature(*sig_file);
  if (!sig) return std::unexpected(signature(sig.error()));
  if (auto ok = minisign_verify(*key, *sig, *index); !ok) return std::unexpected(signature(ok.error()));
  Json parsed;
  try {
    parsed = Json::parse(*index);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(invalid(json_error_text(e, *index)));
  }
  if (options.admit)
    if (auto admitted = options.admit(source, trusted_comment_time(sig->trusted_comment)); !admitted)
      return std::unexpected(admitted.error());
  return parsed;
}

std::expected<Json, CommandError> install_from_catalog(const fs::path& packages, std::string_view source,
                                                       std::string_view id, const FetchOptions& options,
                                                       const std::optional<std::string>& pubkey,
                                                       const InstallSteps& steps) {
  if (auto bad = validate_writable_package_id(id)) return std::unexpected(*bad);
  InstallRun* run = steps.run;
  FetchOptions fetching = options;
  if (run) fetching.cancel = run->cancel_flag();
  auto index = fetch_catalog(source, fetching, pubkey);
  if (!index) return std::unexpected(index.error());
  const Json* entry = nullptr;
  if (index->is_object() && index->contains("packages") && (*index)["packages"].is_array())
    for (const Json& e : (*index)["packages"])
      if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get_ref<const std::string&>() == id) {
        entry = &e;
        break;
      }
  if (!entry) return std::unexpected(CommandError("packages.missing", std::string(id) + " is not in the catalog"));
  const std::string version =
      entry->contains("version") && (*entry)["version"].is_string() ? (*entry)["version"].get<std::string>() : "0";
  auto files = read_files(*entry);
  if (!files) return std::unexpected(invalid(files.error()));

  const std::string name(id);
  const fs::path target = packages / name;
  const fs::path temp = packages / (".tmp-" + name);
  const fs::path backup = packages / (".old-" + name);
  const fs::path runtime_root = packages / kRuntimeFolder;
  const fs::path runtime_temp = runtime_root / (".tmp-" + name);
  std::error_code ec;
  auto drop_staged = [&] {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    fs::remove_all(runtime_temp, ignored);
  };
  auto failed = [&](CommandError error) {
    drop_staged();
    return std::unexpected(std::move(error));
  };
  drop_staged();
  fs::create_directories(temp, ec);
  if (ec) return io_failure(ec.value());
  for (const CatalogFile& file : *files) {
    if (run && run->cancelled()) return failed(cancelled_error());
    auto rel = validate_package_relpath(file.path);
    if (!rel) return failed(rel.error());
    auto mismatch = [&] { return signature(file.path + " does not match the catalog"); };
    // One byte past the signed size is enough to know it does not match.
    auto bytes = fetch_from_source(source, name + "/" + version + "/" + file.path, fetching, file.size, mismatch);
    if (!bytes) return failed(bytes.error());
    if (bytes->size() != file.size || sha256_hex(*bytes) != lower(file.sha256)) return failed(mismatch());
    const fs::path dest = temp / *rel;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return failed(io_error_to_command_error(ec.value()));
    if (auto wrote = write_whole(dest, *bytes); !wrote) return failed(wrote.error());
  }
  nlohmann::json sorted = *entry;  // members in ascending order of their names
  if (auto wrote = write_whole(temp / ".kiv-package.json", sorted.dump(2)); !wrote) return failed(wrote.error());

  // The language server's dependencies, installed by npm beside the staged files.
  const nlohmann::json npm = npm_dependencies(temp);
  const bool has_runtime = npm.is_object() && !npm.empty();
  if (has_runtime) {
    if (steps.node.empty()) return failed(CommandError("packages.noNode", "Node.js is needed to install " + name));
    if (steps.on_line) steps.on_line("");
    if (auto made = stage_runtime(runtime_temp, name, steps.node, npm, steps.on_line, run); !made)
      return failed(made.error());
  }

  // Into place, unless cancelled; a cancel that comes now waits for the switch to finish.
  std::optional<CommandError> problem;
  bool stopped = false;
  std::optional<FolderSwitch> runtime_switch;
  auto switch_in = [&] {
    if (has_runtime) {
      auto sw = FolderSwitch::make(runtime_temp, runtime_root / name, runtime_root / (".old-" + name));
      if (!sw) {
        problem = sw.error();
        return;
      }
      runtime_switch = *sw;
    }
    std::error_code ignored;
    fs::remove_all(backup, ignored);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && ::rename(target.c_str(), backup.c_str()) != 0) {
      problem = io_error_to_command_error(errno);
      if (runtime_switch) runtime_switch->undo();
      return;
    }
    if (steps.between_renames && !steps.between_renames()) {
      problem = io_error_text("stopped between the renames");
      stopped = true;
      return;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      problem = io_error_to_command_error(errno);
      (void)::rename(backup.c_str(), target.c_str());
      if (runtime_switch) runtime_switch->undo();
      runtime_switch.reset();
      return;
    }
  };
  if (run) {
    if (!run->unless_cancelled(switch_in)) return failed(cancelled_error());
  } else {
    switch_in();
  }
  if (problem) {
    // A stop between the renames is a crash: what it leaves is what a crash would.
    if (!stopped) drop_staged();
    return std::unexpected(*problem);
  }
  // The earlier version goes once the new one is in place, outside the step a cancel waits for.
  fs::remove_all(backup, ec);
  if (runtime_switch) runtime_switch->commit();
  auto record = read_installed_package(packages, name);
  if (!record) return std::unexpected(invalid("installed package unreadable"));
  return *record;
}

}  // namespace core::packages
