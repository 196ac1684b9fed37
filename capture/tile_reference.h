#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor {

// The tile encoder's reference: the picture the viewer shows, byte for byte, as the
// tiles sent, the hand-offs to the video plane and the keyframes left it; and per tile
// whether it holds captured pixels the viewer has (valid), whether a viewer lost what it
// was sent of the tile (lost), the capture generation of those pixels and the frame that
// last sent it. Whether a tile keyframe laid it down at all is kept for the logs and the
// all-zero refusals.
//
// Threads: the encode thread; a resize on the capture queue or a connection thread.
// Lock: the caller's slotMutex_ guards all of it; the reference takes no lock.
class TileReference {
  public:
    // A picture of `bytes` zeros, as after a resize.
    void Clear(size_t bytes) { picture_.assign(bytes, 0); }
    // Cleared unless it has `bytes` already.
    void Fit(size_t bytes);
    bool Fits(size_t bytes) const { return picture_.size() == bytes; }
    // The codecs write a tile they send into the reference.
    uint8_t* Pixels() { return picture_.data(); }
    const std::vector<uint8_t>& Picture() const { return picture_; }

    // Per-tile arrays of a grid of another size start over, all 0.
    void FitToGrid(size_t tiles);
    // A keyframe lays down its picture: a copy of `picture`, or what its writer puts
    // into the `bytes` PrepareKeyframe returns.
    void TakeKeyframe(std::span<const uint8_t> picture) {
        picture_.assign(picture.begin(), picture.end());
    }
    uint8_t* PrepareKeyframe(size_t bytes);
    // The keyframe went out: every tile of a grid of `tiles` is valid, with pixels of
    // `generation`, sent in frame `frameSequence`.
    void NoteKeyframe(size_t tiles, uint64_t generation, uint32_t frameSequence);
    bool HasKeyframe() const { return keyframed_ != 0; }

    bool IsValid(uint32_t index) const { return valid_[index] != 0; }
    std::span<const uint8_t> ValidTiles() const { return valid_; }
    std::span<const uint64_t> PixelGenerations() const { return pixelGeneration_; }
    const std::vector<uint32_t>& LastSentFrames() const { return lastSentFrame_; }
    // The tile went out exactly with pixels of `generation` in frame `frameSequence`.
    void NoteSent(uint32_t index, uint64_t generation, uint32_t frameSequence);
    // The tile was copied for the video plane: its pixels are of `generation`.
    void NotePixels(uint32_t index, uint64_t generation) { pixelGeneration_[index] = generation; }
    // The tile was held back: the viewer does not have its pixels.
    void NoteHeld(uint32_t index);
    // A viewer lost the tile (it skipped the frames that sent it, or its copy is found
    // wrong): it shows older pixels than these until the tile is sent again, exactly.
    void NoteLost(uint32_t index) { lost_[index] = 1; }
    bool IsLost(uint32_t index) const { return lost_[index] != 0; }

  private:
    std::vector<uint8_t> picture_;
    uint8_t keyframed_ = 0;
    std::vector<uint8_t> valid_;
    std::vector<uint8_t> lost_;
    std::vector<uint64_t> pixelGeneration_;
    std::vector<uint32_t> lastSentFrame_;
};

}  // namespace velmor
