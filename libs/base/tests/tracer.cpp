// A tracer for the process tests, as a debugger left at its prompt: attaches to a process, waits
// for its stop, creates the file it was given, then sleeps and never reaps it. Any further
// arguments (a test's marker) only name it in the process list.
//
//   vessamond-test-tracer PID READY_FILE [MARK...]

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: vessamond-test-tracer PID READY_FILE [MARK...]\n", stderr);
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
    std::perror("vessamond-test-tracer: attach");
    return 1;
  }
  int status = 0;
  if (::waitpid(pid, &status, __WALL) != pid) {
    std::perror("vessamond-test-tracer: wait");
    return 1;
  }
  const int ready = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (ready < 0) return 1;
  ::close(ready);
  for (;;) ::pause();
}
