#pragma once

#include <string>
#include <vector>

#include "app/dashboard/dashboard_delegate.h"

namespace velmor::test {

// Keeps every call the dashboard makes, as "Name(argument,...)" lines.
class RecordingDelegate : public app::VelmorDashboardDelegate {
  public:
    // Appended in call order; tests compare the whole vector or read back(), so order and exact
    // spelling matter.
    std::vector<std::string> calls;

    void DashboardActivate(int id) override {
        calls.push_back("Activate(" + std::to_string(id) + ")");
    }
    void DashboardSelectPane(int pane) override {
        calls.push_back("SelectPane(" + std::to_string(pane) + ")");
    }
    void DashboardTab(uint64_t tabId, bool close) override {
        // The close flag shows only when true: Tab(7) selects tab 7, while Tab(7,close) closes it.
        calls.push_back("Tab(" + std::to_string(tabId) + (close ? ",close)" : ")"));
    }
    void DashboardSelectTarget(const std::string& target) override {
        calls.push_back("SelectTarget(" + target + ")");
    }
    void DashboardEditAliasForTarget(const std::string& target) override {
        calls.push_back("EditAlias(" + target + ")");
    }
    void DashboardConnectToTarget(const std::string& target, int listKind) override {
        calls.push_back("Connect(" + target + "," + std::to_string(listKind) + ")");
    }
    void DashboardRejoinMeeting(const std::string& code) override {
        calls.push_back("RejoinMeeting(" + code + ")");
    }
    void DashboardRemoveDevice(const std::string& deviceId) override {
        calls.push_back("RemoveDevice(" + deviceId + ")");
    }
    void DashboardEndHostedSession(uint64_t sessionId) override {
        calls.push_back("EndHostedSession(" + std::to_string(sessionId) + ")");
    }
};

}  // namespace velmor::test
