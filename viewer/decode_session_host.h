#pragma once

// What the tile decoder needs of the viewer session that owns it.

#include <cstdint>

namespace velmor {

class ViewerCompositor;

class DecodeSessionHost {
  public:
    virtual ~DecodeSessionHost() = default;

    // The session's compositor; null before the host accepted the session.
    virtual ViewerCompositor* Compositor() = 0;
    // Set while the session has its window (from acceptance until its close).
    virtual bool HasMainWindow() = 0;
    // A keyframe with pixels has been applied: the session may show its picture.
    virtual void MarkPictureReady() = 0;
    // Asks the host for a keyframe (the input packet's "no reference frame" control),
    // naming the last frame through which the picture holds every frame (kNoFrameIntact
    // when it cannot).
    virtual void SendKeyframeRequest(uint64_t intactThrough) = 0;
};

}  // namespace velmor
