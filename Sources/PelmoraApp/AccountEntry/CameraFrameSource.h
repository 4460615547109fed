#pragma once

#include <QObject>

class QVideoSink;

namespace pelmora {

// Where the scanner's frames come from: the camera, or (for tests and for a
// person without a camera) pictures from files. A source delivers its frames
// into a video sink, which the preview shows and the analysis reads. Used on
// the main thread.
class CameraFrameSource : public QObject {
  Q_OBJECT

 public:
  enum class Setup {
    ready,        // frames flow into the sink after startRunning()
    noDevice,     // no camera, or none that can be opened
    cannotStart,  // the capture cannot take the device or the sink
  };

  using QObject::QObject;

  // Prepares the source to deliver into `sink` (device, input, output and the
  // camera settings the scanner wants); no frame flows yet. After a failure it
  // may be called again.
  virtual Setup configure(QVideoSink* sink) = 0;
  virtual void startRunning() = 0;
  // Stops the frames and puts back every device setting the source changed.
  // Harmless at any time and more than once.
  virtual void stopRunning() = 0;

 signals:
  // The running capture broke down (the device went away or would not start).
  void failed();
};

}  // namespace pelmora
