#pragma once

#include <functional>
#include <optional>
#include <string>

#include "PelmoraApp/AccountEntry/CameraBrightness.h"
#include "PelmoraApp/AccountEntry/CameraEnhancement.h"
#include "PelmoraApp/AccountEntry/CameraFrameView.h"
#include "PelmoraApp/AccountEntry/CameraQRDetector.h"

namespace pelmora {

// The exposure hint over the running preview.
enum class CameraGuidance {
  adjustingExposure,  // glare for less than five seconds: the camera is still adapting
  lowerBrightness,    // glare for five seconds or more: the user should act
};

// What the scanner does with each camera frame: at most four frames a second,
// glare guidance, a plain and possibly an enhanced QR detection attempt, and the
// first payload found. Plain C++ over arrival times (seconds on a monotonic
// clock), brightness measurements and detection results; it lives on the
// scanner's one analysis thread and is called only there.
class CameraFrameAnalyzer {
 public:
  static constexpr double kMinimumInterval = 0.25;
  static constexpr double kGlareHintDelay = 5;
  // Frames brighter than this are too blown out for the enhanced attempt to help.
  static constexpr double kEnhanceBelowBrightFraction = 0.95;

  struct Callbacks {
    // A new guidance value (none: no hint), called only when it changes.
    std::function<void(std::optional<CameraGuidance>)> guidance;
    // The first payload found; called at most once.
    std::function<void(const std::string&)> payload;
  };

  CameraFrameAnalyzer(CameraQRDetector& detector, Callbacks callbacks);

  // Whether a frame arriving at `arrivalTime` is analysed: not after a payload
  // was found, and not within 0.25 s of the last analysed frame. An admitted
  // frame becomes the last analysed one before its image is looked at, so a
  // frame without an image counts too.
  bool admit(double arrivalTime);
  // Measures, guides and detects on an admitted frame; `image` none for a
  // frame that carries no readable image (nothing more happens then).
  void analyze(const CameraFrameView* image, double arrivalTime);

  bool didScan() const { return didScan_; }

  // The glare rule of the guidance.
  static bool isGlaring(const CameraBrightness& brightness);
  // The correction of the enhanced attempt for a frame's measurement, or none
  // when that attempt is not made.
  static std::optional<CameraEnhancement> enhancedAttempt(const std::optional<CameraBrightness>& brightness);

 private:
  void updateGuidance(const CameraBrightness& brightness, double arrivalTime);
  void publishGuidance(std::optional<CameraGuidance> guidance);
  std::optional<std::string> scan(const CameraFrameView& image, const std::optional<CameraBrightness>& brightness);

  CameraQRDetector& detector_;
  Callbacks callbacks_;
  bool didScan_ = false;
  std::optional<double> lastAnalysisTime_;
  std::optional<double> brightSince_;
  // What was last handed on; starts as "no hint", which the sheet shows at first.
  std::optional<CameraGuidance> lastGuidance_;
};

}  // namespace pelmora
