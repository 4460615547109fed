/*
 * Wraps Qt's general clipboard so that its change count rises once for each change. Our own clears
 * and writes raise it directly. clipboardChanged raises it for change notices that are not echoes
 * of those writes. writing_ covers the span of a write, so a notice Qt sends during that call is
 * ignored. written_ catches a notice that arrives later, while the clipboard still holds the data
 * we gave it.
 */
#include "PelmoraApp/Model/QtPasteboard.h"

#include <QGuiApplication>
#include <QMimeData>

namespace pelmora {

QtPasteboard::QtPasteboard(QObject* parent) : QObject(parent) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    connect(clipboard, &QClipboard::changed, this, &QtPasteboard::clipboardChanged);
  }
}

std::optional<std::string> QtPasteboard::string() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void QtPasteboard::clearContents() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The count rises even when there is no clipboard, so watchers still see the clear. Forgetting
  // written_ means any later notice is counted as someone else's change.
  ++changeCount_;
  written_.clear();
  if (!clipboard) return;
  writing_ = true;
  clipboard->clear(QClipboard::Clipboard);
  writing_ = false;
}

void QtPasteboard::setString(const std::string& text, bool secret) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ++changeCount_;
  if (!clipboard) return;
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  if (secret) data->setData(QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret"));
  written_ = data;
  writing_ = true;
  clipboard->setMimeData(data, QClipboard::Clipboard);  // the clipboard owns it now
  writing_ = false;
}

void QtPasteboard::clipboardChanged(QClipboard::Mode mode) {
  if (mode != QClipboard::Clipboard || writing_) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A late notice of our own write: the clipboard still holds exactly what we gave it.
  if (clipboard && clipboard->ownsClipboard() && written_ && clipboard->mimeData(QClipboard::Clipboard) == written_) {
    return;
  }
  // Reached for changes by other programs, and for our own data once it has been replaced.
  ++changeCount_;
}

}  // namespace pelmora
