/*
 * Keeps the facts of each changed tile of a frame, its codings made ahead under their budget
 * steps, and the list of codings the pass took. Start resets a frame and AddCoding supplies a
 * coding to fill. CodingFor and RecordSizeNear look codings up; Take queues a taken coding, and
 * CopyTaken later copies its record and reference into place. Entries and their coding buffers
 * only grow, so they are reused from frame to frame.
 */
#include "capture/tile_sketches.h"

#include <cstdlib>
#include <cstring>

namespace velmor {

void TileSketches::Start(size_t tiles) {
    // Never shrinks; only the first `tiles` entries are reset.
    if (entries_.size() < tiles) {
        entries_.resize(tiles);
    }
    for (size_t position = 0; position < tiles; ++position) {
        entries_[position].used = 0;
        entries_[position].ladder = false;
    }
    taken_.clear();
}

void TileSketches::Take(const Coding& coding, size_t recordOffset, const codec::TileCodecJob& job) {
    taken_.push_back({&coding, recordOffset, job.reference, job.ReferenceStride(), job.w, job.h});
}

void TileSketches::CopyTaken(size_t item, uint8_t* records) const {
    const Taken& taken = taken_[item];
    const Coding& coding = *taken.coding;
    if (!coding.record.empty()) {  // a coding may send nothing and only set the reference
        std::memcpy(records + taken.recordOffset, coding.record.data(), coding.record.size());
    }
    constexpr int kRowBytes = kTileSize * 4;
    // Only width pixels of height rows are copied back, since an edge tile can be smaller than
    // kTileSize.
    for (int row = 0; row < taken.height; ++row) {
        std::memcpy(taken.reference + ptrdiff_t(row) * taken.referenceStride,
                    coding.reference.data() + row * kRowBytes, size_t(taken.width) * 4);
    }
}

TileSketches::Coding& TileSketches::AddCoding(size_t position) {
    Entry& entry = entries_[position];
    // A Coding past `used` is reused with its old buffers; a new one is added only when all are in
    // use.
    if (entry.used == entry.codings.size()) {
        entry.codings.emplace_back();
    }
    return entry.codings[entry.used++];
}

const TileSketches::Coding* TileSketches::CodingFor(size_t position, uint32_t step) const {
    const Entry& entry = entries_[position];
    for (size_t n = 0; n < entry.used; ++n) {
        if (entry.codings[n].step == step) {
            return &entry.codings[n];
        }
    }
    return nullptr;
}

size_t TileSketches::RecordSizeNear(size_t position, uint32_t step) const {
    const Entry& entry = entries_[position];
    const Coding* nearest = nullptr;
    for (size_t n = 0; n < entry.used; ++n) {
        const Coding& coding = entry.codings[n];
        if (nearest == nullptr ||
            std::abs(int(coding.step) - int(step)) < std::abs(int(nearest->step) - int(step))) {
            nearest = &coding;
        }
    }
    return nearest != nullptr ? nearest->record.size() : 0;
}

void TileSketches::NoteFrameBytes(size_t bytes, size_t tiles) {
    // Zero tiles keep the previous average, which starts at 2048.
    if (tiles != 0) {
        bytesPerTile_ = static_cast<double>(bytes) / static_cast<double>(tiles);
    }
}

}  // namespace velmor
