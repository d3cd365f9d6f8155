/*
 * Reads an OpenSSH client configuration and turns its plain aliases into hosts. parse_ssh_config
 * cuts the text into blocks in file order, the first one holding what precedes any Host line.
 * openssh_hosts gathers the aliases and asks host_option for each setting; that searches from the
 * top and stops at the first match, so the order of blocks and options decides which value wins.
 */
#include "core/ssh/import/openssh_config.h"

#include <algorithm>

#include "base/utf8.h"

namespace core::ssh {

namespace {

// Folds ASCII letters only and does not depend on the locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), fold);
  return out;
}

bool white_at(std::string_view s, size_t i, size_t& next) {
  // Moves past one code point whether or not it is white space, so callers can step with `next` in
  // both cases.
  next = i;
  return base::is_unicode_white_space(base::next_code_point(s, next));
}

std::vector<std::string> split_white(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    size_t next;
    const bool white = white_at(s, i, next);
    if (white && in) {
      out.emplace_back(s.substr(start, i - start));
      in = false;
    } else if (!white && !in) {
      start = i;
      in = true;
    }
    i = next;
  }
  if (in) out.emplace_back(s.substr(start));
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most five digits keeps the sum within 99999, far from overflow. "+22" and "00022" both give
  // 22; a lone "+" is empty by now and gives none.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// A negated pattern that matches rules the block out wherever it stands: "* !db" applies to "web"
// but not to "db". Negations alone never make a block apply, so "!db" by itself does not cover
// "web" either.
bool block_applies(const HostBlock& block, std::string_view alias) {
  if (block.patterns.empty()) return false;
  bool plain = false;
  for (const auto& p : block.patterns) {
    if (p.starts_with('!')) {
      if (host_pattern_matches(std::string_view(p).substr(1), alias)) return false;
    } else if (host_pattern_matches(p, alias)) {
      plain = true;
    }
  }
  return plain;
}

}  // namespace

bool host_pattern_matches(std::string_view pattern, std::string_view alias) {
  if (pattern.empty()) return alias.empty();
  if (pattern.front() == '*') {
    const auto rest = pattern.substr(1);
    // Tries each tail of the alias, the empty one included. For "web*" and "web1" the star first
    // leaves "1", which the empty rest does not match, then nothing, which it does.
    for (size_t n = 0; n <= alias.size(); ++n)
      if (host_pattern_matches(rest, alias.substr(n))) return true;
    return false;
  }
  if (alias.empty()) return false;
  if (pattern.front() != '?' && fold(pattern.front()) != fold(alias.front())) return false;
  return host_pattern_matches(pattern.substr(1), alias.substr(1));
}

std::vector<HostBlock> parse_ssh_config(std::string_view text) {
  std::vector<HostBlock> blocks(1);
  // Options before the first Host line apply to every alias, so this block acts as "Host *".
  blocks[0].patterns = {"*"};
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_unicode_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    size_t end = 0;
    bool found = false;
    while (end < line.size()) {
      size_t next;
      // "Port 22", "Port=22" and "Port = 22" all end the keyword here, and the loop further down
      // removes the whole run of separators. A line with no separator is skipped.
      if (line[end] == '=' || white_at(line, end, next)) {
        found = true;
        break;
      }
      end = next;
    }
    if (!found) continue;
    const std::string keyword = ascii_lower(line.substr(0, end));
    std::string_view value = line.substr(end);
    for (;;) {
      if (value.empty()) break;
      size_t next;
      if (value.front() == '=') value.remove_prefix(1);
      else if (white_at(value, 0, next)) value.remove_prefix(next);
      else break;
    }
    value = base::trim_unicode_white_space(value);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (keyword == "host") {
      blocks.push_back(HostBlock{split_white(value), {}});
    } else if (keyword == "match") {
      // Without patterns the block never applies. It still has to be opened, or the options under
      // Match would fall to the Host block before it.
      blocks.push_back(HostBlock{});
    } else {
      blocks.back().options.emplace_back(keyword, std::string(value));
    }
  }
  return blocks;
}

std::optional<std::string> host_option(const std::vector<HostBlock>& blocks, std::string_view alias, std::string_view key) {
  for (const auto& block : blocks) {
    if (!block_applies(block, alias)) continue;
    for (const auto& [k, v] : block.options)
      if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<OpenSshHost> openssh_hosts(std::string_view text) {
  const auto blocks = parse_ssh_config(text);
  std::vector<std::string> aliases;
  // Starts after block 0, whose "*" was added by the parser and names no host.
  for (size_t b = 1; b < blocks.size(); ++b)
    for (const auto& p : blocks[b].patterns) {
      // A pattern with a wildcard or negation names no single host; it only lends its options to
      // aliases that match.
      if (p.find_first_of("*?!") != std::string::npos) continue;
      // An alias named in several blocks gives one host, at its first place.
      if (std::find(aliases.begin(), aliases.end(), p) == aliases.end()) aliases.push_back(p);
    }
  std::vector<OpenSshHost> hosts;
  for (const auto& alias : aliases) {
    OpenSshHost h;
    h.name = alias;
    h.host = host_option(blocks, alias, "hostname").value_or(alias);
    // A value that is not a port number gives 22; without the option the struct's own default
    // stays.
    if (auto port = host_option(blocks, alias, "port")) h.port = parse_port(*port).value_or(22);
    h.user = host_option(blocks, alias, "user").value_or("");
    h.identity_file = host_option(blocks, alias, "identityfile");
    h.jump = host_option(blocks, alias, "proxyjump");
    // Dropped only after the lookup, so a "none" in an earlier block still hides a jump host set
    // in a later one.
    if (h.jump && ascii_lower(*h.jump) == "none") h.jump.reset();
    hosts.push_back(std::move(h));
  }
  return hosts;
}

}  // namespace core::ssh
