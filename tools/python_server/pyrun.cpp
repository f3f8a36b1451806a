// `pyrun SCRIPT ARGS...` behaves as `python3 SCRIPT ARGS...` for the tests:
// it hands the command line, working folder, environment and standard
// streams to the Python server named by VEYRA_PYTHON_SERVER
// (python_server.py), which runs the script in a process forked from an
// interpreter that has the heavy modules imported already, and exits with
// the script's status. Without a server, or for a command line that is not
// a plain script (an option first, a file that does not exist), it runs
// the interpreter itself.
//
// It is a small program rather than a Python script because the tests
// start it several hundred times a run: a Python client spent about 25 ms
// of processor time a start importing its own modules.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

[[noreturn]] void RunInterpreter(int argc, char** argv) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(kPython));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(kPython, args.data());
  std::fprintf(stderr, "pyrun: cannot run %s: %s\n", kPython, std::strerror(errno));
  std::exit(127);
}

// Length of the UTF-8 sequence starting at s[i], or 0 when the bytes there
// are not one (Python's own decoder rules: no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t Utf8Length(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// A JSON string of `s` as Python's json.dumps writes a str that came from
// these bytes by os.fsdecode: control characters escaped, and a byte that
// is not part of UTF-8 as the lone surrogate U+DC80..U+DCFF that Python's
// "surrogateescape" makes of it, so the server gets the same bytes back.
void AppendJsonString(std::string* out, const std::string& s) {
  char escape[8];
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out->append(escape);
      ++i;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t n = Utf8Length(s, i)) {
      out->append(s, i, n);
      i += n;
    } else {
      std::snprintf(escape, sizeof(escape), "\\udc%02x", c);
      out->append(escape);
      ++i;
    }
  }
  out->push_back('"');
}

bool IsFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  const char* server = std::getenv("VEYRA_PYTHON_SERVER");
  if (!server || !*server || argc < 2 || argv[1][0] == '-' || !IsFile(argv[1])) RunInterpreter(argc, argv);

  std::string request = "{\"argv\": [";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) request += ", ";
    AppendJsonString(&request, argv[i]);
  }
  request += "], \"cwd\": ";
  std::vector<char> cwd(PATH_MAX + 1);
  if (!getcwd(cwd.data(), cwd.size())) RunInterpreter(argc, argv);
  AppendJsonString(&request, cwd.data());
  request += ", \"env\": {";
  bool first = true;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || eq == *e) continue;
    if (!first) request += ", ";
    first = false;
    AppendJsonString(&request, std::string(*e, eq - *e));
    request += ": ";
    AppendJsonString(&request, eq + 1);
  }
  request += "}}\n";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(server) >= sizeof(address.sun_path)) RunInterpreter(argc, argv);
  std::strcpy(address.sun_path, server);
  const int conn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (conn < 0 || connect(conn, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (conn >= 0) close(conn);
    RunInterpreter(argc, argv);
  }

  // The request and, with its first bytes, the three standard streams.
  int fds[3] = {0, 1, 2};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(fds))] = {};
  iovec io{const_cast<char*>(request.data()), request.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(fds));
  std::memcpy(CMSG_DATA(header), fds, sizeof(fds));
  ssize_t sent;
  do {
    sent = sendmsg(conn, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    close(conn);
    RunInterpreter(argc, argv);
  }
  for (size_t done = static_cast<size_t>(sent); done < request.size();) {
    const ssize_t n = send(conn, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "pyrun: the Python server stopped reading the request\n");
      return 1;
    }
    done += static_cast<size_t>(n);
  }

  // The answer is the script's exit status, once it has ended.
  std::string answer;
  char buffer[64];
  for (;;) {
    const ssize_t n = recv(conn, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(conn);
  char* end = nullptr;
  errno = 0;
  const long status = std::strtol(answer.c_str(), &end, 10);
  while (end && *end && std::strchr(" \t\r\n", *end)) ++end;
  if (answer.empty() || errno != 0 || !end || *end != '\0' || status < 0 || status > 255) {
    std::fprintf(stderr, "pyrun: the Python server ended before the script\n");
    return 1;
  }
  return static_cast<int>(status);
}
