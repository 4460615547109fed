#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace pelmora::testing {

// A user who is not the one running the tests and owns nothing of theirs
// ("nobody"). Only root can act as that user; an ordinary user can only hand
// files over to it as root could.
inline constexpr uid_t otherUser = 65534;

// Runs `work` in a child process, as `user` (with the group of the same
// number and no supplementary groups) when one is given; the child's exit
// status: what `work` returned (0 to 254), or -1 when the child could not
// become that user or did not end by exiting. `work` may exec a program.
int runInChild(const std::function<int()>& work, std::optional<uid_t> user = std::nullopt);

// Whether `user` can read `path`, every folder on the way searched as that
// user. The checkout and a temporary folder under a private home (mode 0700,
// as root's is on Debian) are out of another user's reach, so a test hands
// that user copies in a folder of its own, and checks with this that the
// folder itself can be reached.
bool readableBy(uid_t user, const std::filesystem::path& path);

}  // namespace pelmora::testing
