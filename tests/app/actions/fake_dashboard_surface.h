#pragma once

#include <QWidget>
#include <string>

#include "app/actions/dashboard_surface.h"

namespace velmor::app::test {

// The root view's dashboard state as plain fields the tests read and set.
class FakeDashboardSurface : public DashboardSurface {
  public:
    QWidget* Window() override { return &window; }
    void SetStatusLine(const QString& text) override { status = text; }
    int ConnectPhase() const override { return phase; }
    void SetConnectCard(int p, const QString& t, const QString& d) override {
        phase = p;
        target = t;
        detail = d;
    }
    void SetCopiedIdRecently(bool copied) override { copiedId = copied; }
    void SetCopiedAccessCodeRecently(bool copied) override { copiedCode = copied; }
    void SetUpdateLabel(const QString& label) override { updateLabel = label; }
    void RefreshPasswordLabel() override { ++passwordLabelRefreshes; }
    QString DialFieldText() const override { return dialField; }
    void SetDialFieldText(const QString& text) override { dialField = text; }
    void SetIdentityFields(const QString& name, const QString& organisation) override {
        nameField = name;
        organisationField = organisation;
    }
    std::string SelectedDeviceTarget() const override { return selectedDevice; }
    void ClearDeviceSelection() override { selectedDevice.clear(); }
    void ReloadLists() override { ++reloads; }
    QPoint ProfileMenuAnchor() const override { return {}; }
    void Relayout() override { ++relayouts; }
    void Redraw() override { ++redraws; }

    QWidget window;
    QString status;
    int phase = 0;
    QString target;
    QString detail;
    bool copiedId = false;
    bool copiedCode = false;
    QString updateLabel = QStringLiteral("Check for updates");
    int passwordLabelRefreshes = 0;
    QString dialField;
    QString nameField;
    QString organisationField;
    std::string selectedDevice;
    int reloads = 0;
    int relayouts = 0;
    int redraws = 0;
};

}  // namespace velmor::app::test
