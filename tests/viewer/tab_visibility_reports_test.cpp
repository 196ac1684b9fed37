#include "viewer/tab_visibility_reports.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "tests/viewer/accepted_session.h"

namespace velmor {
namespace {

using TabVisibilityReportsTest = test::AcceptedSessionTest;

TEST_F(TabVisibilityReportsTest, ReportsFollowTheTabAndStopWithTheSession) {
    std::jthread reports(ReportTabVisibilityLoop, session_, std::chrono::milliseconds(20));
    const auto next = [&] {
        const SessionMessage message = ReadAtHost();
        const auto* packet = std::get_if<InputPacket>(&message.header);
        EXPECT_TRUE(packet && packet->Is(InputControlCode::TabVisibility));
        return packet ? packet->value : 99;
    };
    EXPECT_EQ(next(), 1u);
    session_->tabVisible = false;
    // One report may already have been on its way with the old value.
    uint64_t value = next();
    if (value == 1)
        value = next();
    EXPECT_EQ(value, 0u);
    session_->running = false;
    reports.join();
}

}  // namespace
}  // namespace velmor
