/*
 * Runs each admitted frame through a brightness measurement, the glare guidance and one or two
 * detector calls. Between frames it keeps the throttle time, the glare start and the last
 * guidance. Callbacks are invoked synchronously from analyze, so they run on the analysis thread.
 * Once a payload is found, didScan_ stops both admit and analyze for good.
 */
#include "PelmoraApp/AccountEntry/CameraFrameAnalyzer.h"

namespace pelmora {

CameraFrameAnalyzer::CameraFrameAnalyzer(CameraQRDetector& detector, Callbacks callbacks)
    : detector_(detector), callbacks_(std::move(callbacks)) {}

bool CameraFrameAnalyzer::admit(double arrivalTime) {
  if (didScan_) return false;
  // With frames at 30 a second, one at 10.00 s is admitted, those up to 10.24 s are dropped, and
  // the one at 10.25 s is admitted again.
  if (lastAnalysisTime_ && arrivalTime - *lastAnalysisTime_ < kMinimumInterval) return false;
  lastAnalysisTime_ = arrivalTime;
  return true;
}

void CameraFrameAnalyzer::analyze(const CameraFrameView* image, double arrivalTime) {
  if (didScan_ || image == nullptr) return;
  const std::optional<CameraBrightness> brightness = CameraBrightness::measureCenter(*image);
  // A frame too small to measure leaves the guidance as it was and gets no enhanced attempt.
  if (brightness) updateGuidance(*brightness, arrivalTime);
  const std::optional<std::string> payload = scan(*image, brightness);
  if (!payload) return;
  didScan_ = true;
  if (callbacks_.payload) callbacks_.payload(*payload);
}

bool CameraFrameAnalyzer::isGlaring(const CameraBrightness& brightness) {
  return brightness.brightFraction >= 0.25 && brightness.meanLuma >= 165;
}

std::optional<CameraEnhancement> CameraFrameAnalyzer::enhancedAttempt(
    const std::optional<CameraBrightness>& brightness) {
  if (!brightness || brightness->brightFraction >= kEnhanceBelowBrightFraction) return std::nullopt;
  return CameraEnhancementPolicy::adjustment(*brightness);
}

void CameraFrameAnalyzer::updateGuidance(const CameraBrightness& brightness, double arrivalTime) {
  if (!isGlaring(brightness)) {
    brightSince_.reset();
    publishGuidance(std::nullopt);
    return;
  }
  // Glare that starts at 10 s shows adjustingExposure until 15 s and lowerBrightness from then on.
  // A single non-glaring frame resets the start.
  if (!brightSince_) brightSince_ = arrivalTime;
  publishGuidance(arrivalTime - *brightSince_ < kGlareHintDelay ? CameraGuidance::adjustingExposure
                                                                 : CameraGuidance::lowerBrightness);
}

void CameraFrameAnalyzer::publishGuidance(std::optional<CameraGuidance> guidance) {
  if (guidance == lastGuidance_) return;
  lastGuidance_ = guidance;
  if (callbacks_.guidance) callbacks_.guidance(guidance);
}

std::optional<std::string> CameraFrameAnalyzer::scan(const CameraFrameView& image,
                                                     const std::optional<CameraBrightness>& brightness) {
  if (auto payload = detector_.detect(image)) return payload;
  const std::optional<CameraEnhancement> enhancement = enhancedAttempt(brightness);
  if (!enhancement) return std::nullopt;
  return detector_.detectEnhanced(image, *enhancement);
}

}  // namespace pelmora
