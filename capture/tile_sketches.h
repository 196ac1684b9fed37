#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/tile_codec.h"

namespace velmor {

// What a tile pass reads of one changed tile before it decides how the tile travels;
// nothing of it depends on the other tiles.
struct TileFacts {
    bool sharp = false;
    bool uniform = false;
    // Scanned only for a full tile that may take the colour modes; count 0 otherwise.
    codec::TileColourScan scan;
};

// A frame's changed tiles read, and coded ahead, on several lanes before the tile pass
// takes them in order. The ladder's coding of a tile depends on the other tiles only
// through the budget step that the bytes before it have reached (codec::BudgetStep): a
// tile coded ahead for the step it turns out to be on is taken as it is, one coded for
// another step is coded again in the pass. A coding ahead works on a copy of the tile's
// reference, which the pass copies back when it takes the coding.
//
// Thread and lock: the encode thread under slotMutex_; during a batch of the coding
// lanes each lane writes only the positions it was given.
class TileSketches {
  public:
    struct Coding {
        uint32_t step = 0;
        codec::TileCodecResult result;
        std::vector<uint8_t> record;
        // The tile's reference after the coding, rows kTileSize * 4 bytes apart.
        std::array<uint8_t, codec::kTilePixels * 4> reference{};
    };

    // A frame of `tiles` changed tiles starts: no facts, no codings.
    void Start(size_t tiles);

    TileFacts& Facts(size_t position) { return entries_[position].facts; }
    // Whether the tile may reach the ladder, as far as its facts tell.
    bool MayTakeLadder(size_t position) const { return entries_[position].ladder; }
    void SetMayTakeLadder(size_t position, bool ladder) { entries_[position].ladder = ladder; }

    // A new coding of the tile, to be filled.
    Coding& AddCoding(size_t position);
    // The tile's coding for `step`, or null.
    const Coding* CodingFor(size_t position, uint32_t step) const;
    // The size of the tile's record for `step`, or of its nearest coding when it has none
    // for that step; 0 without codings.
    size_t RecordSizeNear(size_t position, uint32_t step) const;

    // The tile pass takes `coding` for the tile of `job`, its record to go at
    // `recordOffset` of the frame's records: the pass only makes room, and the record and
    // the tile's reference after the coding are copied into place once it is over, on
    // the lanes (CopyTaken). Nothing of the pass reads them in between.
    void Take(const Coding& coding, size_t recordOffset, const codec::TileCodecJob& job);
    size_t TakenCount() const { return taken_.size(); }
    // Copies taken coding `item` into the frame's records (starting at `records`) and
    // into the reference; items touch disjoint bytes.
    void CopyTaken(size_t item, uint8_t* records) const;

    // Bytes a changed tile added to the records in the last frame, on average: how the
    // first codings ahead guess the step each tile will be on.
    double BytesPerTile() const { return bytesPerTile_; }
    void NoteFrameBytes(size_t bytes, size_t tiles);

  private:
    struct Entry {
        TileFacts facts;
        bool ladder = false;
        // Codings kept from frame to frame so their buffers are reused; `used` are this
        // frame's.
        std::vector<Coding> codings;
        size_t used = 0;
    };
    struct Taken {
        const Coding* coding;
        size_t recordOffset;
        uint8_t* reference;
        int referenceStride;
        int width;
        int height;
    };
    std::vector<Entry> entries_;
    std::vector<Taken> taken_;
    double bytesPerTile_ = 2048;
};

}  // namespace velmor
