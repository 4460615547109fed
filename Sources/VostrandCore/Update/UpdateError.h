/*
 * Each failure kind chooses the user-facing message handed to Error and is the only thing equality
 * compares, so two UpdateErrors of the same kind are equal whatever else differs.
 */
#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class UpdateError : public Error {
 public:
  enum Case { invalidFeed, invalidManifest, invalidSignature, unsupportedSystem, downloadFailed, checksumMismatch };

  explicit UpdateError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const UpdateError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidFeed: return "Gebruik een HTTPS-adres voor de updatebron.";
      case invalidManifest: return "De updategegevens zijn ongeldig.";
      case invalidSignature: return "De update is niet door Pelmora ondertekend.";
      case unsupportedSystem: return "Deze update vereist een nieuwere macOS-versie.";
      case downloadFailed: return "De update kon niet veilig worden gedownload.";
      case checksumMismatch: return "De gedownloade update komt niet overeen met de ondertekende versie.";
    }
    // Reached only for a value outside the enum's cases, since every listed case returns its
    // message.
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand
