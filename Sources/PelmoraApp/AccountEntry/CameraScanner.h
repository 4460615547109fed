#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAbstractButton;

namespace pelmora {

class CameraPreview;
class CameraScannerModel;
class PaintedText;

// The sheet in which the user holds a QR code up to the camera: a title row
// with a close button, a one-line instruction and the camera panel (the live
// picture with a square viewfinder and, when glare gets in the way, a hint; a
// status text instead while the camera starts or when it cannot be used).
// Showing the sheet starts its model and hiding it stops it. The text of the
// first QR code found goes to `onScan`, on the main thread, at most once; the
// sheet does not close by itself then (its presenter does).
class CameraScanner : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 445;
  static constexpr int kPadding = 26;
  static constexpr int kPanelHeight = 290;
  static constexpr double kPanelRadius = 12;
  static constexpr double kViewfinderSide = 192;

  // With the system's camera (or the pictures PELMORA_CAMERA_IMAGES names).
  // `localeCode` is the language of the sheet's own texts.
  CameraScanner(std::function<void(const QString& payload)> onScan, const QString& localeCode,
                QWidget* parent = nullptr);
  CameraScanner(std::unique_ptr<CameraScannerModel> model, std::function<void(const QString& payload)> onScan,
                const QString& localeCode, QWidget* parent = nullptr);
  ~CameraScanner() override;

  CameraScannerModel& model() const { return *model_; }
  QAbstractButton* closeButton() const;
  QWidget* cameraPanel() const { return panel_; }
  // What the panel shows over the preview: the status text (empty while the
  // preview shows) and the hint (empty when there is none or a status shows).
  QString shownMessage() const;
  QString shownHint() const;
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  std::unique_ptr<CameraScannerModel> model_;
  std::function<void(const QString&)> onScan_;
  QString localeCode_;
  QWidget* panel_ = nullptr;
  CameraPreview* preview_ = nullptr;
  QWidget* overlay_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

}  // namespace pelmora
