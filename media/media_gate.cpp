/*
 * Returns one function-local gate, built on first call and shared.
 */
#include "media/media_gate.h"

namespace velmor::media {

MediaGate& MediaGate::Instance() {
    static MediaGate gate;
    return gate;
}

}  // namespace velmor::media
