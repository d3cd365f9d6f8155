// The prompter of the SSH benchmarks: the test server's host key is taken for the one
// connection, and nothing else is ever answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/prompter.h"

namespace bench {

class NoQuestions : public core::ssh::Prompter {
 public:
  core::ssh::HostKeyDecision ask_host_key(const std::string&, std::uint16_t, const std::string&, const std::string&,
                                          const core::ssh::Interrupt&) override {
    return core::ssh::HostKeyDecision::AcceptOnce;
  }
  std::optional<std::string> ask_secret(const std::optional<std::string>&, bool, const core::ssh::Interrupt&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> ask_keyboard(const std::string&, const std::string&,
                                                       const std::vector<core::ssh::KeyboardPrompt>&,
                                                       const core::ssh::Interrupt&) override {
    return std::nullopt;
  }
};

}  // namespace bench
