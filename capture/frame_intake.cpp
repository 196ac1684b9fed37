/*
 * Runs the four-slot hand-over between the capture queue and the encode thread, tracking each slot
 * as free, filling, ready or claimed. A deposit numbers its picture and notes its time, and then
 * Fill does three things. It keeps the pixels, either by sharing the source frame's buffer or by
 * copying them into a pooled buffer. It records them as the last picture. Finally it takes a slot
 * under slotMutex_, fills it outside the lock and marks it ready with a rising deposit sequence.
 * The encode thread waits, claims the newest ready slot, and through the ClaimedSlot destructor
 * frees it or returns it to ready.
 */
#include "capture/frame_intake.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"

namespace velmor {

FrameIntake::ClaimedSlot::ClaimedSlot(ClaimedSlot&& other) noexcept
    : intake_(other.intake_), index_(other.index_), keepReady_(other.keepReady_) {
    // The moved-from claim forgets the intake, so only the new holder releases the slot.
    other.intake_ = nullptr;
}

FrameIntake::ClaimedSlot::~ClaimedSlot() {
    if (intake_ != nullptr) {
        intake_->Release(index_, keepReady_);
    }
}

void FrameIntake::ResizeSlots(uint32_t width, uint32_t height) {
    for (size_t index = 0; index < kSlots; ++index) {
        FrameSlot& slot = slots_[index];
        slot.width = width;
        slot.height = height;
        // Slots keep the new size but no picture until the next fill.
        Free(index);
    }
}

uint64_t FrameIntake::NextGeneration() {
    // fetch_add returns the prior value, so the first generation handed out is 1.
    return generation_.fetch_add(1) + 1;
}

void FrameIntake::NoteDeposit(const platform::ScreenFrame* pixelBuffer) {
    if (pixelBuffer != nullptr) {
        MutexLock frameLock(lastFrameMutex_);
        // The frame is replaced only when it holds a different pixel buffer.
        if (pixelBuffer->pixels != latestPixelBuffer_.pixels) {
            latestPixelBuffer_ = *pixelBuffer;
        }
    }
    // The deposit time is stamped even when no pixel buffer came.
    lastDepositTime_ = platform::SteadyNowNs();
}

size_t FrameIntake::TakeSlotToFill() {
    for (size_t index = 0; index < kSlots; ++index) {
        if (states_[index] == SlotState::kFree) {
            states_[index] = SlotState::kFilling;
            return index;
        }
    }
    // With no free slot, the ready slot with the lowest deposit sequence is taken. Filling and
    // claimed slots are never taken, so kSlots results when all four are in those states.
    size_t oldest = kSlots;
    for (size_t index = 0; index < kSlots; ++index) {
        if (states_[index] == SlotState::kReady &&
            (oldest == kSlots || slots_[index].depositSequence < slots_[oldest].depositSequence)) {
            oldest = index;
        }
    }
    if (oldest != kSlots) {
        states_[oldest] = SlotState::kFilling;
    }
    return oldest;
}

void FrameIntake::Fill(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width, uint32_t height,
                       uint64_t captureTimeUs, uint64_t generation,
                       const platform::ScreenFrame* source) {
    const size_t rowBytes = size_t{width} * 4;
    const size_t bytes = rowBytes * height;
    platform::ScreenFrame kept;
    // The source buffer is shared only when these are its own pixels, its rows are unpadded and it
    // is large enough. Otherwise rows are copied without padding: width 1920 gives 7680 bytes per
    // row, so a stride of 7936 forces a copy.
    if (source != nullptr && source->Data() == pixels && bytesPerRow == rowBytes &&
        source->pixels->Size() >= bytes) {
        kept.pixels = source->pixels;
    } else {
        auto copy = keptCopies_.Acquire(bytes);
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(copy->Data() + y * rowBytes, pixels + y * bytesPerRow, rowBytes);
        }
        kept.pixels = std::move(copy);
    }
    kept.stride = static_cast<int32_t>(rowBytes);
    kept.width = static_cast<int32_t>(width);
    kept.height = static_cast<int32_t>(height);
    {
        MutexLock frameLock(lastFrameMutex_);
        // The last picture is set before a slot is sought, so it is kept even if the picture is
        // dropped below.
        lastPicture_ = kept;
    }
    size_t index = kSlots;
    {
        MutexLock slotLock(slotMutex_);
        index = TakeSlotToFill();
        // A dropped picture wakes nobody and adds nothing to the deposit count.
        if (index == kSlots) {
            return;
        }
    }
    // The slot is this deposit's alone while it fills: the encode thread claims only
    // ready slots, and a resize never runs beside a deposit.
    FrameSlot& slot = slots_[index];
    slot.pixels = std::span<const uint8_t>(kept.pixels->Data(), bytes);
    slot.owner = std::move(kept.pixels);
    const int64_t now = platform::SteadyNowNs();
    lastFillMs_ = now / 1'000'000;
    slot.fillTimeNs = now;
    slot.width = width;
    slot.height = height;
    slot.captureTimeUs = captureTimeUs;
    slot.captureGeneration = generation;
    {
        MutexLock slotLock(slotMutex_);
        // The sequence is assigned as the slot becomes ready; the oldest-first and newest-first
        // choices compare it.
        slot.depositSequence = ++depositCount_;
        states_[index] = SlotState::kReady;
    }
    slotReady_.notify_one();
}

bool FrameIntake::WaitForReady(uint32_t milliseconds, const std::function<bool()>& stopped) {
    // A real-time wait: the encode thread must not hang on a test's manual clock.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MutexLock slotLock(slotMutex_);
    // The predicate runs under the lock, covering spurious wakeups and a notify sent before the
    // wait. At the deadline the result is the predicate's last value.
    return slotReady_.wait_until(slotLock.Native(), deadline,
                                 [&] { return stopped() || AnyReady(); });
}

void FrameIntake::WakeWaiters() {
    slotReady_.notify_all();
}

FrameIntake::ClaimedSlot FrameIntake::ClaimNewestReady() {
    size_t newest = kSlots;
    for (size_t index = 0; index < kSlots; ++index) {
        if (states_[index] != SlotState::kReady) {
            continue;
        }
        // One pass keeps the highest sequence and frees each ready slot it outranks: ready
        // sequences 5, 7, 6 free 5 and 6 and claim 7.
        if (newest == kSlots || slots_[index].depositSequence > slots_[newest].depositSequence) {
            if (newest != kSlots) {
                Free(newest);
            }
            newest = index;
        } else {
            Free(index);
        }
    }
    if (newest == kSlots) {
        // An empty claim has no intake, so its destructor does nothing.
        return {};
    }
    states_[newest] = SlotState::kClaimed;
    return {*this, newest};
}

void FrameIntake::Release(size_t index, bool keepReady) {
    if (keepReady) {
        states_[index] = SlotState::kReady;
    } else {
        Free(index);
    }
}

void FrameIntake::Free(size_t index) {
    // A free slot lets go of its picture, so the frame's buffer can return to its pool.
    slots_[index].pixels = {};
    // Resetting the owner drops this slot's share of the pixel buffer.
    slots_[index].owner.reset();
    states_[index] = SlotState::kFree;
}

bool FrameIntake::AnyReady() const {
    return std::find(states_.begin(), states_.end(), SlotState::kReady) != states_.end();
}

void FrameIntake::Clear() {
    {
        MutexLock frameLock(lastFrameMutex_);
        latestPixelBuffer_ = {};
        lastPicture_ = {};
    }
    MutexLock slotLock(slotMutex_);
    for (size_t index = 0; index < kSlots; ++index) {
        Free(index);
    }
    // Sequences restart at 1 after a clear.
    depositCount_ = 0;
}

void FrameIntake::ResetDepositCount() {
    MutexLock slotLock(slotMutex_);
    depositCount_ = 0;
}

uint64_t FrameIntake::DepositCount() const {
    MutexLock slotLock(slotMutex_);
    return depositCount_;
}

platform::ScreenFrame FrameIntake::LastPicture() const {
    MutexLock frameLock(lastFrameMutex_);
    return lastPicture_;
}

platform::ScreenFrame FrameIntake::LatestPixelBuffer() const {
    MutexLock frameLock(lastFrameMutex_);
    return latestPixelBuffer_;
}

}  // namespace velmor
