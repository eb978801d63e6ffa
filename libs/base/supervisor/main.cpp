// vessamond-supervisor: the application's helper for child processes, the counterpart of a
// kill-on-close job. Started with kKeeperArgument it is the keeper, the parent of every
// supervisor (keeper.cpp); started by the keeper it is a supervisor, which runs the
// application's commands one after another (serve.cpp).

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "roles.hpp"

namespace vessamond::supervisor {

void send_report(const Report& report, int pass_fd) {
  const iovec part{const_cast<Report*>(&report), sizeof report};
  const int fds[1] = {pass_fd};
  (void)send_datagram(kSupervisorLinkFd, {&part, 1}, std::span<const int>(fds, pass_fd >= 0 ? 1 : 0), 0);
}

bool has_link() {
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockopt(kSupervisorLinkFd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace vessamond::supervisor

int main(int argc, char** argv) {
  using namespace vessamond::supervisor;
  if (!has_link()) {
    std::fputs("vessamond-supervisor: runs only as a helper of the application\n", stderr);
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], kKeeperArgument) == 0) run_keeper();
  run_supervisor();
}
