/*
 * Stands in for the root view's tab handling in tests: each override records its call in a public
 * field rather than changing any widget, so a test reads back the canvases and ended tabs held,
 * the active tab, and how many relayout, focus and raise requests came.
 */
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

#include "app/session/session_tabs_view.h"

namespace velmor::app::test {

// The root view's part in the viewer tabs, kept in plain fields the tests read.
class FakeTabsView : public SessionTabsView {
  public:
    QWidget* CanvasParent() override { return &parent; }
    void InsertCanvas(uint64_t id, RemoteDesktopCanvasView* canvas) override {
        canvases[id] = canvas;
    }
    // Looks up with find, so an unknown or removed id yields nullptr without adding an entry.
    RemoteDesktopCanvasView* CanvasFor(uint64_t id) const override {
        const auto found = canvases.find(id);
        return found == canvases.end() ? nullptr : found->second;
    }
    void RemoveCanvas(uint64_t id) override { canvases.erase(id); }
    void KeepEndedTab(uint64_t id, const std::string& title) override { endedTabs[id] = title; }
    // True only if that id was kept, so a second call for it returns false.
    bool ForgetEndedTab(uint64_t id) override { return endedTabs.erase(id) != 0; }
    uint64_t ActiveTabId() const override { return activeTab; }
    void SetActiveTabId(uint64_t id) override { activeTab = id; }
    bool ActiveTabIsMeeting() const override { return meetingTab; }
    void Relayout() override { ++relayouts; }
    void FocusDashboard() override { ++dashboardFocused; }
    void FocusDialField() override { ++dialFocused; }
    void RaiseWindow() override { ++raised; }

    QWidget parent;
    std::map<uint64_t, RemoteDesktopCanvasView*> canvases;
    std::map<uint64_t, std::string> endedTabs;
    uint64_t activeTab = 0;
    bool meetingTab = false;
    int relayouts = 0;
    int dashboardFocused = 0;
    int dialFocused = 0;
    int raised = 0;
};

}  // namespace velmor::app::test
