/*
 * Checks the owner's password with PAM and drives the password prompt's retry loop. authenticate
 * gives the prompt a check that copies the typed password into a shared std::string, runs
 * chooseService and verify on a global thread-pool worker, then posts the verdict back to the main
 * thread. A shared Question holds the caller's reply and the failure count. Both the check and the
 * cancel callback reach it, and whichever finishes it first consumes the reply, so anything later
 * is dropped. converse answers PAM's prompts from a Conversation that points at verify's own
 * arguments.
 */
#include "PelmoraApp/Model/PamOwnerAuthenticator.h"

#include <QThreadPool>

#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "PelmoraApp/Model/MainThread.h"
#include "PelmoraApp/Model/PasswordPrompt.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora {
namespace PamPasswordCheck {
namespace {

// Borrowed pointers to verify's arguments, valid only during the PAM transaction that verify runs.
struct Conversation {
  const std::string* user;
  const std::string* password;
};

// Uses malloc because PAM releases each response with free. On allocation failure it returns null,
// which leaves that reply empty.
char* duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Answers the stack's prompts: the password for hidden ones, the user name for
// visible ones; messages need no answer.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  // The PAM_MAX_NUM_MSG cap rejects an absurd count before it sizes the calloc below.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  // calloc zeroes every entry, so messages that need no answer keep a null resp and a zero
  // retcode.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        replies[i].resp = duplicate(*conversation->password);
        break;
      case PAM_PROMPT_ECHO_ON:
        replies[i].resp = duplicate(*conversation->user);
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        // An unknown style aborts the whole conversation. Earlier replies may already hold the
        // password, so each is wiped before it is freed.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            vostrand::Crypto::wipe(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_CONV_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

}  // namespace

std::string currentUserName() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, and 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // When the lookup fails the result is empty, and verify refuses an empty user.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return {};
}

// Walks the path one part at a time with lstat. For example, "/etc/pam.d/pelmora" checks "/",
// "/etc", "/etc/pam.d" and then the file. lstat reports a symbolic link as neither folder nor
// regular file, so a link anywhere fails. lexically_normal drops "." and ".." without following
// links.
bool rootControlled(const std::filesystem::path& file) {
  if (!file.is_absolute()) return false;
  const std::filesystem::path normal = file.lexically_normal();
  std::filesystem::path prefix;
  for (auto part = normal.begin(); part != normal.end(); ++part) {
    prefix /= *part;
    struct stat status {};
    if (::lstat(prefix.c_str(), &status) != 0 || status.st_uid != 0) return false;
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // For the last part: a regular file that neither group nor others may write.
    if (std::next(part) == normal.end()) return S_ISREG(status.st_mode) && !othersMayWrite;
    if (!S_ISDIR(status.st_mode)) return false;
    // A folder that group or others may write passes only when its sticky bit is set.
    if (othersMayWrite && (status.st_mode & S_ISVTX) == 0) return false;
  }
  // Only reached for a path with no parts, since an absolute path always returns on its last part
  // inside the loop.
  return false;
}

std::string chooseService(const std::filesystem::path& configDirectory) {
  return rootControlled(configDirectory / service) ? service : fallbackService;
}

bool verify(const std::string& user, const std::string& password, const std::string& serviceName,
            const std::optional<std::string>& configDirectory) {
  if (user.empty()) return false;
  Conversation conversation{&user, &password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  // pam_start_confdir reads the service file from the given folder instead of the system's.
  const int started = configDirectory
                          ? pam_start_confdir(serviceName.c_str(), user.c_str(), &conv, configDirectory->c_str(), &handle)
                          : pam_start(serviceName.c_str(), user.c_str(), &conv, &handle);
  if (started != PAM_SUCCESS) {
    // pam_start may leave a handle even when it fails, so it is ended with the failing status.
    if (handle) pam_end(handle, started);
    return false;
  }
  const int result = pam_authenticate(handle, 0);
  pam_end(handle, result);
  return result == PAM_SUCCESS;
}

}  // namespace PamPasswordCheck

PamOwnerAuthenticator::PamOwnerAuthenticator(PasswordPrompt& prompt) : PamOwnerAuthenticator(prompt, Options{}) {}

PamOwnerAuthenticator::PamOwnerAuthenticator(PasswordPrompt& prompt, Options options)
    : prompt_(prompt), options_(std::move(options)) {}

PamOwnerAuthenticator::~PamOwnerAuthenticator() = default;

void PamOwnerAuthenticator::authenticate(const QString& reason, std::function<void(bool)> reply) {
  // One question, replied to once on the main thread: by the verdict that
  // ends it, or by its cancellation, whichever comes first.
  struct Question {
    std::function<void(bool)> reply;
    int failures = 0;
    bool open() const { return static_cast<bool>(reply); }
    void finish(bool success) {
      if (!reply) return;
      // The reply is moved out and cleared before it is called, so a finish made from inside the
      // reply does nothing and the caller hears once.
      auto answer = std::move(reply);
      reply = nullptr;
      answer(success);
    }
  };
  auto question = std::make_shared<Question>();
  question->reply = std::move(reply);
  // Copied by value so that the worker and the posted work need nothing from the authenticator
  // itself.
  const Options options = options_;
  prompt_.ask(
      reason,
      [options, question](QString password, std::function<void(PasswordPrompt::Verdict)> verdict) {
        // Every copy of the password made here is overwritten once it has been handed on.
        QByteArray utf8 = password.toUtf8();
        // A shared pointer, because the worker lambda keeps the only later copy. That copy is
        // wiped right after verify.
        auto secret = std::make_shared<std::string>(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        vostrand::Crypto::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
        password.fill(u'\0');
        // PAM may take seconds (and deliberately delays failures): keep it off the main thread.
        QThreadPool::globalInstance()->start([options, secret, question, verdict = std::move(verdict)]() mutable {
          // The service is chosen at each check, so a service file installed or changed between
          // tries applies to the next one.
          const std::string service =
              options.serviceName ? *options.serviceName
                                  : PamPasswordCheck::chooseService(options.configDirectory.value_or(
                                        PamPasswordCheck::systemConfigDirectory));
          const bool success = PamPasswordCheck::verify(options.user, *secret, service, options.configDirectory);
          vostrand::Crypto::wipe(secret->data(), secret->size());
          MainThread::post([question, success, verdict = std::move(verdict)] {
            // A cancellation already called finish, and that cleared the reply.
            if (!question->open()) return;  // cancelled while PAM was checking
            using Verdict = PasswordPrompt::Verdict;
            if (success) {
              verdict(Verdict::accepted);
              question->finish(true);
            } else if (++question->failures >= kTries) {
              verdict(Verdict::refused);
              question->finish(false);
            } else {
              verdict(Verdict::retry);
            }
          });
        });
      },
      [question] { question->finish(false); });
}

}  // namespace pelmora
