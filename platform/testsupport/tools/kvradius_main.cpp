// kvradius: FreeRADIUS for the demo, as the tests run it (kvtest/freeradius.h): writes the
// configuration into a folder, starts the server as the calling user on a free loopback port,
// prints "port N" once it answers, and stops it when told to end (SIGTERM, SIGINT or SIGHUP).
// The client secret and the accounts come from files of the caller's alone, never from the
// command line, which every user of the machine can read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvtest/freeradius.h"

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kvradius: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: kvradius DIR --secret-file FILE --server-pem FILE --ca-pem FILE [--check-crl]\n"
               "                [--accounts-file FILE]\n"
               "  Starts FreeRADIUS (package freeradius) as the calling user with its configuration in\n"
               "  DIR (made the caller's alone) on a free loopback port, prints \"port N\" when it is\n"
               "  ready, and stops it at SIGTERM or SIGINT.\n"
               "  --secret-file    the client secret (its first line)\n"
               "  --accounts-file  the accounts, one USER:PASSWORD a line\n"
               "  --server-pem     the server's certificate chain and its key (PEM)\n"
               "  --ca-pem         the authorities of client certificates (PEM, with their CRLs)\n"
               "  --check-crl      check client certificates against those CRLs\n"
               "The secret, accounts and key files must be the caller's alone (chmod 600).\n"
               "Exit status: 0 stopped as asked, 1 bad arguments or files, 2 FreeRADIUS is missing or\n"
               "did not start.\n");
  return why ? 1 : 0;
}

int Refuse(const std::string& why) {
  std::fprintf(stderr, "kvradius: %s\n", why.c_str());
  return 1;
}

// The text of a file that holds secrets: a regular file of the caller's that no other user
// can read or change, at most 64 KiB.
bool ReadPrivateFile(const std::string& file, std::string* text, std::string* why) {
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    *why = file + " is not a regular file";
  else if (st.st_uid != geteuid())
    *why = file + " belongs to another user";
  else if (st.st_mode & (S_IRWXG | S_IRWXO))
    *why = file + " can be read or changed by other users: make it the owner's alone (chmod 600)";
  else if (st.st_size > 64 * 1024)
    *why = file + " is larger than 64 KiB";
  else
    ok = true;
  char chunk[4096];
  while (ok) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + file + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text->append(chunk, size_t(n));
  }
  close(fd);
  return ok;
}

// The file's lines, without their line ends ("\r\n" or "\n").
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) return Usage(nullptr);
  if (argc < 2 || argv[1][0] == '-') return Usage("a folder expected");
  const std::string dir = argv[1];
  kvtest::FreeRadiusConfig config;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string file, text, why;
    if (option == "--secret-file") {
      if (!value(&file)) return Usage("--secret-file needs a file");
      if (!ReadPrivateFile(file, &text, &why)) return Refuse(why);
      const std::vector<std::string> lines = Lines(text);
      config.secret = lines.empty() ? "" : lines.front();
      if (config.secret.empty()) return Refuse("the first line of " + file + " holds no secret");
    } else if (option == "--accounts-file") {
      if (!value(&file)) return Usage("--accounts-file needs a file");
      if (!ReadPrivateFile(file, &text, &why)) return Refuse(why);
      int number = 0;
      for (const std::string& line : Lines(text)) {
        ++number;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
          return Refuse(file + " line " + std::to_string(number) + ": USER:PASSWORD expected");
        config.accounts.emplace_back(line.substr(0, colon), line.substr(colon + 1));
      }
    } else if (option == "--secret" || option == "--account") {
      return Refuse(option + " is not taken: every user can read a command line; put it in a file of your own " +
                    "(chmod 600) and give " + option + (option == "--secret" ? "-file" : "s-file"));
    } else if (option == "--server-pem") {
      if (!value(&config.serverPem)) return Usage("--server-pem needs a file");
    } else if (option == "--ca-pem") {
      if (!value(&config.caPem)) return Usage("--ca-pem needs a file");
    } else if (option == "--check-crl") {
      config.checkCrl = true;
    } else {
      return Usage(("unknown argument '" + option + "'").c_str());
    }
  }
  if (config.secret.empty() || config.serverPem.empty() || config.caPem.empty())
    return Usage("--secret-file, --server-pem and --ca-pem are required");
  if (kvtest::FreeRadius::Program().empty()) {
    std::fprintf(stderr, "kvradius: FreeRADIUS is not installed (package freeradius)\n");
    return 2;
  }
  // The signals that end it are taken here, not by a handler: blocked first, so none is lost
  // while the server starts.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  kvtest::FreeRadius server;
  std::string error;
  if (!server.Start(dir, config, &error)) {
    std::fprintf(stderr, "kvradius: %s\n", error.c_str());
    return 2;
  }
  std::printf("port %u\n", unsigned(server.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  server.Stop();
  return 0;
}
