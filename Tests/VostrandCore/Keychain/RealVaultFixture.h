#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/SecretServiceInspector.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {

// A vault over the test session's real gnome-keyring, under a service name of
// its own that is cleared afterwards.
class RealVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sessionBusAvailable()) GTEST_SKIP() << sessionBusSkipMessage;
    service = uniqueTestService();
    store = std::make_unique<vostrand::KeychainStore>(service, false);
    vault = std::make_unique<vostrand::Vault>(*store);
  }
  void TearDown() override {
    if (!service.empty()) removeSecretServiceItems(service);
  }

  std::map<std::string, vostrand::Bytes> items() const { return secretServiceItems(service); }
  void plant(const std::string& key, const vostrand::Bytes& data) { store->write(data, key, true); }

  std::string service;
  std::unique_ptr<vostrand::KeychainStore> store;
  std::unique_ptr<vostrand::Vault> vault;
};

}  // namespace pelmora::testing
