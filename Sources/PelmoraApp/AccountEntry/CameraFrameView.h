#pragma once

#include <cstddef>
#include <cstdint>

// Plain C++: the camera frame as the brightness measurement and the QR detector
// read it, independent of the capture framework that delivered it.
namespace pelmora {

// How the bytes of a frame's first plane are laid out.
enum class CameraPixelLayout {
  bgra,            // packed, four bytes a pixel: blue, green, red, unused
  lumaFullRange,   // first plane of a planar YUV frame: one luma byte a pixel, 0–255
  lumaVideoRange,  // the same with luma in 16–235 (video range)
  other,           // packed in a layout that neither reads
};

// A non-owning view of one frame's pixels (of its first plane for planar frames).
struct CameraFrameView {
  int width = 0;
  int height = 0;
  CameraPixelLayout layout = CameraPixelLayout::other;
  const std::uint8_t* data = nullptr;  // none when the frame's memory cannot be reached
  std::ptrdiff_t bytesPerRow = 0;
};

}  // namespace pelmora
