#pragma once

#include <string>

#include "VostrandCore/Foundation/Error.h"

namespace pelmora {

// Every failure the agent client reports itself. The description is printed
// unchanged as the program's one line on standard error.
class ClientError : public vostrand::Error {
 public:
  enum Case { server, usage, invalidIdentity, serverNotPinned };

  explicit ClientError(Case kind) : Error(description(kind)), kind_(kind) {}
  // For `server`: the message is the carried text itself.
  ClientError(Case kind, const std::string& text) : Error(kind == server ? text : description(kind)), kind_(kind) {}

  Case kind() const { return kind_; }

  static std::string description(Case kind) {
    switch (kind) {
      case server: return "";
      case usage:
        return "Gebruik: pelmora-agent [--profile naam] pin-server <vingerafdruk> [--replace] | pair <naam> | "
               "accounts | otp <account-id> [doel]";
      case invalidIdentity: return "Agentidentiteit ontbreekt of is niet veilig opgeslagen.";
      case serverNotPinned:
        return "Broker niet geverifieerd. Vergelijk de serverafdruk in Pelmora en voer eerst "
               "`pelmora-agent pin-server <vingerafdruk>` uit.";
    }
    return "";
  }

 private:
  Case kind_;
};

// A failure of the platform below the client (the HTTP transport, the file
// system). Its text is the platform's own and is passed on unchanged.
class PlatformError : public vostrand::Error {
 public:
  using Error::Error;
};

}  // namespace pelmora
