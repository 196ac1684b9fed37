/*
 * Shows the local camera's latest picture. While the widget is visible, a timer polls the camera's
 * picture serial about 15 times a second and asks for a repaint only when it has changed. Each
 * paint copies the picture out and draws it over black.
 */
#include "app/meeting/camera_preview_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/meeting/meeting_room_view.h"

namespace velmor::app {
namespace {

// 1000 / 15 gives 66 ms in integer division, about 15 polls a second.
constexpr int kPollIntervalMs = 1000 / 15;

}  // namespace

CameraPreviewView* CameraPreviewView::AttachTo(QWidget* host, const media::CameraPreview& camera) {
    auto* layout = host->layout();
    // A host without a layout gets a margin-free vertical one, so the view fills it.
    if (layout == nullptr) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    auto* view = new CameraPreviewView(camera, host);
    layout->addWidget(view);
    return view;
}

CameraPreviewView::CameraPreviewView(const media::CameraPreview& camera, QWidget* parent)
    : QWidget(parent), camera_(camera) {
    // The paint fills the whole rect with black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    poll_.setInterval(kPollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &CameraPreviewView::RepaintWhenNew);
}

void CameraPreviewView::RepaintWhenNew() {
    if (camera_.PictureSerial() != shownSerial_)
        update();
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The serial is taken before the copy; a picture arriving meanwhile only causes one extra
    // repaint on the next poll.
    shownSerial_ = camera_.PictureSerial();
    DrawPictureInRect(p, CopyPicture([&](const call::CallState::PictureReader& read) {
                          camera_.WithPicture(read);
                      }),
                      QRectF(rect()));
}

void CameraPreviewView::showEvent(QShowEvent*) {
    poll_.start();
}

void CameraPreviewView::hideEvent(QHideEvent*) {
    poll_.stop();
}

}  // namespace velmor::app
