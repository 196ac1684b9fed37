#pragma once

// How many of the host's bursts of tone each guest of meeting_catch_up_bench played.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

struct BurstTally {
    // Each guest's count, guest 1 (the held one) first; nothing for a guest whose sound
    // server's recording could not be opened: what it played is not known, which is not
    // the same as none.
    std::vector<std::optional<size_t>> played;
    size_t bursts = 0;

    // "12 of 15", or that the guest was not recorded.
    std::string Of(size_t guest) const {
        return played[guest] ? std::to_string(*played[guest]) + " of " + std::to_string(bursts)
                             : "not recorded (its sound server's recording could not be opened)";
    }
    // The fewest a recorded guest from `first` on played; nothing when none was recorded.
    std::optional<size_t> Fewest(size_t first = 0) const {
        std::optional<size_t> fewest;
        for (size_t i = first; i < played.size(); ++i) {
            if (played[i])
                fewest = std::min(fewest.value_or(*played[i]), *played[i]);
        }
        return fewest;
    }
    // The guests after the first, those recorded together: "90 of 105 (the fewest a guest
    // played: 12 of 15)", then those that were not.
    std::string Others() const {
        size_t total = 0, recorded = 0;
        std::string missing;
        for (size_t i = 1; i < played.size(); ++i) {
            if (!played[i]) {
                missing += missing.empty() ? "" : ", ";
                missing += std::to_string(i + 1);
                continue;
            }
            total += *played[i];
            ++recorded;
        }
        std::string text = std::to_string(total) + " of " + std::to_string(bursts * recorded);
        if (const auto fewest = Fewest(1))
            text += " (the fewest a guest played: " + std::to_string(*fewest) + " of " +
                    std::to_string(bursts) + ")";
        if (!missing.empty())
            text += "; not recorded: guest(s) " + missing +
                    " (their sound servers' recordings could not be opened)";
        return text;
    }
    // Each guest's count, guest 1 first, "-" for one not recorded.
    std::string Each() const {
        std::string text;
        for (const auto& count : played) {
            text += text.empty() ? "" : " ";
            text += count ? std::to_string(*count) : "-";
        }
        return text;
    }
};

}  // namespace velmor::test
