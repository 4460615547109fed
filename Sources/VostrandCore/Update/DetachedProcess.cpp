#include "VostrandCore/Update/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vostrand::DetachedProcess {

void start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw std::system_error(errno, std::generic_category(), "cannot open /dev/null");
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(devNull);
    throw std::system_error(error, std::generic_category(), "cannot create a pipe");
  }

  // The child starts a new session and forks the program, so that it belongs
  // to no one here and leaves no zombie behind. A failure travels back through
  // the pipe, which closes by itself on a successful exec.
  struct Failure {
    int stage;  // 0: exec, 1: making the process
    int error;
  };
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(devNull);
    ::close(report[0]);
    ::close(report[1]);
    throw std::system_error(error, std::generic_category(), "cannot start a process");
  }
  if (child == 0) {
    ::close(report[0]);
    Failure failure{1, 0};
    if (::setsid() < 0) {
      failure.error = errno;
      (void)!::write(report[1], &failure, sizeof failure);
      ::_exit(1);
    }
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      failure.error = errno;
      (void)!::write(report[1], &failure, sizeof failure);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    // Nothing of this process beyond the standard streams reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    if (::chdir("/") != 0) {
      // The program does not depend on the working directory.
    }
    ::execve(argv[0], argv.data(), environ);
    failure = Failure{0, errno};
    (void)!::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }

  ::close(devNull);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Failure failure{};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    if (failure.stage == 0) {
      throw ExecError(failure.error, std::generic_category(), "cannot execute " + program.string());
    }
    throw std::system_error(failure.error, std::generic_category(), "cannot start a process");
  }
}

}  // namespace vostrand::DetachedProcess
