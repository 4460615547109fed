#pragma once

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/CameraFrameView.h"

namespace pelmora::cameratest {

// A frame that owns its bytes; `view` points into them.
struct Frame {
  std::vector<std::uint8_t> bytes;
  CameraFrameView view;

  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  Frame(Frame&& other) noexcept : bytes(std::move(other.bytes)), view(other.view) { view.data = bytes.data(); }
};

// A BGRA frame whose rows are `padding` bytes longer than the pixels (as
// capture buffers often are); `grey(x, y)` gives each pixel's grey value.
inline Frame bgraFrame(int width, int height, const std::function<std::uint8_t(int, int)>& grey, int padding = 16) {
  Frame frame;
  const std::ptrdiff_t stride = std::ptrdiff_t(width) * 4 + padding;
  frame.bytes.assign(std::size_t(stride) * std::size_t(height), 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame.bytes.data() + y * stride + x * 4;
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 0xFF;
    }
  }
  frame.view = {width, height, CameraPixelLayout::bgra, frame.bytes.data(), stride};
  return frame;
}

// A frame of one BGRA colour.
inline Frame solidBgra(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  Frame frame = bgraFrame(width, height, [](int, int) { return std::uint8_t(0); });
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame.bytes.data() + y * frame.view.bytesPerRow + x * 4;
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    }
  }
  return frame;
}

// The first plane of a planar frame: one luma byte a pixel.
inline Frame lumaFrame(int width, int height, CameraPixelLayout layout,
                       const std::function<std::uint8_t(int, int)>& luma, int padding = 8) {
  Frame frame;
  const std::ptrdiff_t stride = width + padding;
  frame.bytes.assign(std::size_t(stride) * std::size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.bytes[std::size_t(y * stride + x)] = luma(x, y);
  }
  frame.view = {width, height, layout, frame.bytes.data(), stride};
  return frame;
}

// A QR code as a square of modules, each pixel dark or light.
struct QRPicture {
  int side = 0;
  std::vector<bool> dark;  // row after row

  int width() const { return side; }
  int height() const { return side; }
  bool get(int x, int y) const { return dark[std::size_t(y) * std::size_t(side) + std::size_t(x)]; }
};

// A QR code of `text` as a square of `side` pixels with its quiet zone.
inline QRPicture qrCode(const std::string& text, int side, ZXing::CharacterSet encoding = ZXing::CharacterSet::UTF8) {
  const ZXing::BitMatrix matrix =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setEncoding(encoding).setMargin(4).encode(text, side, side);
  QRPicture picture;
  picture.side = std::min(matrix.width(), matrix.height());
  for (int y = 0; y < picture.side; ++y) {
    for (int x = 0; x < picture.side; ++x) picture.dark.push_back(matrix.get(x, y));
  }
  return picture;
}

// Grey value of a picture: `background` everywhere, with each code drawn at
// its top-left corner in `dark` and `light`.
struct PlacedCode {
  QRPicture matrix;
  int left = 0;
  int top = 0;
};

inline std::function<std::uint8_t(int, int)> withCodes(const std::vector<PlacedCode>& codes, std::uint8_t background,
                                                       std::uint8_t dark = 0, std::uint8_t light = 255) {
  return [&codes, background, dark, light](int x, int y) -> std::uint8_t {
    for (const PlacedCode& code : codes) {
      const int cx = x - code.left;
      const int cy = y - code.top;
      if (cx >= 0 && cy >= 0 && cx < code.matrix.width() && cy < code.matrix.height()) {
        return code.matrix.get(cx, cy) ? dark : light;
      }
    }
    return background;
  };
}

}  // namespace pelmora::cameratest
