#include "platform/qt/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/main_queue.h"

namespace velmor::platform {

void InstallQtMainQueue() {
    SetMainQueueBackend([](MainTask task) {
        // Tasks posted after the application object is gone have nowhere to run.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
        }
    });
}

}  // namespace velmor::platform
