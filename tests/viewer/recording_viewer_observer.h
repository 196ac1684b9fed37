#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "viewer/viewer_observer.h"

namespace velmor::test {

// A viewer observer that keeps what it heard, in order. The reports arrive on the pumped
// main queue (the test's thread); OutputsFor on session-starting threads, answered by
// `outputs` when it is set.
class RecordingViewerObserver : public ViewerObserver {
  public:
    struct Phase {
        // Spelled out for the compilers without C++20's parenthesised aggregate
        // initialisation (clang before 16), which the tests' Phase(6, "...") needs.
        Phase(int phase, std::string detail) : phase(phase), detail(std::move(detail)) {}
        int phase = 0;
        std::string detail;
        bool operator==(const Phase&) const = default;
    };
    struct StatusLine {
        std::string text;
        bool error = false;
        bool success = false;
        bool operator==(const StatusLine&) const = default;
    };

    std::vector<Phase> phases;
    // The texts of statusLines.
    std::vector<std::string> StatusTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : statusLines)
            texts.push_back(line.text);
        return texts;
    }
    std::vector<StatusLine> statusLines;
    int sessionsChanged = 0;
    std::vector<uint64_t> joined;
    std::vector<uint64_t> left;
    // The device IDs hosts told, one per report.
    std::vector<uint32_t> hostsIdentified;
    std::function<ViewerSessionOutputs(const ViewerSession&)> outputs;
    // Runs at each sessions-changed report, for a test that looks at that moment.
    std::function<void()> onSessionsChanged;

    void OnConnectPhase(int phase, const std::string& detail) override {
        phases.push_back({phase, detail});
    }
    void OnStatusLine(const std::string& text, bool error, bool success) override {
        statusLines.push_back({text, error, success});
    }
    void OnSessionsChanged() override {
        ++sessionsChanged;
        if (onSessionsChanged)
            onSessionsChanged();
    }
    void OnSessionJoined(const std::shared_ptr<ViewerSession>& session) override {
        joined.push_back(session->id);
    }
    void OnSessionLeft(uint64_t sessionId) override { left.push_back(sessionId); }
    void OnSessionHostIdentified(const std::shared_ptr<ViewerSession>& session) override {
        hostsIdentified.push_back(session->hostDeviceId);
    }
    ViewerSessionOutputs OutputsFor(const ViewerSession& session) override {
        std::lock_guard lock(outputsMutex_);
        return outputs ? outputs(session) : ViewerSessionOutputs{};
    }

  private:
    std::mutex outputsMutex_;
};

}  // namespace velmor::test
