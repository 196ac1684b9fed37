#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/cursor_source.h"

namespace velmor::platform {

// The pointer image XFIXES reports, as BGRA bytes with premultiplied colours.
CursorImage ToCursorImage(const XFixesCursorImage& image);

}  // namespace velmor::platform
