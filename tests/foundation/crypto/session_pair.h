/*
 * Gives tests a NoiseSession pair that has finished a three-message handshake in memory, with each
 * written message handed straight to the other side's read. Both sides are initialized, then
 * writes and reads alternate initiator, responder, initiator. Failures are non-fatal expectations,
 * so a pair is returned even when a step fails.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/crypto/noise_session.h"

namespace velmor::crypto::test {

// An initiator and a responder that ran the three handshake messages with each other
// in memory.
struct SessionPair {
    std::unique_ptr<NoiseSession> initiator = CreateNoiseSession();
    std::unique_ptr<NoiseSession> responder = CreateNoiseSession();
};

// Default arguments are evaluated at each call, so a call without keys uses two freshly generated
// static key pairs.
inline SessionPair EstablishInMemory(const KeyPair& initiatorStatic = KeyPair::Generate(),
                                     const KeyPair& responderStatic = KeyPair::Generate()) {
    SessionPair pair;
    EXPECT_TRUE(pair.initiator->Initialize(NoiseRole::kInitiator, initiatorStatic));
    EXPECT_TRUE(pair.responder->Initialize(NoiseRole::kResponder, responderStatic));
    std::vector<uint8_t> message, payload;
    EXPECT_TRUE(pair.initiator->WriteHandshakeMessage({}, message));
    EXPECT_TRUE(pair.responder->ReadHandshakeMessage(message, payload));
    EXPECT_TRUE(pair.responder->WriteHandshakeMessage({}, message));
    EXPECT_TRUE(pair.initiator->ReadHandshakeMessage(message, payload));
    EXPECT_TRUE(pair.initiator->WriteHandshakeMessage({}, message));
    EXPECT_TRUE(pair.responder->ReadHandshakeMessage(message, payload));
    EXPECT_EQ(pair.initiator->Status(), NoiseStatus::kEstablished);
    EXPECT_EQ(pair.responder->Status(), NoiseStatus::kEstablished);
    return pair;
}

}  // namespace velmor::crypto::test
