/*
 * Writes a sync diagnostic snapshot for a triggering event. WriteSnapshotTo copies the event ring
 * and its recycling-loss count, then reads the session once. It writes two files that share one
 * timestamped stem, a plain-text timeline and a JSON summary, and then logs one error line. Both
 * writers open with truncation and return silently if the file cannot be opened, so the log line
 * is written even when neither file is. In the timeline a zero generation prints as "UNKNOWN" and
 * kNoTile as "-"; in the JSON both become null.
 */
#include <ctime>
#include <fstream>
#include <system_error>

#include "base/logger.h"
#include "capture/sync_diagnostics.h"

namespace velmor::syncdiag {

namespace {

// The stamp has a resolution of one second. Two snapshots taken in the same second share a stem,
// and because the writers truncate, the later files replace the earlier ones.
std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

void WriteTimeline(const std::filesystem::path& path, const Event& trigger,
                   const SessionInfo& session, const std::vector<Event>& events, uint64_t lost) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        return;
    }
    out << "Velmor sync diagnostic snapshot\n";
    out << "role=" << ToString(session.role) << " device=" << session.deviceId
        << " session=" << session.sessionId << " res=" << session.width << "x" << session.height
        << " videoEpoch=" << session.videoEpoch << "\n";
    out << "TRIGGER " << ToString(trigger.violation) << " stage=" << ToString(trigger.stage)
        << " plane=" << ToString(trigger.plane) << " tile=";
    if (trigger.tile == kNoTile) {
        out << "-";
    } else {
        out << trigger.tile;
    }
    out << " (" << trigger.tileX << "," << trigger.tileY << ")"
        << " generation=" << trigger.generation << " related=" << trigger.relatedGeneration << "\n";
    out << "events=" << events.size() << " lostToRecycling=" << lost << "\n";
    out << "NOTE: times are this machine's monotonic clock. Correlate the\n"
        << "      two sides on GENERATION, never on the clock.\n\n";
    // Event times are printed relative to the first event and truncated to whole milliseconds. For
    // example, with the first event at 5,000,000 us, an event at 5,012,900 us prints as "+12ms".
    // An empty ring writes only the header.
    const int64_t origin = events.empty() ? 0 : events.front().timeUs;
    for (const Event& event : events) {
        out << "+" << (event.timeUs - origin) / 1000 << "ms " << ToString(event.stage) << " "
            << ToString(event.plane) << " " << ToString(event.action);
        if (event.tile != kNoTile) {
            out << " tile=" << event.tile << " (" << event.tileX << "," << event.tileY << ")";
        }
        // Generation 0 marks an unknown generation. The related generation and the seq field are
        // printed only when they are non-zero.
        if (event.generation == 0) {
            out << " generation=UNKNOWN";
        } else {
            out << " generation=" << event.generation;
        }
        if (event.relatedGeneration != 0) {
            out << " related=" << event.relatedGeneration;
        }
        if (event.seq != 0) {
            out << " seq=" << event.seq;
        }
        if (event.violation != Violation::kNone) {
            out << "  <<< " << ToString(event.violation);
        }
        out << "\n";
    }
}

void WriteNumberOrNull(std::ofstream& out, uint64_t value, bool isNull) {
    if (isNull) {
        out << "null";
    } else {
        out << value;
    }
}

void WriteSummary(const std::filesystem::path& path, const Event& trigger,
                  const SessionInfo& session, size_t eventCount, uint64_t lost) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        return;
    }
    out << "{\n";
    out << "  \"type\": \"" << ToString(trigger.violation) << "\",\n";
    out << "  \"stage\": \"" << ToString(trigger.stage) << "\",\n";
    out << "  \"plane\": \"" << ToString(trigger.plane) << "\",\n";
    out << "  \"role\": \"" << ToString(session.role) << "\",\n";
    out << "  \"deviceId\": \"" << session.deviceId << "\",\n";
    out << "  \"sessionId\": " << session.sessionId << ",\n";
    out << "  \"width\": " << session.width << ",\n";
    out << "  \"height\": " << session.height << ",\n";
    out << "  \"videoEpoch\": " << session.videoEpoch << ",\n";
    out << "  \"tile\": ";
    // kNoTile and zero generations become JSON null, so a parser never mistakes the marker or a
    // zero for a real tile or generation.
    WriteNumberOrNull(out, trigger.tile, trigger.tile == kNoTile);
    out << ",\n";
    out << "  \"tileX\": " << trigger.tileX << ",\n";
    out << "  \"tileY\": " << trigger.tileY << ",\n";
    out << "  \"generation\": ";
    WriteNumberOrNull(out, trigger.generation, trigger.generation == 0);
    out << ",\n";
    out << "  \"relatedGeneration\": ";
    WriteNumberOrNull(out, trigger.relatedGeneration, trigger.relatedGeneration == 0);
    out << ",\n";
    out << "  \"ringEvents\": " << eventCount << ",\n";
    out << "  \"lostToRecycling\": " << lost << "\n";
    out << "}\n";
}

}  // namespace

void Diagnostics::WriteSnapshotTo(const std::filesystem::path& folder, const Event& trigger) const {
    std::vector<Event> events;
    uint64_t lost = 0;
    ring_.Snapshot(events, lost);
    const SessionInfo session = Session();

    std::error_code ignored;
    // The error from creating the folder is deliberately discarded. If the folder still does not
    // exist, both writers fail to open their files and return, and the log line below is still
    // emitted.
    std::filesystem::create_directories(folder, ignored);
    const std::string stem = "sync_" + LocalTimeStamp();
    WriteTimeline(folder / (stem + "_timeline.txt"), trigger, session, events, lost);
    WriteSummary(folder / (stem + "_violation.json"), trigger, session, events.size(), lost);

    // In the log, tile is widened to int64 so that kNoTile can print as -1.
    common::Logger::GetCoreLogger()->error(
        "[SYNC-SNAPSHOT] {} written: stage={} plane={} tile={} generation={} related={} ({} "
        "events, {} lost)",
        ToString(trigger.violation), ToString(trigger.stage), ToString(trigger.plane),
        trigger.tile == kNoTile ? int64_t{-1} : int64_t{trigger.tile}, trigger.generation,
        trigger.relatedGeneration, events.size(), lost);
}

}  // namespace velmor::syncdiag
