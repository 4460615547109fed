#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "VostrandCore/Accounts/GoogleMigrationError.h"
#include "VostrandCore/Accounts/OTPAccount.h"

namespace vostrand {

// The time-based accounts of one Google Authenticator export QR code
// ("otpauth-migration://offline?data=..."), with the code's place in the export.
class GoogleMigrationBatch {
 public:
  // Reads one export link. Throws GoogleMigrationError.
  static GoogleMigrationBatch fromURI(std::string_view text);

  // The accepted entries in payload order; never empty. Each has a new random
  // id, period 30 and agentAccess false.
  const std::vector<OTPAccount>& accounts() const { return accounts_; }
  // QR codes in the whole export, 1...100.
  std::int64_t batchSize() const { return batchSize_; }
  // This code's position in the export, from 0, below batchSize.
  std::int64_t batchIndex() const { return batchIndex_; }
  // Shared by every code of one export; 0 or more.
  std::int64_t batchID() const { return batchID_; }
  // Entries passed over: not time-based, unsupported settings, unusable secret or empty name.
  std::int64_t skippedCount() const { return skippedCount_; }

 private:
  GoogleMigrationBatch(std::vector<OTPAccount> accounts, std::int64_t batchSize, std::int64_t batchIndex,
                       std::int64_t batchID, std::int64_t skippedCount)
      : accounts_(std::move(accounts)),
        batchSize_(batchSize),
        batchIndex_(batchIndex),
        batchID_(batchID),
        skippedCount_(skippedCount) {}

  std::vector<OTPAccount> accounts_;
  std::int64_t batchSize_;
  std::int64_t batchIndex_;
  std::int64_t batchID_;
  std::int64_t skippedCount_;
};

}  // namespace vostrand
