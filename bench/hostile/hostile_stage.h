#pragma once

#include <functional>
#include <string>

#include "bench/hostile/hostile_peers.h"

namespace velmor::hostile {

inline constexpr int kAttackerAddresses = 40;
// Addresses an attack uses once each, as an attacker with a supply of fresh ones would.
inline constexpr int kFreshAddresses = 160;
inline constexpr const char* kHostAddress = "10.77.0.1";
inline constexpr const char* kOwnerAddress = "10.77.2.1";
// Where the owner's new devices come from: one reading the code off the host during an
// attack, one after it. Neither address is used by anything else.
inline constexpr const char* kCodeReaderAddress = "10.77.2.2";
inline constexpr const char* kNewDeviceAddress = "10.77.2.3";
inline constexpr const char* kUnattendedPassword = "owner-lantern-2048";
inline constexpr uint16_t kHostPort = 9876;

// Two network namespaces joined by a virtual Ethernet pair: the host's, at kHostAddress,
// and the attackers', with 40 attacker addresses (10.77.1.1 to .40), 160 fresh ones
// (10.77.3.1 to .160) and the owner's three.
// Removed with the object.
class Stage {
  public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool Ready() const { return ready_; }
    const std::string& HostNamespace() const { return hostNs_; }
    test::HostTarget HostTarget() const { return test::HostTarget{kHostAddress, kHostPort}; }
    // Moves the calling thread into the attackers' namespace.
    void EnterAttackers() const;
    // Runs `work` on a thread in the attackers' namespace and waits for it.
    void InAttackers(const std::function<void()>& work) const;

  private:
    std::string hostNs_;
    std::string attackNs_;
    bool ready_ = false;
};

}  // namespace velmor::hostile
