#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/screen_frame.h"

namespace velmor {

// A captured picture in one of the intake's slots, as the encode thread reads it.
struct FrameSlot {
    // Rows without padding: the captured frame's own pixels, which never change, or the
    // intake's copy of pixels that came without a frame; `owner` keeps them.
    std::span<const uint8_t> pixels;
    std::shared_ptr<const platform::PixelBuffer> owner;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t captureTimeUs = 0;
    // Steady ns when the picture reached the slot: the change detector's time base.
    int64_t fillTimeNs = 0;
    uint64_t depositSequence = 0;
    uint64_t captureGeneration = 0;
};

// The hand-over of captured pictures from the capture queue to the encode thread: four
// slots that deposits fill and the encode thread claims, newest first. A deposit that
// finds no free slot takes the oldest ready one, so the newest picture is never lost.
// Beside the slots: the capture generations, when the last deposit came and when the
// last one reached a slot, and the last picture kept for re-deposits, with the
// platform's pixel buffer the video plane repeats. A captured frame's pixels never change,
// so a slot and the last picture share that frame's pixels rather than copy them.
//
// Threads and locks. The slots and the deposit count are under the session's slotMutex_,
// which the intake is given rather than owns: the encode thread holds it for a whole
// frame, since it also guards the tile encoder's state and the ownership ledger. Fill
// therefore takes it twice, briefly, and copies the pixels with it released.
// NextGeneration, NoteDeposit and Fill run on the capture queue under the session's
// depositMutex_, one deposit at a time; WaitForReady on the encode thread; ResizeSlots,
// ClaimNewestReady and AnyReady with slotMutex_ held by the caller, every other call with
// no capture lock but depositMutex_. The last picture is under lastFrameMutex_, a leaf
// held only inside these calls. Generation, LastDepositTime, LastFillMs and
// SkippedSamples read atomics from any thread.
class FrameIntake {
  public:
    static constexpr size_t kSlots = 4;

    // The encode thread's hold on a claimed slot. Destroyed, with slotMutex_ still held,
    // it frees the slot, or after KeepReady hands it back ready to be claimed again.
    class ClaimedSlot {
      public:
        ClaimedSlot() = default;
        ClaimedSlot(ClaimedSlot&& other) noexcept;
        ClaimedSlot& operator=(ClaimedSlot&&) = delete;
        ~ClaimedSlot();

        explicit operator bool() const { return intake_ != nullptr; }
        const FrameSlot& operator*() const { return intake_->slots_[index_]; }
        const FrameSlot* operator->() const { return &intake_->slots_[index_]; }
        // The picture is still to be encoded.
        void KeepReady() { keepReady_ = true; }

      private:
        friend class FrameIntake;
        ClaimedSlot(FrameIntake& intake, size_t index) : intake_(&intake), index_(index) {}

        FrameIntake* intake_ = nullptr;
        size_t index_ = 0;
        bool keepReady_ = false;
    };

    explicit FrameIntake(Mutex& slotMutex) : slotMutex_(slotMutex) {}
    FrameIntake(const FrameIntake&) = delete;
    FrameIntake& operator=(const FrameIntake&) = delete;

    // Sizes every slot for pictures of `width` x `height` and frees it; with slotMutex_
    // held and no deposit running.
    void ResizeSlots(uint32_t width, uint32_t height);

    // A deposit's steps, in this order. NextGeneration numbers the picture (one more than
    // the last). NoteDeposit keeps `pixelBuffer`, when there is one, as the newest
    // captured frame and stamps the deposit's time. Fill copies the picture, of
    // `width` x `height` with rows `bytesPerRow` apart, into a slot and keeps it as the
    // last picture, then wakes the encode thread; a picture that finds every slot busy is
    // dropped. `source`, when given, is the frame whose pixels these are: it is kept as
    // it is; without one the pixels are copied to be kept.
    uint64_t NextGeneration();
    void NoteDeposit(const platform::ScreenFrame* pixelBuffer);
    void Fill(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t width, uint32_t height,
              uint64_t captureTimeUs, uint64_t generation, const platform::ScreenFrame* source);

    // True once a slot is ready or `stopped` says so, false after `milliseconds` of real
    // time without either; `stopped` is asked under slotMutex_.
    bool WaitForReady(uint32_t milliseconds, const std::function<bool()>& stopped);
    // Wakes the waiters to ask `stopped` again; the caller changed its answer under
    // slotMutex_.
    void WakeWaiters();
    // Claims the newest ready slot and frees the older ready ones; an empty claim when
    // none is ready.
    ClaimedSlot ClaimNewestReady();
    bool AnyReady() const;

    // For a stop: frees every slot, forgets the last picture and the pixel buffer and
    // zeroes the deposit count. The screen goes on changing while nobody captures it, so
    // nothing from before the stop may be re-deposited after it.
    void Clear();
    void ResetDepositCount();
    // A captured sample the platform marked stale, never deposited.
    void NoteSkippedSample() { ++skippedSamples_; }

    uint64_t Generation() const { return generation_.load(); }
    // Steady ns of the last deposit; 0 = never.
    int64_t LastDepositTime() const { return lastDepositTime_.load(); }
    // Steady ms of the last deposit that reached a slot; 0 = never.
    int64_t LastFillMs() const { return lastFillMs_.load(); }
    uint64_t SkippedSamples() const { return skippedSamples_.load(); }
    // Pictures that reached a slot since the last reset; takes slotMutex_.
    uint64_t DepositCount() const;
    // The last picture and the newest captured frame, shared (no pixels when none).
    platform::ScreenFrame LastPicture() const;
    platform::ScreenFrame LatestPixelBuffer() const;

  private:
    enum class SlotState : uint8_t { kFree, kFilling, kReady, kClaimed };

    // A free slot, else the oldest ready one, now filling; kSlots when there is neither.
    size_t TakeSlotToFill() REQUIRES(slotMutex_);
    void Release(size_t index, bool keepReady);
    // Frees the slot; with slotMutex_ held, or none of its state but the filler's.
    void Free(size_t index);

    Mutex& slotMutex_;
    std::condition_variable slotReady_;
    // The slot states are under slotMutex_ too, held by this class's own calls or by the
    // caller (the analysis cannot see the caller's lock as this reference); a slot's
    // picture is its filler's or its claimer's alone while in that state.
    std::array<FrameSlot, kSlots> slots_;
    std::array<SlotState, kSlots> states_{};
    uint64_t depositCount_ GUARDED_BY(slotMutex_) = 0;

    std::atomic<uint64_t> generation_{0};
    std::atomic<int64_t> lastDepositTime_{0};
    std::atomic<int64_t> lastFillMs_{0};
    std::atomic<uint64_t> skippedSamples_{0};

    mutable Mutex lastFrameMutex_;
    platform::ScreenFrame lastPicture_ GUARDED_BY(lastFrameMutex_);
    platform::ScreenFrame latestPixelBuffer_ GUARDED_BY(lastFrameMutex_);
    // Buffers for last pictures that came without a frame; used by Fill alone.
    platform::PixelBufferPool keptCopies_;
};

}  // namespace velmor
