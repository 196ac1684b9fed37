/*
 * Returns one function-local decoder, built on first call and shared.
 */
#include "media/host_media_decoder.h"

namespace velmor::hostcall {

call::CallMediaDecoder& HostMediaDecoder() {
    static call::CallMediaDecoder decoder;
    return decoder;
}

}  // namespace velmor::hostcall
