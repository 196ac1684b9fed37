#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::common {

// Keeps a flood of lines of one kind (a peer's bad messages, sessions opened and closed
// by the thousand) from crowding out every other line, in the log file and in the
// activity pane alike. Lines are of one kind when their text agrees up to the first
// quote or kShapeChars characters, numbers aside. Each kind may write a burst of
// kBurstLines and then one line per kLineEvery; lines past that are counted, and their
// count is said once the kind may write again. Kinds past kMaxKinds share one. So at
// most kMaxKinds kinds each write about 700 lines an hour. Its time is the steady
// clock's, never the wall clock that stamps the lines: a wall clock set back an hour
// would otherwise hold every kind seen before for the hour, and one set forward would let
// a flood through. Not thread-safe.
class LineFolding {
  public:
    static constexpr size_t kShapeChars = 48;
    static constexpr int kBurstLines = 100;
    static constexpr std::chrono::seconds kLineEvery{6};
    static constexpr size_t kMaxKinds = 512;

    using Time = std::chrono::steady_clock::time_point;
    // Lines of one kind that were counted instead of written.
    struct Folded {
        uint64_t count = 0;
        std::string first;  // the first of them, cut to a readable length
        std::chrono::seconds over{0};
        // "N more line(s) like this folded in the last S s: <first>"
        std::string Describe() const;
    };

    // True when a line with `text` may be written at `now`; the count of its kind's
    // folded lines, when there are any, is then given to `say` first. False when the
    // line is counted instead.
    bool Admit(std::string_view text, Time now, const std::function<void(const Folded&)>& say);
    // Gives `say` the count of every kind with folded lines that may write again at
    // `now`: a flood that stopped still gets its count said.
    void SayDue(Time now, const std::function<void(const Folded&)>& say);

  private:
    struct Kind {
        // When the kind's burst is whole again; a line is written while that lies
        // less than the burst ahead.
        Time wholeAt{};
        Folded folded;
        Time foldingSince{};
    };

    Kind& KindOf(std::string_view text, Time now);
    static bool Allowance(Kind& kind, Time now);
    static void Say(Kind& kind, Time now, const std::function<void(const Folded&)>& say);

    std::map<std::string, Kind> kinds_;
    Kind others_;
};

// The shape lines of one kind share: their text up to the first quote or
// LineFolding::kShapeChars characters, every number as '#'.
std::string LineShape(std::string_view text);

}  // namespace velmor::common
