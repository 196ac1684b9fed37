/*
 * Admit maps each line to its kind by LineShape, spends that kind's allowance or counts the line
 * as folded, and has a pending count said just before the kind's next admitted line. SayDue lets a
 * flood that stopped still get its count said. Kinds live in a map keyed by shape; when it is
 * full, idle kinds are dropped and any further shapes share others_.
 */
#include "base/line_folding.h"

#include <algorithm>

#include "base/formatting.h"

namespace velmor::common {
namespace {

constexpr size_t kFoldedExampleChars = 160;

}  // namespace

std::string LineFolding::Folded::Describe() const {
    return fmt::format("{} more line(s) like this folded in the last {} s: {}", count, over.count(),
                       first);
}

std::string LineShape(std::string_view text) {
    std::string shape;
    for (const char c : text) {
        // Stops at the first quote, so whatever follows a quote never splits a kind.
        if (c == '"' || shape.size() == LineFolding::kShapeChars) {
            break;
        }
        const bool digit = c >= '0' && c <= '9';
        if (!digit) {
            shape.push_back(c);
        } else if (shape.empty() || shape.back() != '#') {
            shape.push_back('#');  // a number of any length
        }
    }
    return shape;
}

LineFolding::Kind& LineFolding::KindOf(std::string_view text, Time now) {
    std::string shape = LineShape(text);
    const auto known = kinds_.find(shape);
    if (known != kinds_.end()) {
        return known->second;
    }
    if (kinds_.size() >= kMaxKinds) {
        // Kinds with nothing folded and their burst whole again are as good as new.
        std::erase_if(kinds_, [now](const auto& entry) {
            return entry.second.folded.count == 0 && entry.second.wholeAt <= now;
        });
    }
    if (kinds_.size() >= kMaxKinds) {
        // The map is still full of busy kinds, so this new shape shares others_ and its allowance.
        return others_;
    }
    return kinds_[std::move(shape)];
}

bool LineFolding::Allowance(Kind& kind, Time now) {
    const Time from = std::max(kind.wholeAt, now);
    // wholeAt moves kLineEvery ahead per written line; a line is refused when that would put it
    // more than the burst (600 s) ahead. A fresh kind at time t: from is t, 6 s fits, wholeAt
    // becomes t+6 s. After 100 lines at t, wholeAt is t+600 s; the 101st needs 606 s and is
    // folded, and each later 6 s lets one more through.
    if (from + kLineEvery - now > kBurstLines * kLineEvery) {
        return false;
    }
    kind.wholeAt = from + kLineEvery;
    return true;
}

void LineFolding::Say(Kind& kind, Time now, const std::function<void(const Folded&)>& say) {
    kind.folded.over = std::chrono::duration_cast<std::chrono::seconds>(now - kind.foldingSince);
    say(kind.folded);
    kind.folded = Folded{};
}

bool LineFolding::Admit(std::string_view text, Time now,
                        const std::function<void(const Folded&)>& say) {
    Kind& kind = KindOf(text, now);
    if (!Allowance(kind, now)) {
        // Only the first folded line of a run is kept as its example, and its time starts the span
        // later given as over.
        if (kind.folded.count++ == 0) {
            kind.folded.first.assign(text.substr(0, kFoldedExampleChars));
            kind.foldingSince = now;
        }
        return false;
    }
    if (kind.folded.count > 0) {
        Say(kind, now, say);
    }
    return true;
}

void LineFolding::SayDue(Time now, const std::function<void(const Folded&)>& say) {
    const auto sayIfDue = [&](Kind& kind) {
        if (kind.folded.count > 0 && Allowance(kind, now)) {
            Say(kind, now, say);
        }
    };
    sayIfDue(others_);
    for (auto& entry : kinds_) {
        sayIfDue(entry.second);
    }
}

}  // namespace velmor::common
