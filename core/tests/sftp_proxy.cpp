// A proxy between an SFTP client and a real server for the tests: it forwards packets both
// ways and, by the rules in a file it reads anew for every packet, rewrites VERSION or the
// limits reply, shortens a DATA reply, holds a reply back behind the next one, or fails a
// chosen request with a status of its own. It logs every request (type, and the length of
// READ and WRITE data) to a file.
//   kiv-test-sftp-proxy <rules file> <log file> <server> [server arguments…]
// Rules, one a line:
//   version-drop NAME | version-set NAME DATA       rewrite the extensions of VERSION
//   limits PACKET READ WRITE HANDLES | limits-fail  the reply to "limits@openssh.com"
//   shorten-read N                                  the Nth DATA reply carries half its data
//   reorder N                                       the Nth reply goes out after the next one
//   fail TYPE N | fail-path TYPE TEXT               the Nth request of a type, or each whose
//                                                   first path holds TEXT, gets a failure
//   drop TYPE N                                     the Nth request of a type gets no answer
//   name-set OLD NEW                                a listed name OLD reads NEW (which may
//                                                   hold a "/", as a hostile server's could)
//   cut N                                           the stream ends once more than N bytes of
//                                                   WRITE and DATA payload passed, as a cut
//                                                   connection would end it
//   delay MS                                        each request reaches the server MS ms
//                                                   after it came, still pipelined: a round
//                                                   trip MS ms longer
//   fail-once TYPE TEXT                             the first request of a type whose first
//                                                   path holds TEXT gets a failure
//   empty-data                                      every answer to READ is DATA with no bytes,
//                                                   never EOF
//   empty-data-from N                               the same from the Nth answer to READ after
//                                                   the rules last changed: a server that stops
//                                                   sending midway
//   endless-data                                    READ past the end is answered with zeros
//                                                   instead of EOF: a file without end
// DATA replies are logged with their length too ("DATA n").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::uint32_t get32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::string put32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return s;
}
std::string put64(std::uint64_t v) { return put32(static_cast<std::uint32_t>(v >> 32)) + put32(static_cast<std::uint32_t>(v)); }
std::string str(const std::string& s) { return put32(static_cast<std::uint32_t>(s.size())) + s; }
std::string frame(const std::string& body) { return put32(static_cast<std::uint32_t>(body.size())) + body; }

// The first string after the id of a request, when it has one.
std::string first_string(const std::string& packet) {
  if (packet.size() < 9) return {};
  const std::uint32_t n = get32(packet, 5);
  if (9 + n > packet.size()) return {};
  return packet.substr(9, n);
}

struct Rules {
  std::vector<std::vector<std::string>> lines;
  static Rules read(const std::string& path) {
    Rules r;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (!w.empty()) r.lines.push_back(w);
    }
    return r;
  }
};

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      std::_Exit(0);
    }
    done += static_cast<size_t>(n);
  }
}

// The length of the attributes at `at`, by their flags.
size_t attrs_length(const std::string& s, size_t at) {
  const std::uint32_t flags = get32(s, at);
  size_t n = 4;
  if (flags & 1) n += 8;
  if (flags & 2) n += 8;
  if (flags & 4) n += 4;
  if (flags & 8) n += 8;
  if (flags & 0x80000000u) {
    const std::uint32_t count = get32(s, at + n);
    n += 4;
    for (std::uint32_t i = 0; i < 2 * count; ++i) n += 4 + get32(s, at + n);
  }
  return n;
}

// A NAME reply with each filename OLD written as NEW.
std::string rename_entries(const std::string& packet, const std::string& from, const std::string& to) {
  std::string out = packet.substr(0, 9);
  const std::uint32_t count = get32(packet, 5);
  size_t at = 9;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = get32(packet, at);
    const std::string name = packet.substr(at + 4, a);
    at += 4 + a;
    const std::uint32_t b = get32(packet, at);
    const std::string longname = packet.substr(at + 4, b);
    at += 4 + b;
    const size_t n = attrs_length(packet, at);
    out += str(name == from ? to : name) + str(longname) + packet.substr(at, n);
    at += n;
  }
  return out + packet.substr(at);
}

// Complete packets (without their length) taken off the front of a buffer.
std::vector<std::string> packets(std::string& buffer) {
  std::vector<std::string> out;
  while (buffer.size() >= 4 && buffer.size() - 4 >= get32(buffer, 0)) {
    const std::uint32_t n = get32(buffer, 0);
    out.push_back(buffer.substr(4, n));
    buffer.erase(0, 4 + n);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string rules_path = argv[1];
  FILE* log = std::fopen(argv[2], "a");
  int to_server[2], from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[1]);
    ::close(from_server[0]);
    ::execv(argv[3], argv + 3);
    ::_exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  ::signal(SIGPIPE, SIG_IGN);

  std::map<int, int> seen;          // requests of each type so far
  std::map<std::uint32_t, std::string> extended;  // id of an EXTENDED request -> its name
  std::map<std::uint32_t, std::uint32_t> reads;   // id of a READ -> the length asked
  std::map<std::string, bool> fired;              // "fail-once" rules already used
  std::vector<std::vector<std::string>> last_rules;
  int replies = 0, datas = 0;
  int read_answers = 0;  // since the rules last changed
  std::vector<std::vector<std::string>> answer_rules;
  std::uint64_t relayed = 0;  // WRITE and DATA payload bytes so far
  const auto count = [&](std::uint64_t n) {
    relayed += n;
    for (const auto& r : Rules::read(rules_path).lines)
      if (r[0] == "cut" && r.size() == 2 && relayed > std::stoull(r[1])) {
        std::fprintf(log, "CUT %llu\n", static_cast<unsigned long long>(relayed));
        std::fflush(log);
        ::kill(server, SIGKILL);
        std::_Exit(0);
      }
  };
  std::string held;  // a reply held back behind the next
  using Clock = std::chrono::steady_clock;
  std::deque<std::pair<Clock::time_point, std::string>> delayed;  // requests on their way, in order
  const auto send_due = [&] {
    while (!delayed.empty() && delayed.front().first <= Clock::now()) {
      write_all(to_server[1], delayed.front().second);
      delayed.pop_front();
    }
  };
  std::string from_client, from_srv;
  bool client_open = true;
  char buf[65536];
  for (;;) {
    send_due();
    int wait = -1;
    if (!delayed.empty())
      wait = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(delayed.front().first - Clock::now()).count());
    // Once the client has gone, what is on its way still goes to the server, whose answers
    // are still read (so that neither waits on a full pipe for the other); then the end.
    if (!client_open && delayed.empty()) break;
    pollfd p[2] = {{client_open ? 0 : -1, POLLIN, 0}, {from_server[0], POLLIN, 0}};
    if (::poll(p, 2, delayed.empty() ? -1 : std::max(wait, 0)) < 0) continue;
    if (p[0].revents) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        client_open = false;
        continue;
      }
      from_client.append(buf, static_cast<size_t>(n));
      for (const std::string& packet : packets(from_client)) {
        const int type = static_cast<unsigned char>(packet[0]);
        const std::uint32_t id = packet.size() >= 5 ? get32(packet, 1) : 0;
        const int nth = ++seen[type];
        std::string detail;
        if (type == 5 && packet.size() >= 9) {
          detail = " " + std::to_string(get32(packet, packet.size() - 4));
          reads[id] = get32(packet, packet.size() - 4);
        }
        if (type == 6 && packet.size() >= 9) {
          const std::uint32_t h = get32(packet, 5);
          if (9 + h + 12 <= packet.size()) {
            detail = " " + std::to_string(get32(packet, 9 + h + 8));
            count(get32(packet, 9 + h + 8));
          }
        }
        if (type == 200) {
          extended[id] = first_string(packet);
          detail = " " + extended[id];
        }
        std::fprintf(log, "REQ %d%s\n", type, detail.c_str());
        std::fflush(log);
        const Rules rules = Rules::read(rules_path);
        // Rules written anew fire anew.
        if (rules.lines != last_rules) {
          fired.clear();
          last_rules = rules.lines;
        }
        bool fail = false, drop = false;
        int delay_ms = 0;
        for (const auto& r : rules.lines) {
          if (r[0] == "drop" && r.size() == 3 && std::stoi(r[1]) == type && std::stoi(r[2]) == nth) drop = true;
          if (r[0] == "fail" && r.size() == 3 && std::stoi(r[1]) == type && std::stoi(r[2]) == nth) fail = true;
          if (r[0] == "fail-path" && r.size() == 3 && std::stoi(r[1]) == type &&
              first_string(packet).find(r[2]) != std::string::npos)
            fail = true;
          if (r[0] == "limits-fail" && type == 200 && extended[id] == "limits@openssh.com") fail = true;
          if (r[0] == "fail-once" && r.size() == 3 && std::stoi(r[1]) == type &&
              first_string(packet).find(r[2]) != std::string::npos && !fired[r[1] + " " + r[2]]) {
            fired[r[1] + " " + r[2]] = true;
            fail = true;
          }
          if (r[0] == "delay" && r.size() == 2) delay_ms = std::stoi(r[1]);
        }
        if (drop) continue;
        if (fail) {
          std::fprintf(log, "FAILED %d\n", type);
          std::fflush(log);
          write_all(1, frame(std::string(1, char(101)) + put32(id) + put32(4) + str("injected failure") + str("")));
          continue;
        }
        if (delay_ms > 0 || !delayed.empty())
          delayed.emplace_back(Clock::now() + std::chrono::milliseconds(delay_ms), frame(packet));
        else
          write_all(to_server[1], frame(packet));
      }
    }
    if (p[1].revents) {
      const ssize_t n = ::read(from_server[0], buf, sizeof buf);
      if (n <= 0) break;
      from_srv.append(buf, static_cast<size_t>(n));
      for (std::string packet : packets(from_srv)) {
        const Rules rules = Rules::read(rules_path);
        const int type = static_cast<unsigned char>(packet[0]);
        if (type == 2) {
          // VERSION: the version, then name and data pairs.
          std::vector<std::pair<std::string, std::string>> ext;
          size_t at = 5;
          while (at + 4 <= packet.size()) {
            const std::uint32_t a = get32(packet, at);
            const std::string name = packet.substr(at + 4, a);
            at += 4 + a;
            const std::uint32_t b = get32(packet, at);
            ext.emplace_back(name, packet.substr(at + 4, b));
            at += 4 + b;
          }
          for (const auto& r : rules.lines) {
            if (r[0] == "version-drop" && r.size() == 2) std::erase_if(ext, [&](const auto& e) { return e.first == r[1]; });
            if (r[0] == "version-set" && r.size() >= 2) {
              std::erase_if(ext, [&](const auto& e) { return e.first == r[1]; });
              ext.emplace_back(r[1], r.size() > 2 && r[2] != "-" ? r[2] : "");
            }
          }
          packet = packet.substr(0, 5);
          for (const auto& [name, data] : ext) packet += str(name) + str(data);
          write_all(1, frame(packet));
          continue;
        }
        const std::uint32_t id = get32(packet, 1);
        if (auto read = reads.find(id); read != reads.end()) {
          const std::uint32_t asked = read->second;
          reads.erase(read);
          const bool eof = type == 101 && packet.size() >= 9 && get32(packet, 5) == 1;
          if (rules.lines != answer_rules) {
            answer_rules = rules.lines;
            read_answers = 0;
          }
          ++read_answers;
          for (const auto& r : rules.lines) {
            if (r[0] == "empty-data" && (type == 103 || eof)) packet = std::string(1, char(103)) + put32(id) + put32(0);
            if (r[0] == "empty-data-from" && r.size() == 2 && read_answers >= std::stoi(r[1]) && (type == 103 || eof))
              packet = std::string(1, char(103)) + put32(id) + put32(0);
            if (r[0] == "endless-data" && eof)
              packet = std::string(1, char(103)) + put32(id) + str(std::string(asked, '\0'));
          }
        }
        if (type == 201 && extended.count(id) && extended[id] == "limits@openssh.com") {
          for (const auto& r : rules.lines)
            if (r[0] == "limits" && r.size() == 5)
              packet = std::string(1, char(201)) + put32(id) + put64(std::stoull(r[1])) + put64(std::stoull(r[2])) +
                       put64(std::stoull(r[3])) + put64(std::stoull(r[4]));
        }
        if (type == 104)
          for (const auto& r : rules.lines)
            if (r[0] == "name-set" && r.size() == 3) packet = rename_entries(packet, r[1], r[2]);
        if (type == 103) {
          ++datas;
          if (packet.size() >= 9) {
            std::fprintf(log, "DATA %u\n", get32(packet, 5));
            std::fflush(log);
            count(get32(packet, 5));
          }
          for (const auto& r : rules.lines)
            if (r[0] == "shorten-read" && r.size() == 2 && std::stoi(r[1]) == datas) {
              const std::uint32_t len = get32(packet, 5);
              const std::uint32_t keep = len / 2;
              packet = packet.substr(0, 5) + put32(keep) + packet.substr(9, keep);
              std::fprintf(log, "SHORTENED %u\n", keep);
              std::fflush(log);
            }
        }
        ++replies;
        bool hold = false;
        for (const auto& r : rules.lines)
          if (r[0] == "reorder" && r.size() == 2 && std::stoi(r[1]) == replies) hold = true;
        if (hold) {
          held = frame(packet);
          continue;
        }
        write_all(1, frame(packet));
        if (!held.empty()) {
          write_all(1, held);
          held.clear();
        }
      }
    }
  }
  for (const auto& [due, packet] : delayed) write_all(to_server[1], packet);
  ::close(to_server[1]);
  int status = 0;
  ::waitpid(server, &status, 0);
  return 0;
}
