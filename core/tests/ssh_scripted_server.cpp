// A scripted SSH server on libssh's server API, for what OpenSSH will not do: accept "none",
// keep asking keyboard-interactive questions, ask two at once, fail every SFTP REALPATH, or
// refuse exec requests and keep their channels open.
// It writes its port to a file and serves connections on 127.0.0.1 until it is killed.
//   kiv-test-ssh-server --host-key FILE --port-file FILE [--accept-none] [--password PW]
//     [--kbd-password PW [--kbd-prompt TEXT]] [--kbd-rounds N] [--kbd-two PW CODE] [--realpath-fail]
//     [--refuse-exec]
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs an SSH server whose behaviour is set by command-line options. main reads them into one
// global, binds a free port, publishes it in a file and gives each accepted session a detached
// thread with its own Connection. That thread exchanges keys, then keeps passing libssh messages
// to handle and letting the SFTP channels read their data. The options are not changed once the
// server listens, so the threads read them without a lock.
struct Options {
  std::string host_key, port_file;
  bool accept_none = false;
  std::string password;  // the password method, when set
  std::string kbd_password;
  std::string kbd_prompt = "Password: ";
  int kbd_rounds = 0;
  std::string two_password, two_code;
  bool realpath_fail = false;
  bool refuse_exec = false;
};

Options options;

// Highest byte first, as SSH and SFTP expect: 258 becomes 00 00 01 02.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return s;
}
// A string on the wire is its length followed by its bytes, without a terminator.
std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
// The caller must make sure that four bytes exist at this position. The cast to unsigned char
// keeps bytes above 0x7f from being sign-extended over the higher bits.
std::uint32_t get32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// One SFTP channel: answers INIT, fails REALPATH when asked to, refuses everything else.
struct SftpChannel {
  ssh_channel channel;
  // Bytes received but not yet handled. A packet may arrive in pieces, so the rest stays here
  // until a later serve call.
  std::string in;

  void reply(const std::string& body) {
    std::string packet = u32(static_cast<std::uint32_t>(body.size())) + body;
    // A write in non-blocking mode may send only a part. Blocking is switched on for this one
    // write and off again, because the connection's loop relies on reads that return at once.
    ssh_set_blocking(ssh_channel_get_session(channel), 1);
    ssh_channel_write(channel, packet.data(), static_cast<std::uint32_t>(packet.size()));
    ssh_set_blocking(ssh_channel_get_session(channel), 0);
  }
  void status(std::uint32_t id, std::uint32_t code, const std::string& text) {
    reply(std::string(1, char(101)) + u32(id) + u32(code) + str(text) + str("en"));
  }
  void serve() {
    char buf[65536];
    for (;;) {
      const int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0);
      // Zero means nothing is waiting and a negative value means error or end of stream; both end
      // the reading, and what has been collected is still handled.
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    // The length field does not count its own four bytes: a packet of length 9 needs 13 bytes in
    // the buffer. The 4 is subtracted from the size, not added to the length, since a length near
    // the 32-bit maximum would wrap round.
    while (in.size() >= 4 && in.size() - 4 >= get32(in, 0)) {
      const std::uint32_t len = get32(in, 0);
      const std::string packet = in.substr(4, len);
      in.erase(0, 4 + len);
      const auto type = static_cast<unsigned char>(packet[0]);
      if (type == 1) {
        reply(std::string(1, char(2)) + u32(3) + str("posix-rename@openssh.com") + str("1"));
        // INIT carries a version where other requests carry their id, so it is answered before an
        // id is read.
        continue;
      }
      const std::uint32_t id = get32(packet, 1);
      if (type == 16 && !options.realpath_fail) {
        // A list with one entry: the count 1, the short and the long name, and attributes whose
        // flags say that none follow.
        reply(std::string(1, char(104)) + u32(id) + u32(1) + str("/scripted/home") + str("/scripted/home") + u32(0));
      } else {
        status(id, type == 16 ? 2 : 8, type == 16 ? "no such path" : "unsupported");
      }
    }
  }
};

struct Connection {
  ssh_session session = nullptr;
  // Counts answers in rounds mode and wrong answers in password mode. It lives in the connection
  // because each answer arrives as a separate message.
  int kbd_round = 0;
  std::vector<SftpChannel> sftp;
  std::vector<ssh_channel> channels;
  bool authed = false;

  // With nothing configured the password method is still announced, so the list is not empty;
  // handle then fails each attempt.
  int methods() const {
    int m = 0;
    if (!options.password.empty()) m |= SSH_AUTH_METHOD_PASSWORD;
    if (!options.kbd_password.empty() || options.kbd_rounds || !options.two_password.empty())
      m |= SSH_AUTH_METHOD_INTERACTIVE;
    return m ? m : SSH_AUTH_METHOD_PASSWORD;
  }

  void fail(ssh_message m) {
    // Must come before the reply, since a refused login tells the client which methods it may try
    // next.
    ssh_message_auth_set_methods(m, methods());
    ssh_message_reply_default(m);
  }

  // Prompts and echo flags pair up by position and must be equally long. A flag of 1 lets the
  // client show what is typed, as for codes; 0 hides it, as for passwords.
  void ask(ssh_message m, const char* name, std::vector<const char*> prompts, std::vector<char> echo) {
    ssh_message_auth_interactive_request(m, name, "", static_cast<unsigned>(prompts.size()), prompts.data(), echo.data());
  }

  std::string answer(unsigned i) {
    const char* a = ssh_userauth_kbdint_getanswer(session, i);
    return a ? a : "";
  }

  void kbdint(ssh_message m) {
    // The opening request and the answers to it arrive as the same kind of message; this flag
    // tells them apart. The three modes below are tried in order, so rounds win over the pair, and
    // the pair over the single password.
    const bool response = ssh_message_auth_kbdint_is_response(m);
    if (options.kbd_rounds) {
      if (response) ++kbd_round;
      // With 2 rounds the opening request and the first answer each bring a question, and the
      // second answer logs in. What the answers say is not looked at.
      if (kbd_round < options.kbd_rounds) return ask(m, "round", {"Code: "}, {1});
      authed = true;
      ssh_message_auth_reply_success(m, 0);
      return;
    }
    if (!options.two_password.empty()) {
      if (!response) return ask(m, "two", {"Password: ", "Code: "}, {0, 1});
      // The count is checked first, so that both answers exist before they are compared. A wrong
      // pair fails the attempt; it is not asked again.
      if (ssh_userauth_kbdint_getnanswers(session) == 2 && answer(0) == options.two_password && answer(1) == options.two_code) {
        authed = true;
        ssh_message_auth_reply_success(m, 0);
        return;
      }
      return fail(m);
    }
    if (!options.kbd_password.empty()) {
      if (response && ssh_userauth_kbdint_getnanswers(session) == 1 && answer(0) == options.kbd_password) {
        authed = true;
        ssh_message_auth_reply_success(m, 0);
        return;
      }
      // The opening request is not counted. Two wrong answers bring the prompt again; the third
      // fails the attempt and resets the counter, so the next attempt has three tries too.
      if (response && ++kbd_round >= 3) {
        kbd_round = 0;
        return fail(m);
      }
      return ask(m, "", {options.kbd_prompt.c_str()}, {0});
    }
    fail(m);
  }

  void handle(ssh_message m) {
    const int type = ssh_message_type(m);
    const int subtype = ssh_message_subtype(m);
    if (type == SSH_REQUEST_AUTH) {
      if (subtype == SSH_AUTH_METHOD_NONE && options.accept_none) {
        authed = true;
        ssh_message_auth_reply_success(m, 0);
      } else if (subtype == SSH_AUTH_METHOD_PASSWORD && !options.password.empty()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const char* pw = ssh_message_auth_password(m);
#pragma GCC diagnostic pop
        if (pw && options.password == pw) {
          authed = true;
          ssh_message_auth_reply_success(m, 0);
        } else {
          fail(m);
        }
      } else if (subtype == SSH_AUTH_METHOD_INTERACTIVE) {
        kbdint(m);
      } else {
        fail(m);
      }
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && authed) {
      if (ssh_channel c = ssh_message_channel_request_open_reply_accept(m)) channels.push_back(c);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
               std::strcmp(ssh_message_channel_request_subsystem(m), "sftp") == 0) {
      ssh_message_channel_request_reply_success(m);
      // Only registered here; its data is read by run on the same thread, so the list cannot
      // change while it is being walked.
      sftp.push_back({ssh_message_channel_request_channel(m), {}});
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC && options.refuse_exec) {
      // Refuses the request but does not close the channel, so the client has to close it.
      ssh_message_reply_default(m);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
      ssh_channel c = ssh_message_channel_request_channel(m);
      ssh_message_channel_request_reply_success(m);
      const std::string out = std::string("scripted: ") + ssh_message_channel_request_command(m) + "\n";
      // Blocking mode sends output, exit status, end of file and close completely and in this
      // order before the loop goes on.
      ssh_set_blocking(session, 1);
      ssh_channel_write(c, out.data(), static_cast<std::uint32_t>(out.size()));
      ssh_channel_request_send_exit_status(c, 0);
      ssh_channel_send_eof(c);
      ssh_channel_close(c);
      ssh_set_blocking(session, 0);
    } else {
      ssh_message_reply_default(m);
    }
    ssh_message_free(m);
  }

  void run() {
    if (ssh_handle_key_exchange(session) != SSH_OK) {
      ssh_free(session);
      return;
    }
    ssh_set_auth_methods(session, methods());
    // Only after the key exchange, which is left to run to its end in blocking mode. From here on
    // ssh_message_get returns null when nothing is waiting, which ends the inner loop.
    ssh_set_blocking(session, 0);
    while (ssh_is_connected(session)) {
      bool busy = false;
      while (ssh_message m = ssh_message_get(session)) {
        handle(m);
        busy = true;
      }
      // Runs on idle passes as well, because channel data does not show up as a message.
      for (auto& s : sftp) s.serve();
      // Sleeps only when no message came. The 50 ms cap matters because libssh may already have
      // taken data off the socket, and poll would not report that.
      if (!busy) {
        pollfd p{ssh_get_fd(session), POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
    ssh_free(session);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps over the value, so that it is not read as an option itself. A missing last value
    // becomes an empty string.
    auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
    if (a == "--host-key") options.host_key = next();
    else if (a == "--port-file") options.port_file = next();
    else if (a == "--accept-none") options.accept_none = true;
    else if (a == "--password") options.password = next();
    else if (a == "--kbd-password") options.kbd_password = next();
    else if (a == "--kbd-prompt") options.kbd_prompt = next();
    else if (a == "--kbd-rounds") options.kbd_rounds = std::atoi(next().c_str());
    else if (a == "--kbd-two") {
      // Two separate statements fix the order: password first, then code.
      options.two_password = next();
      options.two_code = next();
    } else if (a == "--realpath-fail") options.realpath_fail = true;
    else if (a == "--refuse-exec") options.refuse_exec = true;
  }
  ssh_bind bind = ssh_bind_new();
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  // Port 0 lets the system pick a free port, which getsockname reports after listen.
  int port = 0;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, options.host_key.c_str());
  if (ssh_bind_listen(bind) != SSH_OK) {
    std::fprintf(stderr, "listen: %s\n", ssh_get_error(bind));
    return 1;
  }
  sockaddr_in address{};
  socklen_t len = sizeof address;
  ::getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&address), &len);
  {
    // The inner block closes the stream before the rename, so the number is fully written. Whoever
    // waits for the port file then sees either no file or a complete one.
    std::ofstream out(options.port_file + ".tmp");
    out << ntohs(address.sin_port) << "\n";
  }
  std::rename((options.port_file + ".tmp").c_str(), options.port_file.c_str());
  for (;;) {
    ssh_session s = ssh_new();
    if (ssh_bind_accept(bind, s) != SSH_OK) {
      ssh_free(s);
      continue;
    }
    // The pointer is copied into the thread, which from then on owns the session; run frees it on
    // both of its ways out. A stalled client holds up only its own thread.
    std::thread([s] {
      Connection c;
      c.session = s;
      c.run();
    }).detach();
  }
}
