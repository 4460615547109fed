/*
 * Runs work in a forked child, optionally as another user, and returns its exit code; readableBy
 * uses this to test read access as that user.
 */
#include "Support/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmora::testing {

int runInChild(const std::function<int()>& work, std::optional<uid_t> user) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Groups are dropped before the gid, and the gid before the uid, since afterwards they can no
    // longer be changed; failure exits with 255, which the parent reports as -1.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(255);
    ::_exit(work() & 0xff);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (user && WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

bool readableBy(uid_t user, const std::filesystem::path& path) {
  return runInChild([&] { return ::access(path.c_str(), R_OK) == 0 ? 0 : 1; }, user) == 0;
}

}  // namespace pelmora::testing
