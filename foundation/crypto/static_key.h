#pragma once

#include "foundation/crypto/key_pair.h"

namespace velmor::crypto {

// The process's long-lived handshake key: generated on first use (once, even when
// several threads ask at the same time), used by every handshake in either role, never
// written anywhere. A restarted process presents a new key.
const KeyPair& LocalStaticKey();

}  // namespace velmor::crypto
