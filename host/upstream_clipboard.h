#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/chunk_reassembly.h"
#include "clipboard/clip_transfer_manifest.h"
#include "foundation/activity_journal.h"
#include "protocol/input_packet.h"

namespace velmor {

// The clipboard half of a host connection's upstream reader: reassembles what the
// viewer sends in "CLIP" messages and in input packets with code 1229, and hands each
// finished payload on.
class UpstreamClipboard {
  public:
    struct Sinks {
        // A payload finished, other than a file manifest sent as input: for the
        // clipboard. It waits there apart from the viewer's input, which never waits for
        // the clipboard.
        std::function<void(ClipboardPayload)> apply;
        // A transfer of this payload type passed the bound and was dropped: the viewer
        // and the person here are told.
        std::function<void(uint8_t)> refused;
    };

    // A file announcement is told to the user through `activity`, which outlives this.
    UpstreamClipboard(const std::string& tag, int socket, ActivityJournal& activity, Sinks sinks);

    // One "CLIP" chunk. A transfer over the bound is dropped and refused; the session
    // goes on.
    void OnChunk(const ClipboardChunkHeader& header, std::span<const uint8_t> chunk);
    // One chunk carried by code 1229, already read whole.
    void OnInputChunk(const InputPacket& packet, std::span<const uint8_t> chunk);
    // A chunk that was thrown away: the transfer under way is dropped with it.
    void Abandon() { chunks_.Reset(); }
    // The viewer's latest file announcement, each replacing the one before. Nothing in
    // this system fetches the announced files; the record stays for inspection.
    const std::optional<cliptransfer::PendingManifest>& AnnouncedFiles() const {
        return pendingManifest_;
    }

  private:
    void Refuse();
    void FinishInputTransfer(ClipboardPayload payload);

    const std::string& tag_;
    int socket_;
    ActivityJournal& activity_;
    Sinks sinks_;
    ClipboardChunkReassembly chunks_;
    std::optional<cliptransfer::PendingManifest> pendingManifest_;
};

}  // namespace velmor
