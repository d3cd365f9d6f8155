// The dispatcher's hostile-input table: every registered command that takes a path, a size or
// text from outside, one line each, run through the real Dispatcher with every hostile value
// of each of its arguments (a NUL in a path, a named pipe, /dev/zero, /proc/self/status, a
// socket, a dangling link, a path of 5,000 characters, numbers beyond 2^53 and negative sizes,
// deeply nested JSON, bodies that are not UTF-8). Each call is answered (a time limit catches
// one that hangs), no file outside the test folder changes, and the dispatcher still answers
// afterwards.
//
// A new command joins with one line in kHostileCommands: its arguments as JSON, each hostile
// argument a placeholder string: "$path" (a path the command reads, opens or creates),
// "$new" (a path it creates), "$dir" (a folder it copies or moves into), "$own" (a path it
// moves, renames or removes: only entries inside the test folder), "$size", "$text", "$meta"
// (a text save's metadata holding a path), "$channel". The SSH commands run with no connection
// (the remote ones answer "ssh.offline") and a keyring in memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/command_tables.h"
#include "app/shell/state.h"
#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "app/tests/test_page.h"
#include "base/tests/test_util.h"
#include "framework/channel.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::MemoryKeyring;

struct HostileCommand {
  std::string_view name;
  std::string_view args;
  // Commands whose job on the open test document is a whole save (the file written, synced
  // and opened again) answer when that is done; a loaded machine's fsync alone can pass 1 s.
  bool writes_document = false;
};

// clang-format off
constexpr HostileCommand kHostileCommands[] = {
    {"text_open", R"({"path":"$path","maxBytes":"$size","maxLine":"$size","encoding":"$text"})"},
    {"text_save", R"({"text":"$text","x-meta":"$meta"})"},
    {"text_changed", R"({"path":"$path","expected":{"size":"$size","modified":null,"fileId":null,"samples":"$size"}})"},
    {"config_read", R"({"name":"$text"})"},
    {"config_write", R"({"name":"settings.json","text":"$text"})"},
    {"sublime_preferences", R"({})"},
    {"sublime_keymap", R"({})"},
    {"fs_create_file", R"({"path":"$new"})"},
    {"fs_create_dir", R"({"path":"$new"})"},
    {"fs_rename", R"({"from":"$own","to":"$new"})"},
    {"fs_move", R"({"paths":["$own"],"target":"$dir"})"},
    {"fs_trash", R"({"paths":["$own"]})"},
    {"fs_trash", R"({"paths":[],"pathsHex":["$text"]})"},
    {"fs_duplicate", R"({"path":"$path"})"},
    {"fs_copy", R"({"paths":["$path"],"target":"$dir"})"},
    {"fs_copy_into", R"({"paths":["$path"],"target":"$dir","overwrite":true})"},
    {"fs_copy_to", R"({"from":"$path","to":"$new","overwrite":true})"},
    {"fs_exists", R"({"paths":["$path"]})"},
    {"fs_reveal", R"({"path":"$path"})"},
    {"drag_out", R"({"paths":["$path"]})"},
    {"image_read", R"({"path":"$path"})"},
    {"open_site", R"({"path":"$text"})"},
    {"nearest_folder", R"({"path":"$path"})"},
    {"git_repositories", R"({"dir":"$path"})"},
    {"tree_list", R"({"path":"$path","filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":true,"useGitignore":true}})"},
    {"tree_watch", R"({"roots":["$path"]})"},
    {"files_index", R"({"roots":["$path"],"filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":true,"useGitignore":true}})"},
    {"files_query", R"({"query":"$text","limit":"$size"})"},
    {"find_in_files", R"({"request":{"pattern":"$text","regex":false,"caseSensitive":true,"wholeWord":false,"masks":[],"roots":["$path"],"filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":true,"useGitignore":true},"maxResults":"$size","maxFileSize":"$size"},"channel":"$channel"})"},
    {"find_cancel", R"({"id":"$size"})"},
    {"replace_in_files", R"({"paths":["$path"],"request":{"pattern":"$text","regex":true,"caseSensitive":true,"wholeWord":false,"masks":[],"roots":[],"filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":true,"useGitignore":true},"maxResults":"$size","maxFileSize":null},"replacement":"$text"})"},
    {"replace_in_texts", R"({"texts":[{"text":"$text","lineEnding":"crlf"}],"request":{"pattern":"$text","regex":true,"caseSensitive":true,"wholeWord":false,"masks":[],"roots":[],"filters":{"folderExcludes":[],"fileExcludes":[],"showHidden":true,"useGitignore":true},"maxResults":"$size","maxFileSize":null},"replacement":"$text"})"},
    {"large_set_budget", R"({"mb":"$size"})"},
    {"large_open", R"({"path":"$path"})"},
    {"large_recover", R"({"dir":"$path","force":true})"},
    {"large_discard_recovery", R"({"dir":"$own"})"},
    {"large_status", R"({"id":"$size"})"},
    {"large_viewport", R"({"id":1,"req":{"firstLine":"$size","rows":"$size","firstCol":"$size","cols":"$size","tabWidth":"$size","wrap":"$size","firstRow":"$size","skipRows":"$size","before":"$size"}})"},
    {"large_set_encoding", R"({"id":1,"encoding":"$text"})"},
    {"large_edit", R"({"id":1,"start":"$size","end":"$size","text":"$text","continues":false})"},
    {"large_apply", R"({"id":1,"ops":[{"kind":"replace","start":"$size","end":"$size","text":"$text"},{"kind":"copy","start":"$size","end":"$size","to":"$size"}],"continues":false})"},
    {"large_line_op", R"({"id":1,"op":"$text","selections":[["$size","$size"]]})"},
    {"large_move", R"({"id":1,"offset":"$size","motion":"$text","rows":"$size","goal":"$size","tabWidth":"$size","wrap":"$size"})"},
    {"large_move_many", R"({"id":1,"offsets":["$size"],"motion":"lineDown","rows":"$size","goals":["$size"],"tabWidth":"$size","wrap":"$size"})"},
    {"large_text", R"({"id":1,"start":"$size","end":"$size"})"},
    {"large_split_lines", R"({"id":1,"start":"$size","end":"$size"})"},
    {"large_copy_text", R"({"id":1,"ranges":[["$size","$size"]]})"},
    {"large_word_at", R"({"id":1,"offset":"$size"})"},
    {"large_locate_byte", R"({"id":1,"offset":"$size"})"},
    {"large_position_of_offset", R"({"id":1,"offset":"$size","tabWidth":"$size"})"},
    {"large_line_start", R"({"id":1,"line":"$size"})"},
    {"large_find", R"({"id":1,"query":{"pattern":"$text","regex":true,"caseSensitive":false,"wholeWord":false},"from":"$size","forward":true})"},
    {"large_find_all", R"({"id":1,"query":{"pattern":"$text","regex":false,"caseSensitive":true,"wholeWord":true}})"},
    {"large_search_start", R"({"id":1,"query":{"pattern":"$text","regex":true,"caseSensitive":true,"wholeWord":false}})"},
    {"large_search_hits", R"({"id":1,"from":"$size","max":"$size"})"},
    {"large_search_index_at", R"({"id":1,"offset":"$size"})"},
    {"large_replace_all", R"({"id":1,"query":{"pattern":"$text","regex":false,"caseSensitive":true,"wholeWord":false},"replacement":"$text","lines":true})", true},
    {"large_save_range", R"({"id":1,"start":"$size","end":"$size","path":"$new"})", true},
    {"large_close", R"({"id":"$size","discard":true})"},
    {"wait_done", R"({"token":"$own"})"},
    {"batch_folder", R"({"custom":"$path"})"},
    {"batch_scripts", R"({"custom":"$path"})"},
    {"batch_read", R"({"path":"$path"})"},
    {"batch_save_script", R"({"rel":"$path","content":"$text","overwrite":true})"},
    {"batch_save_log", R"({"script":"$text","place":"$text","stamp":"$text","content":"$text"})"},
    {"batch_logs", R"({"limit":"$size"})"},
    {"batch_append_log", R"({"script":"$text","name":"$text","content":"$text"})"},
    {"terminal_write", R"({"id":"$size","data":"$text"})"},
    {"terminal_resize", R"({"id":"$size","cols":"$size","rows":"$size"})"},
    {"terminal_ack", R"({"id":"$size","bytes":"$size"})"},
    {"terminal_kill", R"({"id":"$size"})"},
    {"terminal_shell_path", R"({"style":"$text","path":"$path"})"},
    {"terminal_local_capture", R"({"profile":"$text","tool":"tmux","name":"$text","lines":"$size"})"},
    {"terminal_spawn", R"({"profile":"$text","cwd":"$path","persist":{"tool":"tmux","name":"$text"},"cols":"$size","rows":"$size","output":"$channel","events":"$channel"})"},
    {"terminal_reset", R"({})"},
    {"terminal_local_multiplexers", R"({"profile":"$text"})"},
    {"terminal_local_sessions", R"({"profile":"$text"})"},
    {"terminal_local_end", R"({"profile":"$text","tool":"tmux","name":"$text"})"},
    {"session_read", R"({"window":"$text"})"},
    {"session_write", R"({"session":{"version":2,"name":"$text"},"window":"$text"})"},
    {"buffer_snapshot", R"({"text":"$text","x-buffer":"$text"})"},
    {"buffer_append", R"({"id":"$text","entries":["$text"]})"},
    {"buffer_read", R"({"id":"$text"})"},
    {"buffer_remove", R"({"id":"$text"})"},
    {"undo_write", R"({"text":"$text","x-buffer":"$text"})"},
    {"undo_read", R"({"id":"$text"})"},
    {"buffers_keep_only", R"({"ids":["$text"],"window":"$text"})"},
    {"window_key", R"({})"},
    {"window_open", R"({"key":"$text","title":"$text"})"},
    {"windows_write", R"({"list":[{"key":"$text","project":"$path"}]})"},
    {"history_add", R"({"path":"$path","text":"$text","kind":"$text","days":"$size"})"},
    {"rename_find", R"({"request":{"roots":["$dir"],"filters":{"folderExcludes":["$text"],"fileExcludes":["$text"],"showHidden":false,"useGitignore":false},"path":"$path","line":"$size","col":"$size","open":[{"path":"$path","text":"$text"}],"choice":"$text","packages":["$text"]},"job":"$text"})"},
    {"rename_apply", R"({"files":[{"path":"$path","edits":[{"old":"$text","new":"$text","line":"$size","from":"$size","to":"$size"}]}],"historyDays":"$size"})"},
    {"history_list", R"({"path":"$path"})"},
    {"history_read", R"({"path":"$path","id":"$text"})"},
    {"diff_hunks", R"({"old":"$text","new":"$text","options":null})"},
    {"diff_words", R"({"pairs":[["$text","$text"]]})"},
    {"diff_unified", R"({"old":"$text","new":"$text","oldName":"$text","newName":"$text"})"},
    {"compare_large", R"({"left":"$path","right":"$path","options":null,"channel":"$channel"})"},
    {"compare_cancel", R"({"id":"$size"})"},
    {"compare_folders", R"({"left":"$path","right":"$path","skip":["$text"],"channel":"$channel"})"},
    {"git_status", R"({"dir":"$path"})"},
    {"git_run", R"({"top":"$path","args":["status","$text"],"input":"$text"})"},
    {"git_run", R"({"top":"$path","args":["status","$text"],"inputHex":"$text"})"},
    {"git_head_text", R"({"path":"$path"})"},
    // Nothing listens on the port: the attempt ends at the TCP connection.
    {"ssh_connect", R"({"spec":{"id":"$text","name":"$text","host":"127.0.0.1","port":"$size","user":"$text","auth":"key","keyPath":"$path","keepalive":"$size"}})"},
    {"ssh_disconnect", R"({"id":"$text"})"},
    {"large_open_remote", R"({"connection":"$text","path":"$path","uri":"$text","readonly":null,"agent":false})"},
    {"ssh_answer", R"({"id":"$size","answer":"$text"})"},
    {"ssh_has_secret", R"({"id":"$text","onlyPassword":false})"},
    {"ssh_forget_secrets", R"({"id":"$text","onlyPassword":false})"},
    {"ssh_forget_host_key", R"({"host":"$text","port":"$size"})"},
    {"ssh_multiplexers", R"({"id":"$text"})"},
    {"ssh_persistent_sessions", R"({"id":"$text"})"},
    {"ssh_persistent_end", R"({"id":"$text","tool":"tmux","name":"$text"})"},
    {"ssh_persistent_capture", R"({"id":"$text","tool":"tmux","name":"$text","lines":"$size"})"},
    {"ssh_list", R"({"id":"$text","path":"$path"})"},
    {"ssh_stat", R"({"id":"$text","path":"$path"})"},
    {"ssh_text_open", R"({"id":"$text","path":"$path","maxBytes":"$size","maxLine":"$size","encoding":"$text"})"},
    {"ssh_text_save", R"({"text":"$text","x-meta":"$meta"})"},
    {"ssh_mkdir", R"({"id":"$text","path":"$new"})"},
    {"ssh_create_file", R"({"id":"$text","path":"$new"})"},
    {"ssh_rename", R"({"id":"$text","from":"$own","to":"$new"})"},
    {"ssh_remove", R"({"id":"$text","path":"$own"})"},
    {"ssh_remove", R"({"id":"$text","pathHex":"$text"})"},
    {"ssh_chmod", R"({"id":"$text","path":"$own","mode":"$size"})"},
    {"ssh_chmod_tree", R"({"id":"$text","path":"$own","dirMode":"$size","fileMode":"$size"})"},
    {"ssh_keys_list", R"({})"},
    {"ssh_key_places", R"({})"},
    // A passphrase costs a bcrypt key derivation, and both files are flushed: slow on a loaded machine.
    {"ssh_key_generate", R"({"name":"$text","passphrase":"$text","comment":"$text"})", true},
    {"ssh_key_install", R"({"spec":{"id":"$text","name":"$text","host":"127.0.0.1","port":"$size","user":"$text","auth":"key","keyPath":"$path"},"keyPath":"$path","passphrase":"$text","keepPassphrase":true})"},
    {"ssh_key_check", R"({"keyPath":"$path"})"},
    {"ssh_import_openssh", R"({})"},
    {"ssh_key_export_ppk", R"({"keyPath":"$path","passphrase":"$text","target":"$new"})"},
    {"ssh_bitvise_profiles", R"({"directory":"$path"})"},
    {"ssh_bitvise_install", R"({"options":{"spec":{"id":"$text","name":"$text","host":"$text","port":"$size","user":"$text","auth":"key"},"profilePath":"$path","keyPath":"$path","passphrase":"$text","keepPassphrase":false,"sexecPath":"$path"}})"},
    {"ssh_transfer", R"({"job":"$text","connection":"$text","direction":"download","sources":["$path"],"target":"$dir","onConflict":"overwrite","targetConnection":"$text","options":{"limitKbps":"$size"},"progress":"$channel"})"},
    {"ssh_transfer_cancel", R"({"job":"$text"})"},
    {"ssh_transfer_check", R"({"connection":"$text","direction":"download","sources":["$path"],"target":"$dir","targetConnection":"$text"})"},
    {"ssh_drag_prepare", R"({"id":"$text","paths":["$path"]})"},
    {"ssh_git_status", R"({"id":"$text","top":"$path","bare":false})"},
    {"ssh_git_head_text", R"({"id":"$text","path":"$path"})"},
    {"ssh_git_run", R"({"id":"$text","top":"$path","args":["status","$text"],"input":"$text"})"},
    {"ssh_git_run", R"({"id":"$text","top":"$path","args":["status","$text"],"inputHex":"$text"})"},
    {"ssh_git_trust", R"({"id":"$text","top":"$path"})"},
    {"ssh_git_repositories", R"({"id":"$text","dir":"$path"})"},
    {"sync_probe", R"({"folder":"$path"})"},
    {"sync_create", R"({"folder":"$path","password":"$text","groups":["settings"],"deviceName":"$text"})"},
    {"sync_unlock", R"({"folder":"$path","secret":"$text","recovery":false})"},
    {"sync_export", R"({"path":"$new","password":"$text","groups":["settings","themes"]})"},
    {"sync_import_preview", R"({"path":"$path","password":"$text"})"},
    {"sync_join", R"({"groups":["$text"],"deviceName":"$text"})"},
    {"sync_reenter", R"({"secret":"$text","recovery":true})"},
    {"sync_configure", R"({"groups":["$text"],"deviceName":"$text"})"},
    {"sync_change_password", R"({"current":"$text","password":"$text"})"},
    {"sync_remove_device", R"({"device":"$text","password":"$text"})"},
    {"sync_import", R"({"groups":["$text"]})"},
    {"lsp_start", R"({"id":"$text","program":"$path","args":["$text"],"cwd":"$path","env":[["$text","$text"]]})"},
    {"lsp_send", R"({"id":"$text","message":"$text"})"},
    {"lsp_stop", R"({"id":"$text"})"},
    {"packages_read", R"({"id":"$text","path":"$path"})"},
    {"packages_remove", R"({"id":"$text"})"},
    {"packages_catalog", R"({"source":"$path","proxy":"$text"})"},
    {"packages_install", R"({"source":"$path","id":"$text","proxy":"$text","node":"$path"})"},
    {"packages_cancel", R"({"id":"$text"})"},
    {"analysis_cancel", R"({"job":"$text"})"},
    {"analysis_run", R"({"connection":"$text","root":"$path","package":"$text","job":"$text"})"},
    // A program that is not there: nothing runs.
    {"analysis_exec", R"({"job":"$text","connection":"$text","root":"$path","spec":{"php":"/nonexistent/php","timeoutSecs":"$size","runAs":"$text","connected":"$text"},"args":["$text"],"output":"$channel"})"},
    {"analysis_detect", R"({"connection":"$text","path":"$path","packages":["$text"],"job":"$text"})"},
    {"analysis_php", R"({"connection":"$text","root":"$path","refresh":false})"},
    {"analysis_bridge", R"({"job":"$text","connection":"$text","root":"$path","package":"$text","spec":{"php":"/nonexistent/php","timeoutSecs":"$size","runAs":"$text","connected":"$text"},"action":"$text","params":{"q":"$text"}})"},
    {"release_notes_page", R"({"proxy":"$text"})"},
    {"node_info", R"({"configured":"$path"})"},
    // No dependencies: npm, when it runs at all, has nothing to fetch.
    {"packages_npm_install", R"({"id":"$text","node":"$path","dependencies":{}})"},
    {"mcp_start", R"({"port":"$size"})"},
    {"mcp_client_config", R"({"window":"$text","format":"$text","ask":null})"},
    {"mcp_antigravity_config", R"({"window":"$text","write":true})"},
    {"mcp_cli_config", R"({"client":"$text","write":true})"},
    {"agent_reply", R"({"id":"$size","result":"$text"})"},
    {"agent_screenshot", R"({"window":"$text","rect":["$size","$size","$size","$size"]})"},
    {"agent_cli_find", R"({"program":"$path"})"},
    {"agent_cli_run", R"({"program":"$path","args":["$text"]})"},
    {"agent_cli_start", R"({"id":"$text","program":"$path","args":["$text"],"cwd":"$path","env":[["$text","$text"]],"events":"$channel"})"},
    {"agent_cli_write", R"({"id":"$text","text":"$text"})"},
    {"agent_cli_close_input", R"({"id":"$text"})"},
    {"agent_cli_stop", R"({"id":"$text"})"},
    {"agent_codex_limits", R"({"thread":"$text"})"},
    {"agent_api_keys", R"({"custom":["$text"]})"},
    {"agent_api_key_set", R"({"providerId":"$text","key":"$text","base":"$text","proxy":"$text"})"},
    {"agent_api_key_delete", R"({"providerId":"$text"})"},
    {"agent_api_models", R"({"providerId":"$text","base":"$text","proxy":"$text"})"},
    {"agent_api_request", R"({"id":"$text","providerId":"$text","path":"$text","body":{},"base":"$text","proxy":"$text","events":"$channel"})"},
    {"agent_api_cancel", R"({"id":"$text"})"},
    {"agent_api_image", R"({"providerId":"$text","body":{},"base":"$text","proxy":"$text"})"},
    {"agent_save_image", R"({"data":"$text","name":"$text","dir":"$new"})"},
    // No hub answers: every hub text here is refused before any request.
    {"remote_start", R"({"window":"$text","hub":"$text","events":"$channel"})"},
    {"remote_publish", R"({"window":"$text","event":"$text"})"},
    {"remote_blob", R"({"window":"$text","data":"$text","mime":"$text"})"},
    {"remote_approve", R"({"window":"$text","requestId":"$text"})"},
    {"remote_revoke", R"({"window":"$text","deviceId":"$text"})"},
    {"associations_apply", R"({"choices":{"groups":["$text"],"extra":["$text"],"exclude":["$text"],"contextMenu":true}})"},
    {"associations_make_default", R"({"extensions":["$text"]})"},
    {"ui_font_family", R"({"families":["$text","$text"]})"},
    {"update_check", R"({"channel":"$text","proxy":"$text"})"},
    // No window system in the test: a wanted icon fails at once with "tray".
    {"tray_configure", R"({"minimizeToTray":true,"closeToTray":false,"power":"$text","keepAwakeWithMcp":true,"mcpRunning":false,"remoteControl":false,"labels":{"open":"$text","startMcp":"$text","stopMcp":"$text","exit":"$text","tooltip":"$text"}})"},
};
// clang-format on

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The folder the calls may touch, inside a root that also holds a file they must not.
class Ground {
 public:
  Ground() {
    inside_ = root_.path() / "inside";
    fs::create_directories(inside_ / "home");
    fs::create_directories(inside_ / "config");
    fs::create_directories(inside_ / "data");
    fs::create_directories(inside_ / "out");
    base::testing::write_file(victim(), "never touched");
    base::testing::write_file(inside_ / "plain.txt", "plain text\n");
    EXPECT_EQ(::mkfifo((inside_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(inside_ / "missing", inside_ / "dangling");
    fs::create_symlink("/dev/zero", inside_ / "zero-link");
    fs::create_symlink("/proc/self/status", inside_ / "status-link");
    // Sublime Text's settings file as a pipe: the import must not wait on it.
    fs::create_directories(inside_ / "home/.config/sublime-text/Packages/User");
    EXPECT_EQ(::mkfifo((inside_ / "home/.config/sublime-text/Packages/User/Preferences.sublime-settings").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((inside_ / "config/settings.json").c_str(), 0600), 0);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (inside_ / "sock").c_str());
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A fake opener: fs_reveal and open_site start it and it ends at once.
    fs::create_directories(inside_ / "bin");
    base::testing::write_file(inside_ / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((inside_ / "bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((inside_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("HOME", (inside_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (inside_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (inside_ / "data").c_str(), 1);
    ::chdir(inside_.c_str());
  }
  ~Ground() {
    ::chdir("/");
    ::close(socket_);
  }

  const fs::path& inside() const { return inside_; }
  fs::path victim() const { return root_.path() / "victim"; }

  // A fresh regular file inside, for commands that move or remove what they are given.
  std::string fresh() { return (inside_ / ("own-" + std::to_string(++count_))).string(); }
  std::string fresh_file() {
    auto p = fresh();
    base::testing::write_file(p, "own");
    return p;
  }

  // Paths that are read, opened or created; every one of them must be refused or handled.
  std::vector<json> paths() const {
    std::string long_path = inside_.string();
    while (long_path.size() < 5000) long_path += "/" + std::string(199, 'd');
    return {victim().string() + std::string(1, '\0') + ".txt",
            (inside_ / "pipe").string(),
            "/dev/zero",
            "/proc/self/status",
            (inside_ / "sock").string(),
            (inside_ / "dangling").string(),
            long_path,
            json::parse(nested(2000)),
            5};
  }
  // Entries a command may move away or delete: only ones inside the folder.
  std::vector<json> owned() const {
    return {victim().string() + std::string(1, '\0') + ".txt",
            (inside_ / "pipe").string(),
            (inside_ / "sock").string(),
            (inside_ / "dangling").string(),
            (inside_ / "zero-link").string(),
            (inside_ / "status-link").string(),
            inside_.string() + "/" + std::string(5000, 'o'),
            json::parse(nested(2000))};
  }
  static std::vector<json> sizes() {
    return {json::parse("9007199254740993"), json::parse("18446744073709551615"),
            json::parse("18446744073709551616"), 1e300, -1, json::parse("-9223372036854775808"), 0,
            json::parse(nested(2000))};
  }
  static std::vector<json> texts() {
    return {std::string("a\0b", 3), std::string(64 << 10, 'x'), "caf\xC3\xA9", json::parse(nested(2000))};
  }

 private:
  base::testing::TempDir root_;
  fs::path inside_;
  int socket_ = -1;
  int count_ = 0;
};

// The save metadata as its JSON text, with `path` in it.
json meta_for(const json& path) {
  json meta = {{"path", path}, {"encoding", "utf-8"}, {"bom", false}, {"lineEnding", "lf"}, {"overwrite", true}};
  return meta.dump();
}

// One call, answered within `limit` or recorded as hanging; the answer slot outlives a late reply.
struct Timed {
  bool answered = false;
  int status = 0;
  std::string body;
};

Timed timed_call(Dispatcher& dispatcher, framework::Call call, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
  };
  auto slot = std::make_shared<Slot>();
  dispatcher.dispatch(std::move(call), framework::Reply([slot](framework::Answer a) {
                        std::lock_guard lock(slot->mutex);
                        slot->answer = std::move(a);
                        slot->cv.notify_all();
                      }));
  std::unique_lock lock(slot->mutex);
  Timed out;
  out.answered = slot->cv.wait_for(lock, limit, [&] { return slot->answer.has_value(); });
  if (out.answered) {
    out.status = slot->answer->status;
    out.body.assign(slot->answer->body.begin(), slot->answer->body.end());
  }
  return out;
}

// Replaces the placeholder strings of `tmpl`; `hostile` is the one placeholder occurrence
// (counted in document order) that gets `value`, every other one its harmless value.
json fill(const json& tmpl, int hostile, const json& value, int& seen, Ground& g, const std::string& channel) {
  if (tmpl.is_object()) {
    json out = json::object();
    for (auto it = tmpl.begin(); it != tmpl.end(); ++it) out[it.key()] = fill(it.value(), hostile, value, seen, g, channel);
    return out;
  }
  if (tmpl.is_array()) {
    json out = json::array();
    for (const auto& v : tmpl) out.push_back(fill(v, hostile, value, seen, g, channel));
    return out;
  }
  if (!tmpl.is_string() || !tmpl.get<std::string>().starts_with("$")) return tmpl;
  const std::string kind = tmpl.get<std::string>();
  if (kind == "$channel") return channel;
  const bool mine = seen++ == hostile;
  if (kind == "$meta") return meta_for(mine ? value : json((g.inside() / "saved.txt").string()));
  if (mine) return value;
  if (kind == "$path") return (g.inside() / "plain.txt").string();
  if (kind == "$own") return g.fresh_file();
  if (kind == "$new") return g.fresh();
  if (kind == "$dir") return (g.inside() / "out").string();
  if (kind == "$size") return 100;
  return "ok";
}

// The placeholder kinds of `tmpl` in document order.
void kinds_of(const json& tmpl, std::vector<std::string>& out) {
  if (tmpl.is_object() || tmpl.is_array()) {
    for (const auto& v : tmpl) kinds_of(v, out);
  } else if (tmpl.is_string() && tmpl.get<std::string>().starts_with("$") && tmpl.get<std::string>() != "$channel") {
    out.push_back(tmpl.get<std::string>());
  }
}

std::string listing(const fs::path& dir) {
  std::string out;
  for (const auto& name : base::testing::list_dir(dir)) out += name + ";";
  return out;
}

TEST(HostileInput, EveryCommandAnswersAtOnceAndTouchesNothingOutside) {
  Ground ground;
  ManagedState state;
  state.ssh.keyring = std::make_shared<MemoryKeyring>();
  state.sync.keyring = std::make_shared<MemoryKeyring>();
  state.mcp.keyring = std::make_shared<MemoryKeyring>();
  state.remote.shared->keyring = std::make_shared<MemoryKeyring>();
  testing::Harness harness;
  for (const auto& t : command_tables(state, {})) harness.add(t);
  testing::TestPage page;
  // A refusal comes at once; what the limit catches is a call that never answers, so it only
  // has to outlast a loaded machine: a pool thread waiting for a processor, another test's
  // fsync ahead of a call that writes (5 s was passed under two parallel test runs).
  const auto limit = std::chrono::milliseconds(30000);
  const auto save_limit = std::chrono::milliseconds(60000);
  int calls = 0;
  uint32_t channel = 1;

  for (const auto& entry : kHostileCommands) {
    ASSERT_NE(harness.dispatcher().find(entry.name), nullptr) << entry.name << " is not registered";
    const json tmpl = json::parse(entry.args);
    std::vector<std::string> kinds;
    kinds_of(tmpl, kinds);
    const auto run = [&](const json& args, const std::string& what) {
      framework::Call call = testing::json_call(entry.name, args);
      page.bind(call);
      const Timed r = timed_call(harness.dispatcher(), std::move(call), entry.writes_document ? save_limit : limit);
      ++calls;
      EXPECT_TRUE(r.answered) << entry.name << " did not answer in time: " << what;
      if (r.answered) EXPECT_TRUE(r.status == 200 || r.status == 400) << entry.name << " " << what;
    };
    const auto channel_arg = [&] { return std::string(framework::kChannelPrefix) + std::to_string(channel++); };
    if (kinds.empty()) {
      int seen = 0;
      run(fill(tmpl, -1, nullptr, seen, ground, channel_arg()), "no arguments");
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      std::vector<json> values;
      if (kinds[k] == "$path" || kinds[k] == "$meta" || kinds[k] == "$new" || kinds[k] == "$dir") values = ground.paths();
      else if (kinds[k] == "$own") values = ground.owned();
      else if (kinds[k] == "$size") values = Ground::sizes();
      else values = Ground::texts();
      for (const auto& v : values) {
        int seen = 0;
        const json args = fill(tmpl, static_cast<int>(k), v, seen, ground, channel_arg());
        const std::string shown = v.is_string() ? v.get<std::string>().substr(0, 60) : v.dump().substr(0, 20);
        run(args, kinds[k] + " = " + shown);
      }
    }
    // Whole bodies that are no object of arguments, or not UTF-8.
    for (std::string body : {std::string("{\"path\":\"caf\xE9\"}"), nested(100000), std::string("[1,2]"),
                             std::string("{\"path\":")}) {
      framework::Call call = testing::json_call(entry.name, json::object());
      call.body.assign(body.begin(), body.end());
      page.bind(call);
      const Timed r = timed_call(harness.dispatcher(), std::move(call), limit);
      ++calls;
      EXPECT_TRUE(r.answered) << entry.name << " did not answer a malformed body in time";
    }
  }
  EXPECT_GT(calls, 500);

  // Nothing outside the folder changed: the file a NUL would have cut the path to, the root,
  // the devices.
  EXPECT_EQ(base::testing::read_file(ground.victim()), "never touched");
  EXPECT_EQ(listing(ground.victim().parent_path()), "inside;victim;");
  struct stat st {};
  ASSERT_EQ(::lstat("/dev/zero", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const Timed version = timed_call(harness.dispatcher(), testing::json_call("core_version", json::object()), limit);
  ASSERT_TRUE(version.answered);
  EXPECT_EQ(version.status, 200);
}

// Eight opens of a pipe nobody writes, then a save: everything answers at once, the save
// first among equals, and the pipe is left as it was.
TEST(HostileInput, PipeOpensNeverHoldASave) {
  Ground ground;
  ManagedState state;
  testing::Harness harness;
  for (const auto& t : command_tables(state, {})) harness.add(t);
  // An open that waited for a writer would wait for ever, and so would a save queued behind
  // it: the limits only have to outlast a loaded machine's fsync.
  const auto limit = std::chrono::seconds(20);
  std::vector<std::shared_ptr<Timed>> opens;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    auto slot = std::make_shared<Timed>();
    opens.push_back(slot);
    threads.emplace_back([&, slot] {
      *slot = timed_call(harness.dispatcher(),
                         testing::json_call("text_open", {{"path", (ground.inside() / "pipe").string()}, {"maxBytes", 1024}}),
                         limit);
    });
  }
  const json save = {{"text", "saved"}, {"x-meta", meta_for((ground.inside() / "saved.txt").string())}};
  const Timed saved = timed_call(harness.dispatcher(), testing::json_call("text_save", save), limit);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(saved.answered);
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(base::testing::read_file(ground.inside() / "saved.txt"), "saved");
  for (const auto& o : opens) {
    ASSERT_TRUE(o->answered);
    EXPECT_EQ(json::parse(o->body), json({{"zova", "io"}, {"detail", "is a named pipe"}, {"message", "is a named pipe"}}));
  }
}

// Commands that wait on the disk run apart from the short ones: with every short worker held,
// a save is still answered, and with many saves waiting the blocking pool grows past them.
TEST(HostileInput, BlockingWorkHasAPoolOfItsOwn) {
  Ground ground;
  std::mutex gate;
  gate.lock();
  static std::mutex* held;
  held = &gate;
  static const Command kHold[] = {
      {"hold", CommandKind::Async, [](CommandContext&) -> Result {
         std::lock_guard lock(*held);
         return null_result();
       }},
  };
  ManagedState state;
  WorkerPool short_pool(2);
  WorkerPool blocking(1, 32, std::chrono::seconds(5));
  Dispatcher dispatcher(short_pool, nullptr, &blocking);
  for (const auto& t : command_tables(state, {})) dispatcher.add(t);
  dispatcher.add(kHold);
  std::vector<Timed> holds;
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(timed_call(dispatcher, testing::json_call("hold", json::object()), std::chrono::milliseconds(10)).answered);
  const json save = {{"text", "saved"}, {"x-meta", meta_for((ground.inside() / "saved.txt").string())}};
  // The holds never end before the gate opens, so any answer at all shows the save did not
  // wait behind them; the gate opens on every path, or the pools would never join.
  const Timed saved = timed_call(dispatcher, testing::json_call("text_save", save), std::chrono::milliseconds(5000));
  EXPECT_TRUE(saved.answered);
  if (saved.answered) EXPECT_EQ(saved.status, 200) << saved.body;
  gate.unlock();
  short_pool.join();
}

// A path holding a NUL is refused with the same "io" error by every command, before any
// system call could cut it and act on the file in front of the NUL.
TEST(HostileInput, PathsHoldingNulAreRefusedBeforeAnySystemCall) {
  Ground ground;
  ManagedState state;
  testing::Harness harness;
  for (const auto& t : command_tables(state, {})) harness.add(t);
  const std::string nul = ground.victim().string() + std::string(1, '\0') + ".txt";
  const json io = {{"zova", "io"}, {"detail", "the path holds a NUL character"}, {"message", "the path holds a NUL character"}};
  const std::pair<std::string_view, json> calls[] = {
      {"text_open", {{"path", nul}}},
      {"text_save", {{"text", "x"}, {"x-meta", meta_for(nul)}}},
      {"text_changed", {{"path", nul}, {"expected", {{"size", 0}, {"samples", 0}}}}},
      {"fs_create_file", {{"path", nul}}},
      {"fs_exists", {{"paths", {(ground.inside() / "plain.txt").string(), nul}}}},
      {"fs_copy_to", {{"from", (ground.inside() / "plain.txt").string()}, {"to", nul}, {"overwrite", true}}},
      {"fs_trash", {{"paths", {nul}}}},
      {"tree_list", {{"path", nul}, {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()},
                                                 {"showHidden", true}, {"useGitignore", true}}}}},
      {"image_read", {{"path", nul}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(std::string(name));
    auto r = harness.json(name, args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), io);
  }
  EXPECT_EQ(base::testing::read_file(ground.victim()), "never touched");
  EXPECT_EQ(listing(ground.victim().parent_path()), "inside;victim;");
}

// A record read from the arguments with one of its keys given twice is refused: the tree the
// body parses into would keep the last value silently. Keys given twice elsewhere in the body,
// and records given once, are read as before.
TEST(HostileInput, RecordsWithAKeyGivenTwiceAreRefused) {
  ManagedState state;
  state.ssh.keyring = std::make_shared<MemoryKeyring>();
  testing::Harness harness;
  for (const auto& t : command_tables(state, {})) harness.add(t);
  const std::string transfer = R"("job":"j","connection":"c","direction":"download","sources":["/a"],"target":"/tmp",)"
                               R"("onConflict":"overwrite",)";
  struct Case {
    std::string_view name;
    std::string body;
    std::string refusal;  // empty: not refused for a key given twice
  };
  const Case cases[] = {
      {"diff_hunks", R"({"old":"a","new":"b","options":{"ignoreCase":true,"ignoreCase":false}})",
       "invalid args `options` for command `diff_hunks`: duplicate field `ignoreCase`"},
      {"diff_hunks", R"({"old":"a","new":"b","options":{"ignoreTrim":true,"ignoreCase":1,"ignoreTrim":true}})",
       "invalid args `options` for command `diff_hunks`: duplicate field `ignoreTrim`"},
      {"diff_hunks", R"({"old":"a","new":"b","options":{"ignoreTrim":true,"ignoreCase":false}})", ""},
      {"diff_hunks", R"({"old":"a","new":"b","options":{"ignoreTrim":true},"old":"a"})", ""},
      {"diff_hunks", R"({"old":"{\"ignoreCase\":1,\"ignoreCase\":2}","new":"b","options":null})", ""},
      {"ssh_transfer", "{" + transfer + R"("options":{"resume":true,"limitKbps":5,"resume":false}})",
       "invalid args `options` for command `ssh_transfer`: duplicate field `resume`"},
      {"ssh_transfer", "{" + transfer + R"("options":{"limitKbps":5,"keepDates":true,"limitKbps":5}})",
       "invalid args `options` for command `ssh_transfer`: duplicate field `limitKbps`"},
      {"ssh_transfer", "{" + transfer + R"("options":{"resume":true,"limitKbps":5,"keepDates":false}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    framework::Call call = testing::json_call(c.name, json::object());
    call.body.assign(c.body.begin(), c.body.end());
    const auto r = harness.call(std::move(call));
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.failure_text(), c.refusal);
    } else {
      EXPECT_EQ(r.failure_text().find("duplicate field"), std::string::npos) << r.failure_text();
      if (c.name == "diff_hunks") {
        EXPECT_EQ(r.status, 200) << r.text();
      }
    }
  }
}

}  // namespace
}  // namespace app
