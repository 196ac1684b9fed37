/*
 * Speaks only when a store's write outcome flips: the first failure after success, and the first
 * success after failure.
 */
#include "foundation/failed_write_notice.h"

#include "base/formatting.h"
#include "foundation/text.h"

namespace velmor {

void FailedWriteNotice::After(bool written, const std::filesystem::path& file, int error) {
    // Returns when the outcome repeats the last one: failing_ false with written true, or failing_
    // true with written false.
    if (activity_ == nullptr || file.empty() || written != failing_) {
        return;
    }
    failing_ = !written;
    if (written) {
        activity_->Append(fmt::format("[+] {} could be saved again.", what_));
        return;
    }
    activity_->Append(fmt::format("[!] {} could not be saved to '{}'{}: {}.", what_,
                                  StripControlCharacters(file.string()), ReasonInParentheses(error),
                                  lost_));
}

}  // namespace velmor
