#pragma once

// The two roles of `vessamond-supervisor` (see supervisor_link.hpp) and what they share.

#include "supervisor_link.hpp"

namespace vessamond::supervisor {

// Both end with _exit, never through exit handlers (a sanitizer's
// leak check at exit would attach a tracer that a SIGCONT from the application could strand).
[[noreturn]] void run_supervisor();
[[noreturn]] void run_keeper();

// One report on the link, with `pass_fd` attached when it is not -1. EINTR is retried; a closed
// link is not an error here (its end is seen by the next receive).
void send_report(const Report& report, int pass_fd = -1);

// True when descriptor kSupervisorLinkFd is a SOCK_SEQPACKET socket: started by the application.
bool has_link();

}  // namespace vessamond::supervisor
