// kvradius: FreeRADIUS for the demo, as the tests run it (kvtest/freeradius.h): writes the
// configuration into a folder, starts the server unprivileged on a free loopback port, prints
// "port N" once it answers, and stops it when told to end (SIGTERM, SIGINT or SIGHUP).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvtest/freeradius.h"

namespace {

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "kvradius: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: kvradius DIR --secret SECRET --server-pem FILE --ca-pem FILE [--check-crl]\n"
               "                [--account USER:PASSWORD]...\n"
               "  Starts FreeRADIUS (package freeradius) with its configuration in DIR on a free\n"
               "  loopback port, prints \"port N\" when it is ready, and stops it at SIGTERM or SIGINT.\n"
               "  --server-pem  the server's certificate chain and its key (PEM)\n"
               "  --ca-pem      the authorities of client certificates (PEM, with their CRLs)\n"
               "  --check-crl   check client certificates against those CRLs\n"
               "Exit status: 0 stopped as asked, 1 bad arguments, 2 FreeRADIUS is missing or did not start.\n");
  return why ? 1 : 0;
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
    std::string account;
    if (option == "--secret") {
      if (!value(&config.secret)) return Usage("--secret needs a value");
    } else if (option == "--server-pem") {
      if (!value(&config.serverPem)) return Usage("--server-pem needs a file");
    } else if (option == "--ca-pem") {
      if (!value(&config.caPem)) return Usage("--ca-pem needs a file");
    } else if (option == "--check-crl") {
      config.checkCrl = true;
    } else if (option == "--account") {
      if (!value(&account)) return Usage("--account needs USER:PASSWORD");
      const size_t colon = account.find(':');
      if (colon == std::string::npos || colon == 0) return Usage("--account needs USER:PASSWORD");
      config.accounts.emplace_back(account.substr(0, colon), account.substr(colon + 1));
    } else {
      return Usage(("unknown argument '" + option + "'").c_str());
    }
  }
  if (config.secret.empty() || config.serverPem.empty() || config.caPem.empty())
    return Usage("--secret, --server-pem and --ca-pem are required");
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
