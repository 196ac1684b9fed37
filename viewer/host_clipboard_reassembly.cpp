/*
 * Wraps the generic chunk reassembly for host clipboard transfers, turning each step it reports
 * into an outcome the caller acts on and logging refusals and completions. Waiting and
 * out-of-order steps give an outcome with both fields empty.
 */
#include "viewer/host_clipboard_reassembly.h"

#include <utility>

#include "base/logger.h"
#include "clipboard/oversized_copy.h"

namespace velmor {

HostClipboardReassembly::Outcome HostClipboardReassembly::Accept(const ClipboardChunkHeader& header,
                                                                 std::vector<uint8_t> chunk) {
    Outcome outcome;
    switch (chunks_.Accept(header, chunk)) {
        case ClipboardChunkReassembly::Step::kOverLimit:
            common::Logger::GetCoreLogger()->error(
                "[CLIPBOARD] Host transfer exceeded the {} a copy may hold - refused.",
                CopyBoundText(chunks_.Type()));
            outcome.refused = chunks_.Type();
            break;
        case ClipboardChunkReassembly::Step::kCompleted: {
            // The payload is taken out of the reassembly before logging, so the log reads its
            // type, size and hash from the outcome's copy.
            outcome.completed = chunks_.TakeCompleted();
            common::Logger::GetCoreLogger()->info(
                "[CLIPBOARD] Received host clipboard (type={}, {} bytes, hash 0x{:016X}) - "
                "applying.",
                outcome.completed->type, outcome.completed->bytes.size(), outcome.completed->hash);
            break;
        }
        case ClipboardChunkReassembly::Step::kWaiting:
        case ClipboardChunkReassembly::Step::kOutOfOrder:
            break;
    }
    return outcome;
}

}  // namespace velmor
