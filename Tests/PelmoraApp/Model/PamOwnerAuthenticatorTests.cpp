// Owner verification through PAM with service files of the test's own
// (pam_start_confdir): a permitting stack, a denying one, one that checks the
// password it was given and ones that tell the user something on the way;
// through the authenticator and through the model; and the choice of service
// on systems with and without Pelmora's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Model/PasswordPrompt.h"
#include "Support/FreedSecretWatch.h"
#include "Support/OtherUser.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

// Answers every try with a fixed password (a wrong one again for as long as
// the authenticator lets it), or cancels.
class FixedPasswordPrompt final : public PasswordPrompt {
 public:
  explicit FixedPasswordPrompt(std::optional<QString> password) : password_(std::move(password)) {}
  void ask(const QString& reason, Check check, std::function<void()> cancelled) override {
    reasons.push_back(reason);
    if (!password_) {
      cancelled();
      return;
    }
    attempt(std::move(check));
  }
  std::vector<QString> reasons;
  std::vector<Verdict> verdicts;

 private:
  void attempt(Check check) {
    check(*password_, [this, check](Verdict verdict) {
      verdicts.push_back(verdict);
      if (verdict == Verdict::retry) attempt(check);
    });
  }

  std::optional<QString> password_;
};

class PamTest : public ::testing::Test {
 protected:
  // A configuration directory whose `service` has the given auth stack.
  std::string stack(const std::string& name, const std::string& authLine, const std::string& service = "pelmora") {
    const auto dir = directory.path() / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / service) << authLine << "\n";
    return dir.string();
  }

  // The auth line of a stack that succeeds only for the password "juist
  // wachtwoord". Each run adds a line to `tries` and, while the file `hold`
  // exists, waits for it to go (ten seconds at most).
  std::string checkingLine() {
    const auto script = directory.path() / "check-password.sh";
    if (!std::filesystem::exists(script)) {
      std::ofstream(script) << "#!/bin/sh\nIFS= read -r password\n"
                            << "echo try >> '" << tries.string() << "'\n"
                            << "n=0; while [ -e '" << hold.string() << "' ] && [ $n -lt 500 ]; do sleep 0.02; "
                            << "n=$((n+1)); done\n"
                               "[ \"$(printf '%s' \"$password\" | tr -d '\\000')\" = 'juist wachtwoord' ]\n";
      ::chmod(script.c_str(), 0700);
    }
    return "auth required pam_exec.so expose_authtok quiet " + script.string();
  }

  // How many times the checking stack ran.
  int triesMade() const {
    std::ifstream in(tries);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  std::string checkingStack() { return stack("checking", checkingLine()); }

  // Runs one authentication and waits for its reply.
  std::optional<bool> authenticate(PamOwnerAuthenticator& authenticator) {
    std::atomic<int> result{-1};
    authenticator.authenticate("Verwijder Bank", [&](bool success) { result = success ? 1 : 0; });
    if (!waitUntil([&] { return result.load() >= 0; })) return std::nullopt;
    return result.load() == 1;
  }

  TemporaryDirectory directory;
  const std::filesystem::path tries = directory.path() / "tries.log";
  const std::filesystem::path hold = directory.path() / "hold";
  const std::string user = PamPasswordCheck::currentUserName();
};

TEST_F(PamTest, PermittingAndDenyingStacks) {
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(PamPasswordCheck::verify(user, "wat dan ook", "pelmora", stack("permit", "auth required pam_permit.so")));
  EXPECT_FALSE(PamPasswordCheck::verify(user, "wat dan ook", "pelmora", stack("deny", "auth required pam_deny.so")));
  const std::string checking = checkingStack();
  EXPECT_TRUE(PamPasswordCheck::verify(user, "juist wachtwoord", "pelmora", checking));
  EXPECT_FALSE(PamPasswordCheck::verify(user, "fout", "pelmora", checking));
  EXPECT_FALSE(PamPasswordCheck::verify("", "juist wachtwoord", "pelmora", checking));
}

// Modules may tell the user something on the way (pam_unix of a password
// about to expire, pam_echo, the notices of other modules), and many take a
// conversation that fails for a failed authentication: the check answers such
// messages, alone or beside others, and the stack goes on to the password.
TEST_F(PamTest, MessagesOfTheStackDoNotStopTheRightPassword) {
  const std::string notice = std::string("auth required ") + PAM_NOTICE_MODULE;
  const std::string stacks[] = {
      "auth optional pam_echo.so Welkom terug",
      notice + " info",
      notice + " error",
      notice + " info error",
  };
  for (std::size_t i = 0; i < std::size(stacks); ++i) {
    SCOPED_TRACE(stacks[i]);
    const std::string stackDirectory = stack("notice-" + std::to_string(i), stacks[i] + "\n" + checkingLine());
    EXPECT_TRUE(PamPasswordCheck::verify(user, "juist wachtwoord", "pelmora", stackDirectory));
    EXPECT_FALSE(PamPasswordCheck::verify(user, "fout", "pelmora", stackDirectory));
  }
}

TEST_F(PamTest, TheCheckRunsOffTheMainThreadAndAnswersOnce) {
  const std::string checking = checkingStack();
  FixedPasswordPrompt right("juist wachtwoord");
  PamOwnerAuthenticator good(right, {"pelmora", checking, user});
  std::ofstream(hold).flush();
  int replies = 0;
  bool success = false;
  good.authenticate("Verwijder Bank", [&](bool answer) {
    ++replies;
    success = answer;
  });
  // PAM waits for the hold to go: had it run on this thread, it would be over.
  QCoreApplication::processEvents();
  EXPECT_EQ(replies, 0);
  EXPECT_TRUE(right.verdicts.empty());
  std::filesystem::remove(hold);
  ASSERT_TRUE(waitUntil([&] { return replies > 0; }));
  EXPECT_TRUE(success);
  EXPECT_EQ(right.verdicts, (std::vector<PasswordPrompt::Verdict>{PasswordPrompt::Verdict::accepted}));
  EXPECT_EQ(right.reasons, (std::vector<QString>{"Verwijder Bank"}));
  drainEvents();
  EXPECT_EQ(replies, 1);

  FixedPasswordPrompt cancel(std::nullopt);
  PamOwnerAuthenticator cancelled(cancel, {"pelmora", stack("permit", "auth required pam_permit.so"), user});
  EXPECT_EQ(authenticate(cancelled), false);  // cancelling never reaches PAM
}

// A wrong password may be typed again, three tries in all, as sudo and polkit
// allow; the third wrong one is the answer.
TEST_F(PamTest, AWrongPasswordIsRefusedAfterThreeTries) {
  const std::string checking = checkingStack();
  FixedPasswordPrompt wrong("fout");
  PamOwnerAuthenticator bad(wrong, {"pelmora", checking, user});
  EXPECT_EQ(authenticate(bad), false);
  using Verdict = PasswordPrompt::Verdict;
  EXPECT_EQ(wrong.verdicts, (std::vector<Verdict>{Verdict::retry, Verdict::retry, Verdict::refused}));
  EXPECT_EQ(triesMade(), 3);
  EXPECT_EQ(wrong.reasons.size(), 1u) << "one question for all three tries";
}

// The check copies the password for PAM's conversation, which frees the copy
// it was handed itself: every copy is overwritten before its memory goes back,
// whatever the answer, and also when the conversation is given up halfway.
//
// pam_unix asks for the password, as it does in the console's stack, and
// overwrites the answer before freeing it (it keeps one copy in the handle,
// which pam_end overwrites). It cannot know the test's password, so it is only
// optional, and pam_exec judges the password that pam_unix left in the handle.
// pam_exec could not ask on its own: it frees its answer unwiped, a copy that
// is not the check's.
TEST_F(PamTest, NoCopyOfThePasswordIsFreedUnwiped) {
  if (!FreedSecretWatch::available()) GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
  const std::string unixThenChecking = "auth optional pam_unix.so nodelay\n" + checkingLine();
  const std::string notice = std::string("auth required ") + PAM_NOTICE_MODULE;
  const struct {
    const char* what;
    std::string stack;
    const char* password;
    bool accepted;
  } cases[] = {
      {"the right password", unixThenChecking, "juist wachtwoord", true},
      {"a wrong password, three tries", unixThenChecking, "verkeerd wachtwoord", false},
      {"a message before the question", notice + " info\n" + unixThenChecking, "juist wachtwoord", true},
      // Answered before the check meets a question it cannot answer and gives up.
      {"the question beside one the check does not know", notice + " password radio", "juist wachtwoord", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string stackDirectory = stack("wiped-" + std::to_string(i), cases[i].stack);
    FixedPasswordPrompt prompt(QString::fromUtf8(cases[i].password));
    PamOwnerAuthenticator authenticator(prompt, {"pelmora", stackDirectory, user});
    const FreedSecretWatch watch(cases[i].password);
    EXPECT_EQ(authenticate(authenticator), cases[i].accepted);
    // The worker lets go of its copy after it has answered.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    EXPECT_EQ(watch.unwipedCopies(), 0);
  }
}

// Where Pelmora's own service is not installed (or not safely), PAM's "other"
// stack would answer, and it refuses everything on Fedora, RHEL and Arch; the
// console's "login" service, which every such system has, answers instead.
TEST_F(PamTest, WithoutItsOwnServiceTheLoginServiceChecksThePassword) {
  const std::string fedora = stack("fedora", "auth required pam_deny.so", "other");
  stack("fedora", checkingLine(), "login");
  FixedPasswordPrompt right("juist wachtwoord");
  PamOwnerAuthenticator good(right, {std::nullopt, fedora, user});
  EXPECT_EQ(authenticate(good), true);
  FixedPasswordPrompt wrong("fout");
  PamOwnerAuthenticator bad(wrong, {std::nullopt, fedora, user});
  EXPECT_EQ(authenticate(bad), false);
  EXPECT_EQ(PamPasswordCheck::chooseService(fedora), "login");
}

// The service file decides what counts as the owner, so it is used only where
// no one but root can change it. Files made by the test are root's only when
// the test runs as root.
TEST_F(PamTest, ItsOwnServiceIsUsedOnlyWhereOnlyRootCanChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files that only root may change";
  namespace fs = std::filesystem;
  using fs::perms;
  const fs::path base = directory.path();
  auto file = [&](const fs::path& path, perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "auth required pam_permit.so\n";
    fs::permissions(path, mode);
    return path;
  };
  const perms readable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  fs::create_directories(base / "sticky");
  fs::permissions(base / "sticky", perms::all | perms::sticky_bit);
  fs::create_directories(base / "open");
  fs::permissions(base / "open", perms::all);
  const fs::path stranger = file(base / "stranger" / "pelmora", readable);
  ASSERT_EQ(::chown(stranger.c_str(), otherUser, otherUser), 0);
  // Root's file in a folder of someone else's, who may put another in its place.
  const fs::path inForeignFolder = file(base / "foreign-folder" / "pelmora", readable);
  ASSERT_EQ(::chown((base / "foreign-folder").c_str(), otherUser, otherUser), 0);
  const fs::path belowForeignFolder = file(base / "foreign-above" / "inner" / "pelmora", readable);
  ASSERT_EQ(::chown((base / "foreign-above").c_str(), otherUser, otherUser), 0);
  fs::create_directories(base / "linked");
  fs::create_symlink(file(base / "target" / "pelmora", readable), base / "linked" / "pelmora");

  const struct {
    fs::path path;
    bool trusted;
  } cases[] = {
      {file(base / "installed" / "pelmora", readable), true},
      {file(base / "sticky" / "inner" / "pelmora", readable), true},  // like a folder under /tmp
      {file(base / "group-writable" / "pelmora", readable | perms::group_write), false},
      {file(base / "world-writable" / "pelmora", readable | perms::others_write), false},
      {file(base / "open" / "pelmora", readable), false},  // anyone may replace it
      {stranger, false},
      {inForeignFolder, false},
      {belowForeignFolder, false},
      {base / "linked" / "pelmora", false},
      {base / "missing" / "pelmora", false},
      {base / "installed", false},  // a folder, not a service file
      {fs::path("installed") / "pelmora", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(PamPasswordCheck::rootControlled(item.path), item.trusted) << item.path;
    if (item.path.is_absolute() && item.path.filename() == "pelmora") {
      EXPECT_EQ(PamPasswordCheck::chooseService(item.path.parent_path()), item.trusted ? "pelmora" : "login")
          << item.path;
    }
  }

  // Installed: its own stack decides, not the console's.
  const std::string installed = stack("installed-checking", checkingLine());
  stack("installed-checking", "auth required pam_deny.so", "login");
  FixedPasswordPrompt right("juist wachtwoord");
  PamOwnerAuthenticator own(right, {std::nullopt, installed, user});
  EXPECT_EQ(authenticate(own), true);

  // A permitting "pelmora" that the user's programs could have written lets
  // nothing through: the console's stack still wants the password.
  const std::string planted = stack("planted", "auth required pam_permit.so");
  fs::permissions(fs::path(planted) / "pelmora", perms::all);
  stack("planted", checkingLine(), "login");
  FixedPasswordPrompt wrong("fout");
  PamOwnerAuthenticator tricked(wrong, {std::nullopt, planted, user});
  EXPECT_EQ(authenticate(tricked), false);
}

// What rootControlled(file) answers in a child process, in a user namespace
// of its own whose root is the owner of everything under `tree`: there those
// files are root's, while the real root's folders above them (/ and /tmp)
// belong to an owner the namespace does not know. For an ordinary user that
// owner is the user; root first hands the tree to another user.
enum class NamespaceAnswer { refused, trusted, noNamespace, unreachable, setupFailed };

NamespaceAnswer rootControlledWhereTheTreeIsRoots(const std::filesystem::path& tree,
                                                  const std::filesystem::path& file) {
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  if (owner == 0) {
    owner = group = 4242;
    if (::lchown(tree.c_str(), owner, group) != 0) return NamespaceAnswer::setupFailed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
      if (::lchown(entry.path().c_str(), owner, group) != 0) return NamespaceAnswer::setupFailed;
    }
    if (!readableBy(owner, file)) return NamespaceAnswer::unreachable;
  }
  const std::string uidMap = "0 " + std::to_string(owner) + " 1";
  const std::string gidMap = "0 " + std::to_string(group) + " 1";
  const std::string path = file.string();
  const pid_t child = ::fork();
  if (child < 0) return NamespaceAnswer::setupFailed;
  if (child == 0) {
    ::alarm(30);
    const auto write = [](const char* procFile, const std::string& text) {
      const int fd = ::open(procFile, O_WRONLY);
      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                             ::setresuid(owner, owner, owner) != 0)) {
      ::_exit(static_cast<int>(NamespaceAnswer::setupFailed));
    }
    // Changing users made the process undumpable, which hides its maps from it.
    ::prctl(PR_SET_DUMPABLE, 1);
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(static_cast<int>(NamespaceAnswer::noNamespace));
    struct stat status {};
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", uidMap) ||
        !write("/proc/self/gid_map", gidMap) || ::lstat(path.c_str(), &status) != 0 || status.st_uid != 0) {
      ::_exit(static_cast<int>(NamespaceAnswer::setupFailed));
    }
    ::_exit(static_cast<int>(PamPasswordCheck::rootControlled(path) ? NamespaceAnswer::trusted
                                                                      : NamespaceAnswer::refused));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return NamespaceAnswer::setupFailed;
  return static_cast<NamespaceAnswer>(WEXITSTATUS(status));
}

// A service file that is root's, with root's modes, is still not trusted
// where a folder above it is someone else's: whoever owns the folder can put
// another file in its place. Made by the test's own user, for an ordinary user
// too, in a user namespace where that user is root.
TEST_F(PamTest, ItsOwnServiceIsNotUsedBelowAFolderThatIsNotRoots) {
  namespace fs = std::filesystem;
  const fs::path service = directory.path() / "installed" / "pelmora";
  fs::create_directories(service.parent_path());
  std::ofstream(service) << "auth required pam_permit.so\n";
  fs::permissions(service, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  const NamespaceAnswer answer = rootControlledWhereTheTreeIsRoots(directory.path(), service);
  if (answer == NamespaceAnswer::noNamespace) GTEST_SKIP() << "this system makes no user namespace for the test";
  if (answer == NamespaceAnswer::unreachable) {
    GTEST_SKIP() << "another user cannot reach the temporary folder " << directory.path();
  }
  EXPECT_EQ(answer, NamespaceAnswer::refused);
}

TEST_F(PamTest, TheModelDeletesOnlyAfterPamSaysYes) {
  ScopedPreferences preferences;
  preferences->setLanguage("nl");
  preferences->setVerificationWindow(0);
  ModelDoubles doubles;
  vostrand::Vault& vault = doubles.vault;
  const vostrand::OTPAccount account(vostrand::UUID::random(), "Bank", "me", "JBSWY3DPEHPK3PXP",
                                     vostrand::OTPAlgorithm::sha1, 6, 30, false);
  vault.add(account);
  FixedPasswordPrompt prompt("wat dan ook");
  PamOwnerAuthenticator::Options options{"pelmora", stack("deny", "auth required pam_deny.so"), user};
  auto denying = std::make_unique<PamOwnerAuthenticator>(prompt, options);
  options.configDirectory = stack("permit", "auth required pam_permit.so");
  auto permitting = std::make_unique<PamOwnerAuthenticator>(prompt, options);

  auto makeModel = [&](OwnerAuthenticator* authenticator) {
    AppModel::Dependencies dependencies = doubles.modelDependencies(preferences.get());
    dependencies.ownerAuthenticator = authenticator;
    return std::make_unique<AppModel>(std::move(dependencies));
  };

  auto model = makeModel(denying.get());
  model->deleteAccount(account);
  ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
  EXPECT_EQ(model->notice(), "Actie niet bevestigd");
  EXPECT_TRUE(vault.account(account.id));
  EXPECT_EQ(prompt.reasons.back(), "Verwijder Bank: me uit Pelmora");

  model = makeModel(permitting.get());
  model->deleteAccount(account);
  ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
  EXPECT_EQ(model->notice(), "Account verwijderd");
  EXPECT_FALSE(vault.account(account.id));
}

}  // namespace
}  // namespace pelmora::testing
