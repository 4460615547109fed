// Copying codes and other texts with timed clipboard clearing, and the short
// notices.
#include "PelmoraApp/Model/AppModel.h"

#include <QPointer>

#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Model/WritablePasteboard.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Safety/ClipboardPolicy.h"

namespace pelmora {

using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// The longest clipboard delay whose nanoseconds fit an unsigned 64-bit count.
constexpr std::int64_t longestClipboardDelay = 18'446'744'073;
constexpr double noticeSeconds = 3;
constexpr double copiedMarkSeconds = 2;

}  // namespace

void AppModel::setCopiedAccountID(std::optional<UUID> id) {
  copiedAccountID_ = id;
  emit copiedAccountIDChanged();
}

void AppModel::setNotice(std::optional<QString> notice) {
  notice_ = std::move(notice);
  emit noticeChanged();
}

void AppModel::copyCode(const OTPAccount& account) {
  std::string code;
  try {
    code = vostrand::TOTP::code(account, clock_.now());
  } catch (...) {
    reportFailure(std::current_exception());
    return;
  }
  std::int64_t delay = preferences_.clipboardTimeout();
  if (delay == 0) delay = 30;
  copy(code, delay);
  const UUID id = account.id;
  setCopiedAccountID(id);
  QPointer<AppModel> weak(this);
  scheduler_.after(copiedMarkSeconds, [weak, id] {
    if (weak && weak->copiedAccountID_ == id) weak->setCopiedAccountID(std::nullopt);
  });
}

void AppModel::copy(const std::string& text, std::int64_t clearAfter, bool secret) {
  pasteboard_->clearContents();
  pasteboard_->setString(text, secret);
  const std::int64_t count = pasteboard_->changeCount();
  if (clearAfter < 1) return;
  // A delay whose nanoseconds do not fit 64 bits cannot be waited for: such a
  // setting means the text stays, like "never".
  if (clearAfter > longestClipboardDelay) return;
  // Holds the clipboard, not the model: the clearing happens even if the model is gone.
  auto pasteboard = pasteboard_;
  scheduler_.after(static_cast<double>(clearAfter), [pasteboard, count, text] {
    vostrand::ClipboardPolicy::clearIfUnchanged(*pasteboard, count, text);
  });
}

void AppModel::showNotice(const QString& text) {
  const QString localized = L10n::tr(text);
  setNotice(localized);
  QPointer<AppModel> weak(this);
  scheduler_.after(noticeSeconds, [weak, localized] {
    if (weak && weak->notice_ == localized) weak->setNotice(std::nullopt);
  });
}

}  // namespace pelmora
