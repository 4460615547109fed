/*
 * Drives CameraFrameAnalyzer frame by frame through a recording wrapper around the ZXing detector,
 * and checks ZXingQRDetector and the enhanced luma picture on their own. Each frame first passes
 * admit, which rations analysis to one frame per quarter second. It then goes to analyze, which
 * measures brightness, publishes glare guidance through the first callback and makes a plain
 * decode attempt. When the measurement calls for it, analyze also makes an enhanced attempt, and
 * any payload goes to the second callback. Once a payload has been handed on, the analyser admits
 * and analyses nothing more.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/CameraFrameAnalyzer.h"
#include "PelmoraApp/AccountEntry/CameraQRDetector.h"
#include "PelmoraApp/AccountEntry/CameraTestFrames.h"

namespace pelmora {
namespace {

using cameratest::bgraFrame;
using cameratest::Frame;
using cameratest::lumaFrame;
using cameratest::qrCode;
using cameratest::withCodes;

// Only its role as the string the decoders must return matters here.
constexpr char kLink[] = "otpauth://totp/Voorbeeld:ada@example.org?secret=JBFHX9CSUMMI2IFV&issuer=Voorbeeld";

// The real detector, recording which attempts the analyser makes.
class RecordingDetector final : public CameraQRDetector {
 public:
  std::optional<std::string> detect(const CameraFrameView& frame) override {
    // Counted before passing through, so tests can compare attempts with admitted frames.
    ++plainAttempts;
    return real.detect(frame);
  }
  std::optional<std::string> detectEnhanced(const CameraFrameView& frame,
                                            const CameraEnhancement& enhancement) override {
    // Records each enhancement asked for, so tests can check both that a second attempt happened
    // and which exposure and contrast it used.
    enhancedAttempts.push_back(enhancement);
    return real.detectEnhanced(frame, enhancement);
  }

  ZXingQRDetector real;
  int plainAttempts = 0;
  std::vector<CameraEnhancement> enhancedAttempts;
};

// The default 640x480 is measurable; a width of 79 makes the frame unmeasurable.
Frame greyFrame(std::uint8_t value, int width = 640, int height = 480) {
  return bgraFrame(width, height, [value](int, int) { return value; });
}

// Half of the centre white, half mid-grey: glaring (bright 0.5, mean about 202),
// strong glare for the policy, and below the 0.95 limit.
Frame halfGlare() {
  return bgraFrame(640, 480, [](int x, int) -> std::uint8_t { return x < 320 ? 255 : 150; });
}

Frame frameWithCode(const std::string& text) {
  // One code at (200, 120) on a mid-grey background of 128.
  const std::vector<cameratest::PlacedCode> codes{{qrCode(text, 240), 200, 120}};
  return bgraFrame(640, 480, withCodes(codes, 128));
}

class CameraFrameAnalyzerTest : public ::testing::Test {
 protected:
  // The callbacks record every guidance change, a cleared hint as nullopt, and every payload, so
  // tests can compare the lists exactly.
  CameraFrameAnalyzer analyzer{detector, {[this](std::optional<CameraGuidance> g) { guidance.push_back(g); },
                                          [this](const std::string& p) { payloads.push_back(p); }}};

  // An admitted frame is analysed; returns whether it was admitted.
  bool deliver(const Frame* frame, double at) {
    // Only admitted frames reach analyze; a null frame pointer is analysed as a frame without an
    // image.
    if (!analyzer.admit(at)) return false;
    analyzer.analyze(frame ? &frame->view : nullptr, at);
    return true;
  }

  RecordingDetector detector;
  std::vector<std::optional<CameraGuidance>> guidance;
  std::vector<std::string> payloads;
};

// 0.25 is only 0.125 after the first frame, so it is refused, while 0.375 is exactly a quarter
// second on and passes. The imageless frame at 0.625 still restarts the interval. That is why
// 0.8125 is refused, though it is 0.4375 after 0.375.
TEST_F(CameraFrameAnalyzerTest, AnalysesAtMostOneFrameInAQuarterSecond) {
  const Frame grey = greyFrame(128);
  struct Step {
    double at;
    bool hasImage;
    bool admitted;
  };
  // Times in eighths of a second, exact in binary.
  const Step steps[] = {
      {0.125, true, true},  // the first frame, whatever the clock says
      {0.25, true, false},    {0.375, true, true},   // exactly 0.25 s later
      {0.5, true, false},     {0.5625, true, false}, {0.625, false, true},  // no image: still counts
      {0.8125, true, false},  {0.875, true, true},   {100.0, true, true},
  };
  int analysed = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(deliver(step.hasImage ? &grey : nullptr, step.at), step.admitted) << "frame at " << step.at;
    if (step.admitted && step.hasImage) ++analysed;
  }
  // Only admitted frames that carry an image reach the detector.
  EXPECT_EQ(detector.plainAttempts, analysed);
  EXPECT_TRUE(payloads.empty());
}

TEST(CameraFrameAnalyzer, GlaresFrom165MeanAndAQuarterOfBrightSamples) {
  struct Case {
    double mean, bright;
    bool glaring;
  };
  // Both bounds are inclusive: a mean of 165 with a bright fraction of 0.25 glares, and falling
  // short on either one alone does not.
  const Case cases[] = {{165, 0.25, true}, {164.9, 0.25, false}, {165, 0.249, false}, {255, 1, true}, {40, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CameraFrameAnalyzer::isGlaring({c.mean, c.bright, 2436}), c.glaring) << c.mean << " / " << c.bright;
  }
}

TEST_F(CameraFrameAnalyzerTest, AsksToLowerTheBrightnessAfterFiveSecondsOfGlare) {
  const Frame glare = greyFrame(250);
  const Frame normal = greyFrame(120);
  const Frame unmeasurable = greyFrame(250, 79, 480);
  using G = CameraGuidance;
  struct Step {
    const Frame* frame;
    double at;
    std::vector<std::optional<G>> published;  // what this frame hands on
  };
  // Grey 250 exceeds both glare bounds. Guidance is published only when it changes: the first
  // glaring frame gives adjustingExposure, and lowerBrightness follows once glare has lasted 5 s,
  // so 14.75 is early and 15.0 exactly on time. After the restart at 18, the unmeasurable frame at
  // 20 keeps the count, so 23.0 is again five seconds on.
  const Step steps[] = {
      {&glare, 10.0, {G::adjustingExposure}},
      {&glare, 12.0, {}},
      {&glare, 14.75, {}},
      {&glare, 15.0, {G::lowerBrightness}},
      {&glare, 16.0, {}},
      {&normal, 17.0, {std::nullopt}},  // one frame without glare clears the hint
      {&normal, 17.5, {}},
      {&glare, 18.0, {G::adjustingExposure}},  // and the count starts again
      {&unmeasurable, 20.0, {}},               // leaves hint and count alone
      {&glare, 22.75, {}},
      {&glare, 23.0, {G::lowerBrightness}},
  };
  for (const Step& step : steps) {
    guidance.clear();
    // Steps lie at least a quarter second apart, so each one is admitted.
    ASSERT_TRUE(deliver(step.frame, step.at));
    EXPECT_EQ(guidance, step.published) << "frame at " << step.at;
  }
}

TEST(CameraFrameAnalyzer, MakesTheEnhancedAttemptOnlyBelow95PercentBrightSamples) {
  struct Case {
    std::optional<CameraBrightness> brightness;
    std::optional<double> exposureEV;
  };
  // No measurement, or 95% or more bright samples, means no enhanced attempt. Otherwise the policy
  // decides, and a mean of 120 with no bright samples matches none of its rules.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {CameraBrightness{200, 0.94, 2436}, -1.1},
      {CameraBrightness{200, 0.95, 2436}, std::nullopt},
      {CameraBrightness{255, 1.0, 2436}, std::nullopt},
      {CameraBrightness{190, 0.1, 2436}, -0.55},
      {CameraBrightness{40, 0.0, 2436}, 0.45},
      {CameraBrightness{120, 0.0, 2436}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto attempt = CameraFrameAnalyzer::enhancedAttempt(c.brightness);
    ASSERT_EQ(attempt.has_value(), c.exposureEV.has_value())
        << (c.brightness ? c.brightness->brightFraction : -1.0);
    if (attempt) {
      EXPECT_EQ(attempt->exposureEV, *c.exposureEV);
    }
  }
}

TEST_F(CameraFrameAnalyzerTest, TriesTheEnhancedPictureOnlyWhenTheMeasurementCallsForIt) {
  const Frame glare = halfGlare();
  const Frame white = greyFrame(255);
  const Frame unmeasurable = greyFrame(250, 79, 480);
  const Frame plain = greyFrame(128);

  // halfGlare meets the strong rule, so its single enhanced attempt carries the strong exposure
  // and contrast.
  ASSERT_TRUE(deliver(&glare, 1));
  ASSERT_EQ(detector.enhancedAttempts.size(), 1u);
  EXPECT_EQ(detector.enhancedAttempts[0].exposureEV, -1.1);
  EXPECT_EQ(detector.enhancedAttempts[0].contrast, 1.65);

  // The times follow the attempt count, giving 3, 4 and 5 seconds, each far past the
  // quarter-second gate. The unmeasurable frame still gets a plain attempt, hence four in all.
  for (const Frame* frame : {&white, &unmeasurable, &plain}) ASSERT_TRUE(deliver(frame, 2 + detector.plainAttempts));
  EXPECT_EQ(detector.plainAttempts, 4);
  EXPECT_EQ(detector.enhancedAttempts.size(), 1u) << "all white, unmeasured or ordinary frames get no second attempt";
}

TEST_F(CameraFrameAnalyzerTest, HandsOnTheFirstPayloadOnceAndThenAnalysesNothing) {
  const Frame code = frameWithCode(kLink);
  const Frame other = frameWithCode("otpauth://totp/Other?secret=JBFHX9CSUMMI2IFV");
  ASSERT_TRUE(deliver(&code, 1));
  ASSERT_EQ(payloads, std::vector<std::string>{kLink});
  EXPECT_TRUE(analyzer.didScan());
  const int attempts = detector.plainAttempts;

  // After the first payload, admit refuses every later frame, and a direct analyze call makes no
  // detect call and no callback.
  EXPECT_FALSE(deliver(&other, 2));
  EXPECT_FALSE(deliver(&code, 10));
  analyzer.analyze(&other.view, 11);  // even a frame slipped past admit
  EXPECT_EQ(payloads.size(), 1u);
  EXPECT_EQ(detector.plainAttempts, attempts);
}

TEST(ZXingQRDetector, SkipsCodesWhosePayloadIsNotText) {
  ZXingQRDetector detector;
  // Built with an explicit length of 7 so the embedded zero byte is kept.
  const std::string bytes("\x01\x02\x00\x03\x1b\x7f\x10", 7);
  const std::vector<cameratest::PlacedCode> binaryOnly{{qrCode(bytes, 200, ZXing::CharacterSet::BINARY), 40, 40}};
  const std::vector<cameratest::PlacedCode> both{{qrCode(bytes, 200, ZXing::CharacterSet::BINARY), 20, 40},
                                                 {qrCode(kLink, 260, ZXing::CharacterSet::UTF8), 330, 20}};
  const Frame binaryFrame = bgraFrame(640, 480, withCodes(binaryOnly, 255));
  const Frame bothFrame = bgraFrame(640, 480, withCodes(both, 255));
  // A code whose content is binary yields nothing. Beside a UTF-8 code in the same frame, the text
  // payload is the one returned.
  EXPECT_EQ(detector.detect(binaryFrame.view), std::nullopt);
  EXPECT_EQ(detector.detect(bothFrame.view), std::optional<std::string>(kLink));
}

TEST(ZXingQRDetector, SearchesOnlyTheMiddleOfTheEnhancedPicture) {
  ZXingQRDetector detector;
  const CameraEnhancement strong{-1.1, 1.65};
  // The middle region of a 1000 x 600 frame is x 150...849, y 60...539.
  const std::vector<cameratest::PlacedCode> atEdge{{qrCode(kLink, 140), 4, 230}};
  const std::vector<cameratest::PlacedCode> inMiddle{{qrCode(kLink, 260), 370, 170}};
  const Frame edge = bgraFrame(1000, 600, withCodes(atEdge, 235));
  const Frame middle = bgraFrame(1000, 600, withCodes(inMiddle, 235));
  const Frame middleLuma = lumaFrame(1000, 600, CameraPixelLayout::lumaVideoRange, withCodes(inMiddle, 200, 16, 235));

  // enhancedRegion drops 15% of the width on each side and 10% of the height at top and bottom:
  // 1000 * 0.15 = 150 and 600 * 0.1 = 60, leaving 700 by 480. The code at x 4 lies outside that
  // region, so only the plain detector finds it, while the central code is found enhanced in BGRA
  // and video-range luma alike.
  EXPECT_EQ(detector.detect(edge.view), std::optional<std::string>(kLink));
  EXPECT_EQ(detector.detectEnhanced(edge.view, strong), std::nullopt);
  EXPECT_EQ(detector.detectEnhanced(middle.view, strong), std::optional<std::string>(kLink));
  EXPECT_EQ(detector.detectEnhanced(middleLuma.view, strong), std::optional<std::string>(kLink));
  EXPECT_EQ(detector.detect(middleLuma.view), std::optional<std::string>(kLink));

  const CameraRegion region = enhancedRegion(1000, 600);
  EXPECT_EQ(region.x, 150);
  EXPECT_EQ(region.y, 60);
  EXPECT_EQ(region.width, 700);
  EXPECT_EQ(region.height, 480);
}

TEST(CameraEnhancedPicture, LeavesGreyUnchangedWithoutCorrectionAndMovesItWithOne) {
  const CameraEnhancement none{0, 1};
  for (const CameraPixelLayout layout : {CameraPixelLayout::bgra, CameraPixelLayout::lumaFullRange}) {
    for (int value = 0; value < 256; value += 5) {
      const auto grey = [value](int, int) { return std::uint8_t(value); };
      const Frame frame = layout == CameraPixelLayout::bgra ? bgraFrame(100, 100, grey) : lumaFrame(100, 100, layout, grey);
      // The enhanced picture is cropped to the same middle region: 100x100 gives 70x80, and (35,
      // 40) is its centre. With zero exposure and contrast 1, grey survives within one level.
      const LumaImage out = enhancedLuma(frame.view, none);
      ASSERT_EQ(out.width, 70);
      ASSERT_EQ(out.height, 80);
      EXPECT_NEAR(out.at(35, 40), value, 1) << "grey " << value;
    }
  }
  // Video-range luma comes out in full range.
  const auto video = [](std::uint8_t byte) {
    const Frame frame = lumaFrame(100, 100, CameraPixelLayout::lumaVideoRange, [byte](int, int) { return byte; });
    // On a flat frame every pixel is the same, so the corner stands for all.
    return enhancedLuma(frame.view, {0, 1}).at(0, 0);
  };
  EXPECT_EQ(video(16), 0);
  EXPECT_EQ(video(235), 255);

  // Less exposure darkens, more brightens; more contrast pushes away from mid-grey.
  const Frame light = greyFrame(200);
  EXPECT_LT(enhancedLuma(light.view, {-1.1, 1}).at(0, 0), 200);
  EXPECT_GT(enhancedLuma(light.view, {0.45, 1}).at(0, 0), 200);
  EXPECT_GT(enhancedLuma(light.view, {0, 1.65}).at(0, 0), 200);
  const Frame dim = greyFrame(60);
  EXPECT_LT(enhancedLuma(dim.view, {0, 1.65}).at(0, 0), 60);

  // Colour goes: pure green and a grey of the same luma come out alike.
  const Frame green = cameratest::solidBgra(100, 100, 0, 255, 0);
  // Only the luma weight of a channel survives, so full green comes out as the matching grey, not
  // as 255.
  const int greenOut = enhancedLuma(green.view, none).at(0, 0);
  EXPECT_NEAR(greenOut, 220, 2);  // 0.7152 of full light, encoded
}

}  // namespace
}  // namespace pelmora
