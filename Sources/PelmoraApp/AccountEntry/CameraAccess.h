#pragma once

#include <QString>

#include <functional>

namespace pelmora {

// Whether the scanner may use the camera. Every state the scanner handles is
// here, also those Linux never reports, so that another platform's answer can
// be added behind the same interface.
class CameraAccess {
 public:
  enum class Status { notDetermined, restricted, denied, authorized, other };

  virtual ~CameraAccess() = default;

  // The decision as it stands now, without asking anybody.
  virtual Status status() = 0;
  // Asks for access; `answer` is called exactly once, on any thread.
  virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};

// Linux keeps no camera decision and shows no prompt: access is what the video
// device nodes let this user do. The status is therefore never decided in
// advance; each request tries the nodes (away from the calling thread) and is
// refused only when there are nodes and every one of them refuses this user
// (EACCES, EPERM: typically a user outside the "video" group). A busy or broken
// device is left for the capture to report.
class VideoDeviceAccess final : public CameraAccess {
 public:
  explicit VideoDeviceAccess(QString deviceDirectory = QStringLiteral("/dev"));

  Status status() override { return Status::notDetermined; }
  void requestAccess(std::function<void(bool granted)> answer) override;

  // The request's decision, made at once on the calling thread.
  static bool probe(const QString& deviceDirectory);

 private:
  QString deviceDirectory_;
};

// Access for frame sources that use no device (pictures from files).
class GrantedCameraAccess final : public CameraAccess {
 public:
  Status status() override { return Status::authorized; }
  void requestAccess(std::function<void(bool granted)> answer) override { answer(true); }
};

}  // namespace pelmora
