/*
 * Runs ZXing's multi-code reader restricted to QR codes and keeps the text of each valid result
 * whose content is not binary, in detector order.
 */
#include "PelmoraApp/AccountEntry/QRCodeTexts.h"

// Set before the ZXing include so that results give their text as a UTF-8 std::string.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace pelmora::QRCodeTexts {

std::vector<std::string> find(const ZXing::ImageView& image, bool thorough) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(thorough);
  std::vector<std::string> texts;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints)) {
    if (!result.isValid() || result.contentType() == ZXing::ContentType::Binary) continue;
    texts.push_back(result.text());
  }
  return texts;
}

}  // namespace pelmora::QRCodeTexts
