/*
 * Bridges the platform clipboard and peer sessions. A read turns the clipboard into a payload:
 * received files reused, other files packed, an image encoded, or text under the size limit. It
 * also records the change count and hash it saw. Applying a peer's payload writes it, then records
 * the change-count span the write covered along with the payload. A later read inside that span
 * hands the same payload to other peers and nothing back to its sender. Past sessions' memories
 * are kept per key, trimmed to the most recently stored, under their own mutex apart from the
 * clipboard one.
 */
#include "clipboard/clipboard_sync.h"

#include <algorithm>
#include <utility>

#include "base/logger.h"
#include "clipboard/file_list_payload.h"
#include "clipboard/image_payload.h"
#include "clipboard/receive_folder.h"
#include "clipboard/received_files_unchanged.h"
#include "foundation/utf8_text.h"
#include "foundation/wire_bytes.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

}  // namespace

ClipboardSync::ClipboardSync(std::shared_ptr<platform::Clipboard> clipboard)
    : ClipboardSync([clipboard = std::move(clipboard)] { return clipboard; }, ReceiveFolder) {}

ClipboardSync::ClipboardSync(ClipboardSource clipboard, FolderSource receiveFolder,
                             ReceivedFilesGate filesGate)
    : clipboard_(std::move(clipboard)),
      receiveFolder_(std::move(receiveFolder)),
      filesGate_(std::move(filesGate)) {}

uint64_t ClipboardSync::NewPeerId() {
    // fetch_add hands each caller a distinct value, even when sessions on different threads ask at
    // once.
    return nextPeerId_.fetch_add(1);
}

std::optional<ClipboardPeerMemory> ClipboardSync::Recall(const std::string& key) {
    std::lock_guard lock(rememberedMutex_);
    const auto found = remembered_.find(key);
    // Returns a copy, so a later Remember under the same key does not change what the caller
    // holds.
    return found == remembered_.end() ? std::nullopt : std::optional(found->second.memory);
}

void ClipboardSync::Remember(const std::string& key, const ClipboardPeerMemory& memory) {
    std::lock_guard lock(rememberedMutex_);
    // Each store gets a rising stamp. Past kRememberedPeers entries, the one with the smallest
    // stamp, stored longest ago, is erased, so the key just stored is never the one dropped.
    remembered_[key] = {memory, ++rememberedStamp_};
    if (remembered_.size() > kRememberedPeers) {
        remembered_.erase(std::min_element(
            remembered_.begin(), remembered_.end(),
            [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; }));
    }
}

uint32_t ClipboardSync::ChangeCount() {
    const auto clipboard = clipboard_();
    // No clipboard reads as count 0 on every call, so a poller sees no change.
    return clipboard ? clipboard->ChangeCount() : 0;
}

bool ClipboardSync::CoveredByLastApply(uint32_t count) const {
    // Unsigned distances, so a counter that wrapped still compares right.
    const uint32_t sinceStart = count - lastApply_.startCount;
    return lastApply_.payload && sinceStart != 0 &&
           sinceStart <= lastApply_.endCount - lastApply_.startCount;
}

bool ClipboardSync::AlreadyHolds(platform::Clipboard& clipboard, uint32_t count, uint64_t hash) {
    // When the last read was at another count, the clipboard is read now to refresh `known_`. A
    // read that yields nothing leaves it stale, and the count check below then fails.
    if (!known_ || known_->count != count) {
        std::optional<OversizedCopy> ignored;
        ReadPayload(clipboard, count, ignored);
    }
    if (!known_ || known_->count != count || known_->hash != hash) {
        return false;
    }
    // Received files the person may have changed or removed since are written again.
    const bool received = lastApply_.payload && lastApply_.payload->hash == hash;
    // Files are checked only when the clipboard holds the payload this end last applied. Any other
    // content with a matching hash counts as held.
    return !received || lastApply_.placed.empty() ||
           ReceivedFilesUnchanged(lastApply_.placed, lastApply_.payload->bytes);
}

bool ClipboardSync::ReadLocalClipboard(const ClipboardPeer& peer, ClipboardPayload& out, bool force,
                                       std::optional<OversizedCopy>* oversized) {
    std::lock_guard lock(mutex_);
    const auto clipboard = clipboard_();
    if (!clipboard) {
        return false;
    }
    const uint32_t count = clipboard->ChangeCount();
    // `force` reads the clipboard itself even when it still holds an applied copy.
    if (!force && CoveredByLastApply(count)) {
        // The clipboard holds what a peer sent, as it came: it never goes back to that
        // peer, and the others get it exactly as it came.
        if (lastApply_.peerId == peer.id) {
            return false;
        }
        // The stored payload is copied out with the hash computed when it was applied.
        out = *lastApply_.payload;
        return true;
    }
    std::optional<OversizedCopy> tooLarge;
    std::optional<ClipboardPayload> payload = ReadPayload(*clipboard, count, tooLarge);
    // The size report is written even when a payload is returned. An over-large image beside text
    // comes back as the text plus the image's report.
    if (oversized != nullptr) {
        *oversized = tooLarge;
    }
    if (!payload) {
        return false;
    }
    out = std::move(*payload);
    if (out.type == static_cast<uint8_t>(ClipboardPayloadType::kImage)) {
        // The first four bytes of an image body are logged as its DIB size, and the rest as its
        // compressed length.
        Log()->info("[CLIPBOARD] Read local image ({} bytes DIB -> {} bytes LZ4, hash 0x{:016X}).",
                    LoadU32(out.bytes, 0), out.bytes.size() - 4, out.hash);
    } else if (out.type == static_cast<uint8_t>(ClipboardPayloadType::kText)) {
        Log()->info("[CLIPBOARD] Read local text ({} bytes UTF-8, hash 0x{:016X}).",
                    out.bytes.size(), out.hash);
    }
    return true;
}

std::optional<ClipboardPayload> ClipboardSync::ReadPayload(
    platform::Clipboard& clipboard, uint32_t count, std::optional<OversizedCopy>& oversized) {
    std::optional<ClipboardPayload> payload = ReadContent(clipboard, oversized);
    if (payload) {
        // Only a read that gives a payload updates `known_`. An empty or local-only clipboard
        // keeps the previous count and hash.
        known_ = Known{count, payload->hash};
    }
    return payload;
}

std::optional<ClipboardPayload> ClipboardSync::ReadContent(
    platform::Clipboard& clipboard, std::optional<OversizedCopy>& oversized) {
    platform::ClipboardContent content = clipboard.Read(kMaxSentDibPixelBytes);
    // Content marked local-only is never offered and leaves `known_` untouched.
    if (content.localOnly) {
        return std::nullopt;
    }
    // Files take precedence: when paths are present, neither image nor text is looked at.
    if (!content.filePaths.empty()) {
        // Received files copied anew, unchanged: packed again, a folder's files would go
        // by their own names, as new files, even to the peer they came from.
        if (lastApply_.payload && content.filePaths == lastApply_.placed &&
            ReceivedFilesUnchanged(lastApply_.placed, lastApply_.payload->bytes)) {
            return *lastApply_.payload;
        }
        return PackCopiedFiles(content.filePaths, &oversized);
    }
    if (content.oversizedWidth != 0) {
        Log()->warn("[CLIPBOARD] Copied image is {}x{} -- over the {} MB DIB limit, not sending.",
                    content.oversizedWidth, content.oversizedHeight, kMaxDibBytes >> 20);
        oversized = OversizedCopy{static_cast<uint8_t>(ClipboardPayloadType::kImage),
                                  uint64_t{content.oversizedWidth} * 4 * content.oversizedHeight};
    }
    if (content.image) {
        // An image that fails to encode falls through to the text check.
        if (auto body = EncodeImagePayload(*content.image)) {
            ClipboardPayload image;
            image.type = static_cast<uint8_t>(ClipboardPayloadType::kImage);
            image.hash = Fnv1a64(*body);
            image.bytes = std::move(*body);
            return image;
        }
    }
    if (!content.text || content.text->empty()) {
        return std::nullopt;
    }
    // The limit is measured in UTF-8 bytes.
    if (content.text->size() > kMaxClipboardPayloadBytes) {
        Log()->warn("[CLIPBOARD] Copied text is {} bytes -- over the {} MB limit, not sending.",
                    content.text->size(), kMaxClipboardPayloadBytes >> 20);
        oversized =
            OversizedCopy{static_cast<uint8_t>(ClipboardPayloadType::kText), content.text->size()};
        return std::nullopt;
    }
    ClipboardPayload text;
    // ClipboardTextHash gives 0 for invalid UTF-8, the value that stands for no hash.
    text.hash = ClipboardTextHash(*content.text);
    text.bytes.assign(content.text->begin(), content.text->end());
    return text;
}

bool ClipboardSync::ReadLocalText(const ClipboardPeer& peer, std::string& utf8, uint64_t& hash,
                                  bool force) {
    ClipboardPayload payload;
    // Any payload other than text, files or an image included, makes this return false; no size
    // report is asked for.
    if (!ReadLocalClipboard(peer, payload, force) ||
        payload.type != static_cast<uint8_t>(ClipboardPayloadType::kText)) {
        return false;
    }
    utf8.assign(payload.bytes.begin(), payload.bytes.end());
    hash = payload.hash;
    return true;
}

ApplyOutcome ClipboardSync::ApplyRemoteClipboard(uint64_t peerId, uint8_t type,
                                                 std::vector<uint8_t> bytes, uint64_t hash,
                                                 std::optional<uint32_t> onlyAtCount) {
    ApplyOutcome outcome;
    // An empty payload returns before the lock is taken, with nothing applied.
    if (bytes.empty()) {
        return outcome;
    }
    std::lock_guard lock(mutex_);
    const auto clipboard = clipboard_();
    if (!clipboard) {
        return outcome;
    }
    const uint32_t startCount = clipboard->ChangeCount();
    // The exchange passes a count only for a copy owed from a cut session. If the clipboard
    // changed since that count, the copy is older than what it holds and is dropped.
    if (onlyAtCount && startCount != *onlyAtCount) {
        Log()->info(
            "[CLIPBOARD] Kept the clipboard as copied here: a copy made on the other end while "
            "the session was cut (type {}, {} bytes) is older.",
            type, bytes.size());
        return outcome;
    }
    const bool text = type == static_cast<uint8_t>(ClipboardPayloadType::kText);
    // Text is hashed again from its bytes with the same function ReadContent uses. Other types
    // keep the sender's hash.
    const uint64_t appliedHash =
        text ? ClipboardTextHash(
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
             : hash;
    // When the content is already there, nothing is written and `lastApply_` keeps its old span.
    // `applied` stays false.
    if (AlreadyHolds(*clipboard, startCount, appliedHash)) {
        Log()->info("[CLIPBOARD] The clipboard already holds what came (type {}, {} bytes).", type,
                    bytes.size());
        return outcome;
    }
    std::vector<std::string> placed;
    const std::optional<uint32_t> endCount =
        type == static_cast<uint8_t>(ClipboardPayloadType::kFiles)
            ? WriteFiles(*clipboard, peerId, bytes, outcome.refusal, placed)
            : Write(*clipboard, type, bytes);
    // A failed or refused write leaves `lastApply_` and `known_` as they were.
    if (!endCount) {
        return outcome;
    }
    auto applied = std::make_shared<ClipboardPayload>();
    applied->type = type;
    applied->hash = appliedHash;
    applied->fileCount =
        type == static_cast<uint8_t>(ClipboardPayloadType::kFiles) ? LoadU32(bytes, 0) : 0;
    applied->bytes = std::move(bytes);
    // The bracket ends at the write's own count: a copy made right after it is the
    // user's, not part of the apply.
    lastApply_ = {peerId, startCount, *endCount, std::move(applied), std::move(placed)};
    // Recording the write's end count lets AlreadyHolds recognise this content without reading the
    // clipboard again.
    known_ = Known{*endCount, appliedHash};
    outcome.applied = true;
    outcome.writtenAtCount = *endCount;
    return outcome;
}

std::optional<uint32_t> ClipboardSync::Write(platform::Clipboard& clipboard, uint8_t type,
                                             std::span<const uint8_t> bytes) {
    switch (static_cast<ClipboardPayloadType>(type)) {
        case ClipboardPayloadType::kText: {
            const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Text that is not valid UTF-8 is not written, and the apply fails.
            const auto written = IsValidUtf8(text) ? clipboard.WriteText(text) : std::nullopt;
            if (written) {
                Log()->info("[CLIPBOARD] Applied remote text ({} bytes) to the pasteboard.",
                            bytes.size());
            }
            return written;
        }
        case ClipboardPayloadType::kImage: {
            const auto image = DecodeImagePayload(bytes);
            const auto written = image ? clipboard.WriteImage(*image) : std::nullopt;
            if (written) {
                Log()->info("[CLIPBOARD] Applied remote image ({} KB) to the pasteboard.",
                            LoadU32(bytes, 0) / 1024);
            }
            return written;
        }
        // Manifests and unknown types are not written, so the caller records nothing.
        default:
            Log()->warn(
                "[CLIPBOARD] Remote sent clipboard type {} which this build does not handle.",
                type);
            return std::nullopt;
    }
}

std::optional<uint32_t> ClipboardSync::WriteFiles(platform::Clipboard& clipboard, uint64_t peerId,
                                                  std::span<const uint8_t> bytes,
                                                  std::optional<FilesRefusal>& refusal,
                                                  std::vector<std::string>& placed) {
    const std::filesystem::path folder = receiveFolder_();
    // An empty path means there is nowhere to write, and the files are dropped.
    if (folder.empty()) {
        Log()->warn("[CLIPBOARD] No folder to receive files in - dropped them.");
        return std::nullopt;
    }
    ReceivedFilesOutcome received = ReceiveFiles(bytes, folder, filesGate_, peerId);
    if (received.refusal) {
        Log()->warn("[CLIPBOARD] Refused {} received file(s), {} bytes: {}.",
                    received.refusal->files, received.refusal->bytes, received.refusal->why);
        refusal = std::move(received.refusal);
        // The refusal travels back in the outcome; the apply worker passes it to its RefusalSink.
        return std::nullopt;
    }
    placed = std::move(received.placed);
    // If no file was placed, the clipboard is left alone and the apply counts as not written.
    const auto written = placed.empty() ? std::nullopt : clipboard.WriteFiles(placed);
    if (written) {
        Log()->info("[CLIPBOARD] Received {} file(s) into '{}' and put them on the pasteboard.",
                    placed.size(), folder.string());
    }
    return written;
}

}  // namespace velmor
