#include "app/clipboard_setup.h"

#include <memory>

#include "host/login_item_probe.h"
#include "platform/pasteboard.h"
#include "platform/qt/qt_pasteboard.h"
#include "records/login_item.h"

namespace velmor::app {

void InstallClipboardSync() {
    platform::InstallPasteboard(std::make_shared<platform::QtPasteboard>());
    InstallLoginItemProbe(
        [] { return installer::DetectExecutionMode() != installer::ExecutionMode::kStandalone; });
}

void RemoveClipboardSync() {
    InstallLoginItemProbe(nullptr);
    platform::InstallPasteboard(nullptr);
}

}  // namespace velmor::app
