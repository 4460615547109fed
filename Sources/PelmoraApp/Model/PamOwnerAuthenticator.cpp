#include "PelmoraApp/Model/PamOwnerAuthenticator.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora {
namespace PamPasswordCheck {
namespace {

struct Conversation {
  const std::string* user;
  const std::string* password;
};

char* duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Answers the stack's prompts: the password for hidden ones, the user name for
// visible ones; messages need no answer.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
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
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return {};
}

bool verify(const std::string& user, const std::string& password, const std::string& serviceName,
            const std::optional<std::string>& configDirectory) {
  if (user.empty()) return false;
  Conversation conversation{&user, &password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  const int started = configDirectory
                          ? pam_start_confdir(serviceName.c_str(), user.c_str(), &conv, configDirectory->c_str(), &handle)
                          : pam_start(serviceName.c_str(), user.c_str(), &conv, &handle);
  if (started != PAM_SUCCESS) {
    if (handle) pam_end(handle, started);
    return false;
  }
  const int result = pam_authenticate(handle, 0);
  pam_end(handle, result);
  return result == PAM_SUCCESS;
}

}  // namespace PamPasswordCheck

PasswordDialog::PasswordDialog(const QString& reason, QWidget* parent) : QDialog(parent) {
  setWindowTitle(L10n::tr("Bevestig dat jij het bent"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* explanation = new QLabel(this);
  explanation->setTextFormat(Qt::PlainText);
  explanation->setWordWrap(true);
  explanation->setText(reason);
  layout->addWidget(explanation);
  auto* prompt = new QLabel(L10n::tr("Wachtwoord van je gebruikersaccount"), this);
  prompt->setTextFormat(Qt::PlainText);
  layout->addWidget(prompt);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setObjectName(QStringLiteral("owner-password"));
  layout->addWidget(field_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(L10n::tr("Annuleer"), QDialogButtonBox::RejectRole);
  buttons->addButton(L10n::tr("Bevestig"), QDialogButtonBox::AcceptRole)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  field_->setFocus();
}

QString PasswordDialog::takePassword() {
  QString password = field_->text();
  field_->clear();
  return password;
}

void PasswordDialogPrompt::ask(const QString& reason, std::function<void(std::optional<QString>)> answer) {
  auto* dialog = new PasswordDialog(reason);
  auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(answer));
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, shared](int result) {
    std::optional<QString> password;
    if (result == QDialog::Accepted) password = dialog->takePassword();
    if (*shared) {
      auto answerOnce = std::move(*shared);
      *shared = nullptr;
      answerOnce(std::move(password));
    }
  });
  dialog->open();
  dialog->raise();
  dialog->activateWindow();
}

PamOwnerAuthenticator::PamOwnerAuthenticator(PasswordPrompt* prompt) : PamOwnerAuthenticator(prompt, Options{}) {}

PamOwnerAuthenticator::PamOwnerAuthenticator(PasswordPrompt* prompt, Options options)
    : prompt_(prompt ? prompt : &dialogPrompt_), options_(std::move(options)) {}

PamOwnerAuthenticator::~PamOwnerAuthenticator() = default;

void PamOwnerAuthenticator::authenticate(const QString& reason, std::function<void(bool)> reply) {
  const Options options = options_;
  prompt_->ask(reason, [options, reply = std::move(reply)](std::optional<QString> password) mutable {
    if (!password) {
      reply(false);
      return;
    }
    // Every copy of the password made here is overwritten once it has been handed on.
    QByteArray utf8 = password->toUtf8();
    auto secret = std::make_shared<std::string>(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    vostrand::Crypto::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    password->fill(u'\0');
    // PAM may take seconds (and deliberately delays failures): keep it off the main thread.
    QThreadPool::globalInstance()->start([options, secret, reply = std::move(reply)] {
      const bool success =
          PamPasswordCheck::verify(options.user, *secret, options.serviceName, options.configDirectory);
      vostrand::Crypto::wipe(secret->data(), secret->size());
      reply(success);
    });
  });
}

}  // namespace pelmora
