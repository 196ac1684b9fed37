#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/display_blanker.h"

// Privacy mode: the host's own monitors show black while a viewer works, and the
// viewer keeps seeing the real desktop. On X11 a capture cannot leave chosen windows
// out, so instead of covering the screens with windows the monitors' gamma ramps go
// black: the framebuffer, and so the capture, stays intact.
namespace velmor::hostprivacy {

// True while privacy mode is on.
extern std::atomic<bool> g_privacyOverlayActive;

// The capture session's content-filter rebuild, registered while capture runs.
using CaptureFilterRebuildHook = void (*)();

// Turns privacy mode on; true when it is on afterwards. Refused (false, with an
// error line in the log) while no capture has registered its rebuild hook, and
// where the display server cannot black the monitors out.
bool Enable();
// Turns privacy mode off and gives the monitors their picture back. Harmless when off.
void Disable();
// Called on every change of the monitors while capture runs: monitors that came
// while privacy mode is on go black too, and the capture is told.
void OnDisplayLayoutChanged();
// Windows the capture must leave out: none, since no window covers the screens.
std::vector<uint32_t> OverlayWindowIds();
void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook);
// Always false; nothing in the system calls it.
bool CursorsBlanked();
// Does nothing; nothing in the system calls it.
void RestoreCursorsIfOrphaned();

// Replaces the platform's blanker (tests use an in-memory one). Only while off.
void SetDisplayBlanker(std::unique_ptr<platform::DisplayBlanker> blanker);

}  // namespace velmor::hostprivacy
