#include "agent_link/embedded_agents.h"

#include <zlib.h>

// The build hands the paths of the two compressed programs in (agent/CMakeLists.txt).
#define KIV_EMBED(symbol, path)                               \
  asm(".section .rodata\n"                                    \
      ".balign 16\n"                                          \
      ".global " #symbol "_start\n" #symbol "_start:\n"       \
      ".incbin \"" path "\"\n"                                \
      ".global " #symbol "_end\n" #symbol "_end:\n"           \
      ".previous\n")

KIV_EMBED(kiv_agent_gz_x86_64, KIV_AGENT_GZ_X86_64);
KIV_EMBED(kiv_agent_gz_aarch64, KIV_AGENT_GZ_AARCH64);

extern "C" {
extern const uint8_t kiv_agent_gz_x86_64_start[];
extern const uint8_t kiv_agent_gz_x86_64_end[];
extern const uint8_t kiv_agent_gz_aarch64_start[];
extern const uint8_t kiv_agent_gz_aarch64_end[];
}

namespace core::ssh {

std::optional<std::span<const uint8_t>> embedded_agent_stream(std::string_view arch) {
  if (arch == "x86_64") return std::span<const uint8_t>(kiv_agent_gz_x86_64_start, kiv_agent_gz_x86_64_end);
  if (arch == "aarch64") return std::span<const uint8_t>(kiv_agent_gz_aarch64_start, kiv_agent_gz_aarch64_end);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> gunzip(std::span<const uint8_t> stream) {
  z_stream z{};
  // 16 + 15: a gzip header and trailer around the largest window.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t at = out.size();
    out.resize(at + (1 << 20));
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ended early
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> unpack_embedded_agent(std::string_view arch) {
  auto stream = embedded_agent_stream(arch);
  if (!stream) return std::nullopt;
  return gunzip(*stream);
}

}  // namespace core::ssh
