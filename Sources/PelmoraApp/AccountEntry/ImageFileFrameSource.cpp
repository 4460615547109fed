/*
 * Turns image files into a looping stream of video frames for a sink. configure() decodes every
 * readable file once into BGRA frames and keeps the sink. startRunning() pushes the first frame at
 * once and then one per timer tick, and stopRunning() only stops the timer. configure() must
 * succeed before frames flow, because deliverNextFrame() does nothing without frames and a sink.
 */
#include "PelmoraApp/AccountEntry/ImageFileFrameSource.h"

#include <QDir>
#include <QImageReader>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>

#include "PelmoraApp/AccountEntry/CameraFrameImage.h"

namespace pelmora {

ImageFileFrameSource::ImageFileFrameSource(QStringList paths, int intervalMs, QObject* parent)
    : CameraFrameSource(parent), paths_(std::move(paths)) {
  timer_.setInterval(intervalMs);
  connect(&timer_, &QTimer::timeout, this, &ImageFileFrameSource::deliverNextFrame);
}

QStringList ImageFileFrameSource::pathsFromEnvironment() {
  const QString value = qEnvironmentVariable(kEnvironmentVariable);
  // Splits on the platform's list separator and drops empty parts, so "a.png::b.png" gives two
  // paths and an unset variable gives none.
  return value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

QVideoFrame ImageFileFrameSource::frameFromImage(const QImage& image) {
  const QImage bgra = bgraImage(image);
  QVideoFrame frame(QVideoFrameFormat(bgra.size(), QVideoFrameFormat::Format_BGRA8888));
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  // Copied row by row because the frame's bytesPerLine(0) may be wider than the image's 4 bytes
  // per pixel times its width.
  const qsizetype rowBytes = qsizetype(bgra.width()) * 4;
  for (int y = 0; y < bgra.height(); ++y) {
    std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), bgra.constScanLine(y), size_t(rowBytes));
  }
  frame.unmap();
  return frame;
}

CameraFrameSource::Setup ImageFileFrameSource::configure(QVideoSink* sink) {
  frames_.clear();
  for (const QString& path : paths_) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // A file that cannot be read or decoded is skipped without being reported.
    if (image.isNull()) continue;
    const QVideoFrame frame = frameFromImage(image);
    if (frame.isValid()) frames_.append(frame);
  }
  if (frames_.isEmpty()) return Setup::noDevice;
  sink_ = sink;
  next_ = 0;
  return Setup::ready;
}

void ImageFileFrameSource::startRunning() {
  if (frames_.isEmpty()) return;
  deliverNextFrame();
  timer_.start();
}

void ImageFileFrameSource::stopRunning() { timer_.stop(); }

void ImageFileFrameSource::deliverNextFrame() {
  if (frames_.isEmpty() || !sink_) return;
  const QVideoFrame frame = frames_.at(next_);
  // Wraps round: with three frames the order is 0, 1, 2, 0, and the empty check above keeps the
  // modulo off zero.
  next_ = (next_ + 1) % frames_.size();
  sink_->setVideoFrame(frame);
}

}  // namespace pelmora
