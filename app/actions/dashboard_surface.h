#pragma once

#include <QPoint>
#include <QString>
#include <string>

class QWidget;

namespace velmor::app {

// What the dashboard actions read and set on the window's root view. Main thread only;
// every setter only stores, Redraw and Relayout show the change.
class DashboardSurface {
  public:
    virtual ~DashboardSurface() = default;

    // The window alerts and forms are attached to.
    virtual QWidget* Window() = 0;
    virtual void SetStatusLine(const QString& text) = 0;
    virtual int ConnectPhase() const = 0;
    virtual void SetConnectCard(int phase, const QString& target, const QString& detail) = 0;
    virtual void SetCopiedIdRecently(bool copied) = 0;
    virtual void SetCopiedAccessCodeRecently(bool copied) = 0;
    virtual void SetUpdateLabel(const QString& label) = 0;
    virtual void RefreshPasswordLabel() = 0;

    virtual QString DialFieldText() const = 0;
    virtual void SetDialFieldText(const QString& text) = 0;
    // The name and organisation fields' texts.
    virtual void SetIdentityFields(const QString& name, const QString& organisation) = 0;

    // The selected saved device's ID as UTF-8, "" when none is selected.
    virtual std::string SelectedDeviceTarget() const = 0;
    virtual void ClearDeviceSelection() = 0;
    virtual void ReloadLists() = 0;

    // Where the network-profile menu opens, in Window() coordinates.
    virtual QPoint ProfileMenuAnchor() const = 0;

    virtual void Relayout() = 0;
    virtual void Redraw() = 0;
};

}  // namespace velmor::app
