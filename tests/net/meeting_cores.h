#pragma once

// Where meeting_catch_up_bench runs each of its processes.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

struct MeetingCores {
    int bench = 0;  // the bench and the host's sound server
    int host = 0;
    std::vector<int> guests;  // guest i + 1's, with its X and sound servers; guest 1 is held
};

// The layout on `cores` (the cores the bench may use, in order; at least two): the bench
// on the first, the host on the second and the guests on the rest. Given four cores or
// more, the held guest keeps one to itself and the others take turns on the rest, so no
// other guest's work decides when its tenth of a core comes; given three, every guest
// shares the third; given two, the guests take turns on both, the held guest beside the
// bench.
inline MeetingCores PlanMeetingCores(const std::vector<int>& cores, size_t guestCount) {
    MeetingCores layout{cores[0], cores[1], {}};
    const std::vector<int> guestCores =
        cores.size() > 2 ? std::vector<int>(cores.begin() + 2, cores.end()) : cores;
    const bool heldAlone = cores.size() > 2 && guestCores.size() > 1;
    for (size_t i = 0; i < guestCount; ++i) {
        if (heldAlone && i > 0)
            layout.guests.push_back(guestCores[1 + (i - 1) % (guestCores.size() - 1)]);
        else
            layout.guests.push_back(guestCores[heldAlone ? 0 : i % guestCores.size()]);
    }
    return layout;
}

// Who runs on each core, core by core in the order they are first taken:
// "core 2: the bench; core 3: the host; core 4: guest 1 (held) alone; core 5: guests 2, 4".
inline std::string DescribeMeetingCores(const MeetingCores& layout) {
    std::vector<int> order;
    for (const int core : layout.guests) {
        if (core != layout.bench && core != layout.host &&
            std::find(order.begin(), order.end(), core) == order.end())
            order.push_back(core);
    }
    order.insert(order.begin(), {layout.bench, layout.host});
    std::string text;
    for (const int core : order) {
        std::string who = core == layout.bench  ? "the bench"
                          : core == layout.host ? "the host"
                                                : "";
        std::string guests;
        size_t count = 0;
        for (size_t i = 0; i < layout.guests.size(); ++i) {
            if (layout.guests[i] != core)
                continue;
            guests += guests.empty() ? "" : ", ";
            guests += std::to_string(i + 1);
            guests += i == 0 ? " (held)" : "";
            ++count;
        }
        if (count > 0) {
            who += who.empty() ? "" : ", ";
            who += count > 1 ? "guests " : "guest ";
            who += guests;
            if (count == 1 && core != layout.bench && core != layout.host &&
                guests.ends_with("(held)"))
                who += " alone";
        }
        text += text.empty() ? "core " : "; core ";
        text += std::to_string(core);
        text += ": ";
        text += who;
    }
    return text;
}

// The held guest shares its core with no other process of the bench.
inline bool HeldGuestAlone(const MeetingCores& layout) {
    if (layout.guests.empty())
        return false;
    const int held = layout.guests.front();
    size_t others = held == layout.bench || held == layout.host ? 1 : 0;
    for (size_t i = 1; i < layout.guests.size(); ++i)
        others += layout.guests[i] == held ? 1 : 0;
    return others == 0;
}

}  // namespace velmor::test
