// The one masking of what the analysis panel shows, static or from the running application:
// the values of secret-named variables, the user information of addresses, and any text equal
// to a secret value of the project's environment file, wherever it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace core::analysis {

// What a secret shows as.
inline constexpr std::string_view kSecretMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

// Whether a variable's name makes its value a secret: one of its parts is a secret word of
// resources/analysis/secret_names.json ("STRIPE_SK", "githubPat" and "DB_PASSWORD" are;
// "MONKEY_NAME" and "PATH" are not).
bool is_secret_name(std::string_view name);

// `text` with the user information of every address ("scheme://user:password@host") replaced by
// the mask, whatever names it, a password holding blanks, "#", "/", "?" or "@" included; the same
// text when it holds none.
std::string mask_address_user_info(std::string_view text);

// The texts of an environment file that are secrets wherever they appear: the values of
// secret-named variables and the user information (whole, its password, and both with their
// percent escapes decoded) of every address in any value. Short or plain words ("null",
// "true") are left out, longest first.
std::vector<std::string> env_secret_values(std::string_view env_text);

// `text` with every secret value and every address's user information masked.
std::string mask_secret_text(std::string_view text, const std::vector<std::string>& secrets);

// Every string of `value`, member names included, masked as `mask_secret_text` does; whether
// any changed.
bool mask_secret_json(nlohmann::ordered_json& value, const std::vector<std::string>& secrets);

}  // namespace core::analysis
