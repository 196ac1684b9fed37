#pragma once

#include "media/call_media_decoder.h"

namespace velmor::hostcall {

// Decodes the members' pictures of the meeting this process hosts into
// HostCallState(); created on first use.
call::CallMediaDecoder& HostMediaDecoder();

}  // namespace velmor::hostcall
