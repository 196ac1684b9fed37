/*
 * Feeds a connection's clipboard chunks into one ClipboardChunkReassembly and acts on the verdict
 * for each chunk. A finished payload goes to the apply sink, and a transfer over the bound goes to
 * the refused sink along with its payload type. Both entry points share the reassembly state.
 * OnInputChunk differs in two ways: it logs out-of-order chunks, and it keeps file manifests out
 * of the clipboard by parsing them, storing the latest one with this connection's socket, and
 * telling the user through the activity journal.
 */
#include "host/upstream_clipboard.h"

#include <utility>

#include "base/logger.h"
#include "clipboard/clip_transfer_manifest.h"
#include "clipboard/oversized_copy.h"

namespace velmor {
namespace {

using Step = ClipboardChunkReassembly::Step;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

}  // namespace

UpstreamClipboard::UpstreamClipboard(const std::string& tag, int socket, ActivityJournal& activity,
                                     Sinks sinks)
    : tag_(tag), socket_(socket), activity_(activity), sinks_(std::move(sinks)) {}

void UpstreamClipboard::Refuse() {
    // Without a refused sink the refusal is only logged; with one, the sink gets the payload type
    // the reassembly reports.
    if (sinks_.refused) {
        sinks_.refused(chunks_.Type());
    }
}

void UpstreamClipboard::OnChunk(const ClipboardChunkHeader& header,
                                std::span<const uint8_t> chunk) {
    // On this path out-of-order and waiting chunks are both dropped without a log line.
    switch (chunks_.Accept(header, chunk)) {
        case Step::kOverLimit:
            Log()->error("[CLIPBOARD] {} sent a transfer over the {} a copy may hold - refused.",
                         tag_, CopyBoundText(chunks_.Type()));
            Refuse();
            return;
        case Step::kCompleted: {
            ClipboardPayload payload = chunks_.TakeCompleted();
            Log()->info(
                "[CLIPBOARD] Received clipboard from {} (type={}, {} bytes, hash 0x{:016X}) "
                "- applying.",
                tag_, payload.type, payload.bytes.size(), payload.hash);
            if (sinks_.apply) {
                sinks_.apply(std::move(payload));
            }
            return;
        }
        case Step::kWaiting:
        case Step::kOutOfOrder:
            return;
    }
}

void UpstreamClipboard::OnInputChunk(const InputPacket& packet, std::span<const uint8_t> chunk) {
    // The header is rebuilt from the packet each time it is needed, here and again for the
    // out-of-order warning.
    switch (chunks_.Accept(ClipboardChunkFromInput(packet), chunk)) {
        case Step::kOutOfOrder:
            Log()->warn("[CLIPBOARD] Dropped out-of-order chunk {} from {}.",
                        ClipboardChunkFromInput(packet).EffectiveIndex(), tag_);
            return;
        case Step::kOverLimit:
            Log()->warn("[CLIPBOARD] Transfer from {} exceeded the {} a copy may hold - discarded.",
                        tag_, CopyBoundText(chunks_.Type()));
            Refuse();
            return;
        case Step::kCompleted: {
            // The chunk count is read before TakeCompleted hands over the payload, so it can be
            // logged with it.
            const uint32_t chunks = chunks_.Chunks();
            ClipboardPayload payload = chunks_.TakeCompleted();
            Log()->info(
                "[CLIPBOARD] Received clipboard from {} (type={}, {} bytes in {} chunk(s), hash: "
                "0x{:016X}).",
                tag_, payload.type, payload.bytes.size(), chunks, payload.hash);
            FinishInputTransfer(std::move(payload));
            return;
        }
        case Step::kWaiting:
            return;
    }
}

void UpstreamClipboard::FinishInputTransfer(ClipboardPayload payload) {
    // Every payload type except a file manifest goes to the clipboard, the same as on the CLIP
    // path.
    if (payload.type != static_cast<uint8_t>(ClipboardPayloadType::kFileManifest)) {
        if (sinks_.apply) {
            sinks_.apply(std::move(payload));
        }
        return;
    }
    cliptransfer::PendingManifest manifest;
    // A manifest that does not parse is dropped, and any earlier announcement stays as it was.
    if (!cliptransfer::ParseManifest(payload.bytes.data(), payload.bytes.size(), manifest)) {
        Log()->warn("[CLIP-TRANSFER] Malformed file manifest from {} - ignored.", tag_);
        return;
    }
    // The manifest is tagged with the payload's hash and this connection's socket, then it
    // replaces any earlier announcement.
    manifest.hash = payload.hash;
    manifest.connection = socket_;
    pendingManifest_ = manifest;
    Log()->info(
        "[CLIP-TRANSFER] {} announced {} file(s), {} bytes (hash 0x{:016X}). Waiting for a "
        "paste.",
        tag_, manifest.count, manifest.totalBytes, manifest.hash);
    activity_.Append("[*] Remote copied " + std::to_string(manifest.count) +
                     " file(s) - paste here to transfer them.");
}

}  // namespace velmor
