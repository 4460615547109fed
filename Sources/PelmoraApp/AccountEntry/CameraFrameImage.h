#pragma once

#include <QImage>
#include <QVideoFrame>

#include <optional>

#include "PelmoraApp/AccountEntry/CameraFrameView.h"

namespace pelmora {

// One video frame made readable for the analysis, for as long as the object
// lives: mapped in place when its first plane is BGRA or 8-bit luma; any other
// format (packed YUV such as YUYV, JPEG, 16-bit planes, other RGB orders) is
// converted to 32-bit ARGB first.
class CameraFrameImage {
 public:
  explicit CameraFrameImage(QVideoFrame frame);
  ~CameraFrameImage();
  CameraFrameImage(const CameraFrameImage&) = delete;
  CameraFrameImage& operator=(const CameraFrameImage&) = delete;

  // None when the frame holds no image that can be read.
  const CameraFrameView* view() const { return view_ ? &*view_ : nullptr; }

  // The layout in which a frame of this format is read in place; none when it
  // must be converted.
  static std::optional<CameraPixelLayout> layoutInPlace(const QVideoFrameFormat& format);

 private:
  QVideoFrame frame_;
  bool mapped_ = false;
  QImage converted_;
  std::optional<CameraFrameView> view_;
};

// The image as 32-bit ARGB held in memory as blue, green, red, unused bytes
// (what the BGRA layout reads), on either byte order.
QImage bgraImage(const QImage& image);

}  // namespace pelmora
