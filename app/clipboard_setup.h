#pragma once

namespace velmor::app {

// Gives the engine the desktop clipboard (QClipboard), for the clipboard sync and for
// the action that types its text. Call once on the interface thread, after the
// QApplication exists and before sessions start.
void InstallClipboardSync();

// Drops the desktop clipboard again; call on the interface thread before the
// QApplication goes, after the sessions ended.
void RemoveClipboardSync();

}  // namespace velmor::app
