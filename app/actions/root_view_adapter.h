#pragma once

#include <functional>

#include "app/actions/dashboard_surface.h"
#include "app/session/session_tabs_view.h"

namespace velmor::app {

class VelmorRootView;

// The window's root view seen as the viewer tabs' host and the dashboard actions'
// surface: its model, canvases, lists and fields. Interface thread only.
class RootViewAdapter : public SessionTabsView, public DashboardSurface {
  public:
    // `refreshPasswordLabel` redraws the Settings page's password label from the stored
    // password (the call-device labels are refreshed with it).
    RootViewAdapter(VelmorRootView& root, std::function<void()> refreshPasswordLabel)
        : root_(root), refreshPasswordLabel_(std::move(refreshPasswordLabel)) {}

    QWidget* CanvasParent() override;
    void InsertCanvas(uint64_t sessionId, RemoteDesktopCanvasView* canvas) override;
    RemoteDesktopCanvasView* CanvasFor(uint64_t sessionId) const override;
    void RemoveCanvas(uint64_t sessionId) override;
    void KeepEndedTab(uint64_t sessionId, const std::string& title) override;
    bool ForgetEndedTab(uint64_t sessionId) override;
    uint64_t ActiveTabId() const override;
    void SetActiveTabId(uint64_t sessionId) override;
    bool ActiveTabIsMeeting() const override;
    void Relayout() override;
    void FocusDashboard() override;
    void FocusDialField() override;
    void RaiseWindow() override;

    QWidget* Window() override;
    void SetStatusLine(const QString& text) override;
    int ConnectPhase() const override;
    void SetConnectCard(int phase, const QString& target, const QString& detail) override;
    void SetCopiedIdRecently(bool copied) override;
    void SetCopiedAccessCodeRecently(bool copied) override;
    void SetUpdateLabel(const QString& label) override;
    void RefreshPasswordLabel() override {
        if (refreshPasswordLabel_)
            refreshPasswordLabel_();
    }
    QString DialFieldText() const override;
    void SetDialFieldText(const QString& text) override;
    void SetIdentityFields(const QString& name, const QString& organisation) override;
    std::string SelectedDeviceTarget() const override;
    void ClearDeviceSelection() override;
    void ReloadLists() override;
    QPoint ProfileMenuAnchor() const override;
    void Redraw() override;

  private:
    VelmorRootView& root_;
    std::function<void()> refreshPasswordLabel_;
};

}  // namespace velmor::app
