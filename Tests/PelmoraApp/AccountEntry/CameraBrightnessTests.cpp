/*
 * Checks the centre brightness measurement and the enhancement policy built on it, using synthetic
 * frames from the shared test-frame helpers. Frames of each supported layout go through
 * CameraBrightness::measureCenter. The tests fix its sample grid, its refusal of unreadable
 * frames, its conversion of video-range luma and BGRA colour to one luma scale, and the 245
 * threshold for bright samples. The policy cases feed measurements straight into
 * CameraEnhancementPolicy::adjustment to fix which of three enhancements, if any, a measurement
 * earns.
 */
#include <gtest/gtest.h>

#include <optional>

#include "PelmoraApp/AccountEntry/CameraBrightness.h"
#include "PelmoraApp/AccountEntry/CameraEnhancement.h"
#include "PelmoraApp/AccountEntry/CameraTestFrames.h"

namespace pelmora {
namespace {

using cameratest::bgraFrame;
using cameratest::lumaFrame;
using cameratest::solidBgra;

// Ignores the coordinates, so a uniform value fits where the frame builders expect a per-pixel
// function.
std::uint8_t flat(std::uint8_t value, int, int) { return value; }

// At 1280x720 the step is 720 / 90 = 8 and at 1920x1080 it is 12, so both give the same 58 by 42
// grid; at 640x480 integer division gives a step of 5.
TEST(CameraBrightness, TakesAboutTheSameNumberOfSamplesAtEveryResolution) {
  struct Case {
    int width, height, samples;
  };
  // The step is a ninetieth of the shorter side, or 2 below 180 pixels.
  const Case cases[] = {
      {1280, 720, 58 * 42}, {1920, 1080, 58 * 42}, {640, 480, 47 * 45}, {80, 80, 15 * 19},
      {179, 179, 32 * 41},  // step 2 (179 / 90 would be 1)
      {180, 180, 33 * 42},  // step 2
      {270, 270, 33 * 42},  // step 3
      {720, 1280, 33 * 74},  // the window is wider than high in either orientation
  };
  for (const Case& c : cases) {
    const auto frame = lumaFrame(c.width, c.height, CameraPixelLayout::lumaFullRange,
                                 [](int x, int y) { return flat(100, x, y); });
    const auto measured = CameraBrightness::measureCenter(frame.view);
    ASSERT_TRUE(measured) << c.width << "x" << c.height;
    EXPECT_EQ(measured->sampleCount, c.samples) << c.width << "x" << c.height;
    // A flat frame must give its own value back as the mean, and 100 lies below 245, so no sample
    // counts as bright.
    EXPECT_DOUBLE_EQ(measured->meanLuma, 100);
    EXPECT_DOUBLE_EQ(measured->brightFraction, 0);
  }
}

// A side of 79 is one short of the 80x80 frame that the last check accepts. A layout marked other
// yields no measurement, and so does a null data pointer in either a BGRA or a luma frame.
TEST(CameraBrightness, GivesNothingForFramesItCannotRead) {
  const auto grey = [](int x, int y) { return flat(128, x, y); };
  const auto narrow = bgraFrame(79, 1000, grey);
  const auto low = bgraFrame(1000, 79, grey);
  auto argb = bgraFrame(640, 480, grey);
  argb.view.layout = CameraPixelLayout::other;  // 32-bit ARGB or any other packed layout
  auto noMemory = bgraFrame(640, 480, grey);
  noMemory.view.data = nullptr;
  auto noPlane = lumaFrame(640, 480, CameraPixelLayout::lumaVideoRange, grey);
  noPlane.view.data = nullptr;

  EXPECT_FALSE(CameraBrightness::measureCenter(narrow.view));
  EXPECT_FALSE(CameraBrightness::measureCenter(low.view));
  EXPECT_FALSE(CameraBrightness::measureCenter(argb.view));
  EXPECT_FALSE(CameraBrightness::measureCenter(noMemory.view));
  EXPECT_FALSE(CameraBrightness::measureCenter(noPlane.view));
  EXPECT_TRUE(CameraBrightness::measureCenter(bgraFrame(80, 80, grey).view));
}

// Video-range bytes are widened as (byte - 16) * 255 / 219 and held within 0...255, so 0 comes out
// 0 and 250 comes out 255; full-range bytes are taken as they are. On a flat frame the bright
// fraction is all or nothing.
TEST(CameraBrightness, WidensVideoRangeLumaAndCountsBrightSamplesFrom245) {
  struct Case {
    CameraPixelLayout layout;
    std::uint8_t byte;
    double luma;
    bool bright;
  };
  const Case cases[] = {
      {CameraPixelLayout::lumaVideoRange, 0, 0, false},
      {CameraPixelLayout::lumaVideoRange, 16, 0, false},
      {CameraPixelLayout::lumaVideoRange, 226, 210.0 * 255 / 219, false},  // 244.52
      {CameraPixelLayout::lumaVideoRange, 227, 211.0 * 255 / 219, true},   // 245.68
      {CameraPixelLayout::lumaVideoRange, 235, 255, true},
      {CameraPixelLayout::lumaVideoRange, 250, 255, true},
      {CameraPixelLayout::lumaFullRange, 244, 244, false},
      {CameraPixelLayout::lumaFullRange, 245, 245, true},
      {CameraPixelLayout::lumaFullRange, 16, 16, false},
  };
  for (const Case& c : cases) {
    const auto frame = lumaFrame(320, 240, c.layout, [&](int x, int y) { return flat(c.byte, x, y); });
    const auto measured = CameraBrightness::measureCenter(frame.view);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->meanLuma, c.luma, 1e-9) << "byte " << int(c.byte);
    EXPECT_EQ(measured->brightFraction, c.bright ? 1.0 : 0.0) << "byte " << int(c.byte);
  }
}

// The single-channel checks show solidBgra takes blue, green, then red. The three weights sum to
// 1, so white lands on 255 only up to rounding, hence the bounds instead of equality.
TEST(CameraBrightness, WeighsBlueGreenAndRedOfBgraPixels) {
  const auto white = CameraBrightness::measureCenter(solidBgra(640, 480, 255, 255, 255).view);
  ASSERT_TRUE(white);
  EXPECT_LE(white->meanLuma, 255);
  EXPECT_GT(white->meanLuma, 254.99);
  EXPECT_EQ(white->brightFraction, 1);

  EXPECT_NEAR(CameraBrightness::measureCenter(solidBgra(640, 480, 255, 0, 0).view)->meanLuma, 0.0722 * 255, 1e-9);
  EXPECT_NEAR(CameraBrightness::measureCenter(solidBgra(640, 480, 0, 255, 0).view)->meanLuma, 0.7152 * 255, 1e-9);
  EXPECT_NEAR(CameraBrightness::measureCenter(solidBgra(640, 480, 0, 0, 255).view)->meanLuma, 0.2126 * 255, 1e-9);
}

TEST(CameraBrightness, MeasuresOnlyTheCentreWindow) {
  // White left of x = 640 and black right of it: half of the window's 58
  // sample columns (409, 417, ... 865) lie on the white side. The border of
  // the frame, outside the window, is white too and must not count.
  const auto frame = bgraFrame(1280, 720, [](int x, int y) -> std::uint8_t {
    // The window's rows start at 194 and step 8 down to 522, inside the band split into white and
    // black. Everything outside that band is white, so any sample taken outside the window would
    // push the fraction above 0.5.
    if (y < 194 || y >= 525 || x < 409 || x >= 870) return 255;
    return x < 640 ? 255 : 0;
  });
  const auto measured = CameraBrightness::measureCenter(frame.view);
  ASSERT_TRUE(measured);
  // 58 columns by 42 rows.
  EXPECT_EQ(measured->sampleCount, 2436);
  EXPECT_DOUBLE_EQ(measured->brightFraction, 0.5);
  // Half the samples at 255 and half at 0 average to 127.5.
  EXPECT_NEAR(measured->meanLuma, 127.5, 1e-9);
}

// The cases bound three rules. Strong needs at least 0.18 bright and a mean of at least 170. Mild
// needs at least 0.04 bright and a mean of at least 185. Dark needs a mean below 65 with less than
// 0.01 bright. A full-white frame also meets the mild rule but gets strong because that rule comes
// first, and 39 samples are too few for any rule.
TEST(CameraEnhancementPolicy, ChoosesTheFirstMatchingRule) {
  struct Case {
    double brightFraction, meanLuma;
    int samples;
    std::optional<CameraEnhancement> expected;
  };
  const CameraEnhancement strong{-1.1, 1.65};
  const CameraEnhancement mild{-0.55, 1.4};
  const CameraEnhancement dark{0.45, 1.25};
  const Case cases[] = {
      {0.18, 170, 2436, strong},
      {1.0, 255, 2436, strong},
      {0.5, 169.9, 2436, std::nullopt},  // too dark for rule 1, too little for rule 2
      {0.1, 190, 2436, mild},
      {0.04, 185, 2436, mild},
      {0.039, 200, 2436, std::nullopt},
      {0.009, 64.9, 2436, dark},
      {0.0, 65, 2436, std::nullopt},
      {0.01, 40, 2436, std::nullopt},
      {0.5, 200, 39, std::nullopt},  // too few samples, whatever they say
      {0.0, 20, 39, std::nullopt},
      {0.0, 120, 40, std::nullopt},
  };
  for (const Case& c : cases) {
    // The measurement is built mean first, then bright fraction, then sample count, the same order
    // as the CameraBrightness values used in the analyser tests.
    const auto adjustment = CameraEnhancementPolicy::adjustment({c.meanLuma, c.brightFraction, c.samples});
    ASSERT_EQ(adjustment.has_value(), c.expected.has_value())
        << "bright " << c.brightFraction << " mean " << c.meanLuma << " samples " << c.samples;
    if (!adjustment) continue;
    EXPECT_EQ(adjustment->exposureEV, c.expected->exposureEV) << "bright " << c.brightFraction;
    EXPECT_EQ(adjustment->contrast, c.expected->contrast) << "bright " << c.brightFraction;
  }
}

}  // namespace
}  // namespace pelmora
