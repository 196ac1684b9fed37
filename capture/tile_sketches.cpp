#include "capture/tile_sketches.h"

#include <cstdlib>

namespace velmor {

void TileSketches::Start(size_t tiles) {
    if (entries_.size() < tiles) {
        entries_.resize(tiles);
    }
    for (size_t position = 0; position < tiles; ++position) {
        entries_[position].used = 0;
        entries_[position].ladder = false;
    }
}

TileSketches::Coding& TileSketches::AddCoding(size_t position) {
    Entry& entry = entries_[position];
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
    if (tiles != 0) {
        bytesPerTile_ = static_cast<double>(bytes) / static_cast<double>(tiles);
    }
}

}  // namespace velmor
