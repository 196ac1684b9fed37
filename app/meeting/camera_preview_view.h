#pragma once

#include <cstdint>

#include <QTimer>
#include <QWidget>

#include "media/devices/camera_preview.h"

namespace velmor::app {

// Shows a camera's newest picture, fitted and centred on black, filling the
// view it is attached to. It repaints only when a new picture arrived, checking 15
// times a second while it is visible.
class CameraPreviewView : public QWidget {
    Q_OBJECT

  public:
    // A preview of `camera` filling `host` (for instance the dashboard's camera test
    // box), kept to its size; owned by `host`. `camera` outlives the view.
    static CameraPreviewView* AttachTo(QWidget* host, const media::CameraPreview& camera);

    explicit CameraPreviewView(const media::CameraPreview& camera, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void RepaintWhenNew();

    const media::CameraPreview& camera_;
    QTimer poll_;
    uint64_t shownSerial_ = 0;
};

}  // namespace velmor::app
