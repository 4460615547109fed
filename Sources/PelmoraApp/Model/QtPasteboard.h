#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>

#include "PelmoraApp/Model/WritablePasteboard.h"

class QMimeData;

namespace pelmora {

// The system clipboard through Qt. The change count grows with each of our own
// writes and with every change by another program that Qt reports. Main thread only.
class QtPasteboard final : public QObject, public WritablePasteboard {
  Q_OBJECT

 public:
  // The MIME entry by which clipboard managers recognise a secret.
  static constexpr char passwordManagerHint[] = "x-kde-passwordManagerHint";

  explicit QtPasteboard(QObject* parent = nullptr);

  std::int64_t changeCount() const override { return changeCount_.load(); }
  std::optional<std::string> string() const override;
  void clearContents() override;
  void setString(const std::string& text, bool secret) override;

 private:
  void clipboardChanged(QClipboard::Mode mode);

  std::atomic<std::int64_t> changeCount_{0};
  // What we put on the clipboard last; a change notice while the clipboard still
  // holds it is the echo of our own write, already counted.
  QPointer<QMimeData> written_;
  bool writing_ = false;
};

}  // namespace pelmora
