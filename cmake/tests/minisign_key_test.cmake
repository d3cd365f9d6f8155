# The configure-time key check: a table of texts that are and are not minisign public keys,
# the Base64 a build embeds against coreutils' own, and a real configure that stops on a bad
# key with the reason. Run as: cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -P <this file>
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/MinisignKey.cmake")

set(failures 0)
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${what}: got \"${got}\", want \"${want}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Base64 of a file holding `content`, through the module's encoder.
function(b64_of name content out)
  file(WRITE "${WORK_DIR}/${name}" "${content}")
  kiv_base64_encode_file("${WORK_DIR}/${name}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The encoder agrees with coreutils on the project's key and on every padding length.
foreach(file "${SOURCE_DIR}/resources/kiv-zova-release.pub" "${SOURCE_DIR}/e2e/fixtures/catalog-key/kiv-test.pub")
  kiv_base64_encode_file("${file}" ours)
  execute_process(COMMAND base64 -w0 "${file}" OUTPUT_VARIABLE theirs RESULT_VARIABLE rc)
  expect("the Base64 of ${file}" "${ours}" "${theirs}")
endforeach()
foreach(content "a" "ab" "abc" "abcd")
  b64_of(pad.txt "${content}" ours)
  execute_process(COMMAND base64 -w0 "${WORK_DIR}/pad.txt" OUTPUT_VARIABLE theirs)
  expect("the Base64 of \"${content}\"" "${ours}" "${theirs}")
endforeach()

kiv_base64_encode_file("${SOURCE_DIR}/resources/kiv-zova-release.pub" project_key)
b64_of(short.bin "Ed0123456789012345678901234567890123456789" short_line)  # 42 bytes
b64_of(long.bin "Ed01234567890123456789012345678901234567890" long_line)   # 43 bytes
b64_of(other.bin "Xd0123456789012345678901234567890123456789" other_line)
b64_of(k1 "untrusted comment: minisign public key 1\n${short_line}\n" good_key)
b64_of(k2 "untrusted comment: minisign public key 1\n${long_line}\n" long_key)
b64_of(k3 "untrusted comment: minisign public key 1\n${other_line}\n" other_key)
b64_of(k4 "a comment of another kind\n${short_line}\n" no_comment)
b64_of(k5 "untrusted comment: minisign public key 1" no_line)
b64_of(k6 "untrusted comment: x\n@@@@\n" bad_line)
b64_of(k7 "untrusted comment: x\n\tnot text\n" not_text)
set(cases
  "the project's key|${project_key}|"
  "a key file of 42 bytes of Ed|${good_key}|"
  "an empty text||not Base64: 0 characters, not a whole number of Base64 groups of four"
  "a broken group|abc|not Base64: 3 characters, not a whole number of Base64 groups of four"
  "a foreign character|QUJD@===|not Base64: the character \"@\" at offset 4 is not Base64"
  "data after the padding|QQ=A|not Base64: a character after the padding, at offset 3"
  "a key line too long|${long_key}|the key line holds 43 bytes, where a public key has 42"
  "another algorithm|${other_key}|the key line is not of the Ed25519 algorithm (\"Ed\")"
  "no untrusted comment|${no_comment}|the decoded key file does not start with \"untrusted comment: \""
  "no key line|${no_line}|the decoded key file has no key line"
  "a key line not Base64|${bad_line}|the key line is not Base64: the character \"@\" at offset 0 is not Base64"
  "a tab in the file|${not_text}|the decoded key file is not text (byte 9)")
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 text)
  list(GET fields 2 want)
  kiv_check_minisign_pubkey("${text}" got)
  expect("${name}" "${got}" "${want}")
endforeach()

# A real configure with a key that reads as no minisign key stops with the reason.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/configure" -G Ninja
          "-DKIV_UPDATER_PUBKEY=${long_key}" -DKIV_BUILD_GUI=OFF -DKIV_BUILD_TESTS=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(rc EQUAL 0)
  message(SEND_ERROR "configure with a 43-byte key line passed")
  math(EXPR failures "${failures} + 1")
elseif(NOT err MATCHES "KIV_UPDATER_PUBKEY does not read as a minisign public key: the key line holds 43 bytes, where a public key has 42")
  message(SEND_ERROR "configure failed without the reason: ${err}")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failures")
endif()
