#pragma once

#include <string>
#include <vector>

#include <ZXing/ImageView.h>

namespace pelmora::QRCodeTexts {

// The texts of the QR codes in a picture, in the detector's order. A code that
// carries bytes rather than text (binary content) is left out, as is one that
// does not decode: the editor can only read links, so such a code counts as no
// code at all. The image file and the camera both find their codes here.
// `thorough` searches every row for the corner marks, which finds small codes
// at a price in a large picture.
std::vector<std::string> find(const ZXing::ImageView& image, bool thorough);

}  // namespace pelmora::QRCodeTexts
