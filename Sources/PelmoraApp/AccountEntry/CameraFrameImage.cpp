/*
 * Turns a QVideoFrame into a CameraFrameView whose pixels stay valid while the CameraFrameImage
 * lives. Formats with BGRA or 8-bit luma in their first plane are mapped read-only and viewed in
 * place. Anything else goes through QVideoFrame::toImage and bgraImage into an owned copy. The
 * destructor unmaps only what the constructor mapped. Copying is forbidden because the view points
 * into the object's own frame or image.
 */
#include "PelmoraApp/AccountEntry/CameraFrameImage.h"

#include <QVideoFrameFormat>
#include <QtEndian>

namespace pelmora {

QImage bgraImage(const QImage& image) {
  if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
    // 0xAARRGGBB words are stored low byte first: B, G, R, A.
    return image.convertToFormat(QImage::Format_RGB32);
  } else {
    // RGBX8888 stores R, G, B, X byte by byte; swapping red and blue leaves B, G, R, X.
    return image.convertToFormat(QImage::Format_RGBX8888).rgbSwapped();
  }
}

std::optional<CameraPixelLayout> CameraFrameImage::layoutInPlace(const QVideoFrameFormat& format) {
  const bool fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
  switch (format.pixelFormat()) {
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888:
      return CameraPixelLayout::bgra;
    // Planar YUV with 8-bit luma in its first plane. Camera YUV is video range
    // unless the frame says otherwise.
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
      // Only the first plane is read, so the chroma layout of these formats does not matter.
      return fullRange ? CameraPixelLayout::lumaFullRange : CameraPixelLayout::lumaVideoRange;
    // Grey cameras deliver full-range bytes unless the frame says otherwise.
    case QVideoFrameFormat::Format_Y8:
      return format.colorRange() == QVideoFrameFormat::ColorRange_Video ? CameraPixelLayout::lumaVideoRange
                                                                         : CameraPixelLayout::lumaFullRange;
    default:
      return std::nullopt;
  }
}

CameraFrameImage::CameraFrameImage(QVideoFrame frame) : frame_(std::move(frame)) {
  if (!frame_.isValid()) return;
  if (const auto layout = layoutInPlace(frame_.surfaceFormat())) {
    mapped_ = frame_.map(QVideoFrame::ReadOnly);
    if (!mapped_) return;
    const uchar* bits = frame_.bits(0);
    // If the frame is mapped but has no bits, view_ stays none, while mapped_ still lets the
    // destructor unmap.
    if (!bits) return;
    view_ = CameraFrameView{frame_.width(), frame_.height(), *layout, bits, frame_.bytesPerLine(0)};
    return;
  }
  const QImage image = frame_.toImage();
  if (image.isNull()) return;
  converted_ = bgraImage(image);
  view_ = CameraFrameView{converted_.width(), converted_.height(), CameraPixelLayout::bgra, converted_.constBits(),
                          converted_.bytesPerLine()};
}

CameraFrameImage::~CameraFrameImage() {
  if (mapped_) frame_.unmap();
}

}  // namespace pelmora
