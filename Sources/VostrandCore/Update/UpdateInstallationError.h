#pragma once

#include "VostrandCore/Foundation/Error.h"

namespace vostrand {

class UpdateInstallationError : public Error {
 public:
  enum Case { invalidBundle, signatureMismatch, notWritable, appStillRunning };

  explicit UpdateInstallationError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const UpdateInstallationError& other) const { return kind_ == other.kind_; }

  static const char* description(Case kind) {
    switch (kind) {
      case invalidBundle: return "De update bevat geen geldige nieuwere Pelmora-app.";
      case signatureMismatch: return "De codehandtekening van de update wijkt af van deze installatie.";
      case notWritable:
        return "Verplaats Pelmora naar een beschrijfbare map in Programma\u2019s en probeer opnieuw.";
      case appStillRunning: return "Pelmora kon niet worden afgesloten. De bestaande installatie blijft behouden.";
    }
    return "";
  }

 private:
  Case kind_;
};

}  // namespace vostrand
