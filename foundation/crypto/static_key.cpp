/*
 * Builds the process key pair on the first call and returns that same pair afterwards.
 */
#include "foundation/crypto/static_key.h"

namespace velmor::crypto {

const KeyPair& LocalStaticKey() {
    static const KeyPair key = KeyPair::Generate();
    return key;
}

}  // namespace velmor::crypto
