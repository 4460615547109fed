// Owner verification through PAM with service files of the test's own
// (pam_start_confdir): a permitting stack, a denying one, and one that checks
// the password it was given; through the authenticator and through the model.
#include <gtest/gtest.h>

#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"
#include "PelmoraApp/Model/PasswordPrompt.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

// Answers every prompt with a fixed password, or cancels.
class FixedPasswordPrompt final : public PasswordPrompt {
 public:
  explicit FixedPasswordPrompt(std::optional<QString> password) : password_(std::move(password)) {}
  void ask(const QString& reason, std::function<void(std::optional<QString>)> answer) override {
    reasons.push_back(reason);
    answer(password_);
  }
  std::vector<QString> reasons;

 private:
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

  // The auth line of a stack that succeeds only for the password "juist wachtwoord".
  std::string checkingLine() {
    const auto script = directory.path() / "check-password.sh";
    if (!std::filesystem::exists(script)) {
      std::ofstream(script) << "#!/bin/sh\nIFS= read -r password\n"
                               "[ \"$(printf '%s' \"$password\" | tr -d '\\000')\" = 'juist wachtwoord' ]\n";
      ::chmod(script.c_str(), 0700);
    }
    return "auth required pam_exec.so expose_authtok quiet " + script.string();
  }

  std::string checkingStack() { return stack("checking", checkingLine()); }

  // Runs one authentication and waits for its reply.
  std::optional<bool> authenticate(PamOwnerAuthenticator& authenticator, std::thread::id* replyThread = nullptr) {
    std::atomic<int> result{-1};
    std::thread::id thread;
    authenticator.authenticate("Verwijder Bank", [&](bool success) {
      thread = std::this_thread::get_id();
      result = success ? 1 : 0;
    });
    if (!waitUntil([&] { return result.load() >= 0; })) return std::nullopt;
    if (replyThread) *replyThread = thread;
    return result.load() == 1;
  }

  TemporaryDirectory directory;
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

TEST_F(PamTest, TheCheckRunsOffTheMainThreadAndAnswersOnce) {
  const std::string checking = checkingStack();
  FixedPasswordPrompt right("juist wachtwoord");
  PamOwnerAuthenticator good(right, {"pelmora", checking, user});
  std::thread::id replyThread;
  EXPECT_EQ(authenticate(good, &replyThread), true);
  EXPECT_NE(replyThread, std::this_thread::get_id());
  EXPECT_EQ(right.reasons, (std::vector<QString>{"Verwijder Bank"}));

  FixedPasswordPrompt wrong("fout");
  PamOwnerAuthenticator bad(wrong, {"pelmora", checking, user});
  EXPECT_EQ(authenticate(bad), false);

  FixedPasswordPrompt cancel(std::nullopt);
  PamOwnerAuthenticator cancelled(cancel, {"pelmora", stack("permit", "auth required pam_permit.so"), user});
  EXPECT_EQ(authenticate(cancelled), false);  // cancelling never reaches PAM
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
