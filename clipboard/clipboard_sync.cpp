#include "clipboard/clipboard_sync.h"

#include <utility>

#include "base/logger.h"
#include "clipboard/file_list_payload.h"
#include "clipboard/image_payload.h"
#include "clipboard/receive_folder.h"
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
    return nextPeerId_.fetch_add(1);
}

std::optional<ClipboardPeer> ClipboardSync::RememberedPeer(const std::string& key) {
    std::lock_guard lock(rememberedMutex_);
    const auto found = remembered_.find(key);
    return found == remembered_.end() ? std::nullopt : std::optional(found->second);
}

void ClipboardSync::RememberPeer(const std::string& key, const ClipboardPeer& peer) {
    std::lock_guard lock(rememberedMutex_);
    remembered_[key] = peer;
}

uint32_t ClipboardSync::ChangeCount() {
    const auto clipboard = clipboard_();
    return clipboard ? clipboard->ChangeCount() : 0;
}

bool ClipboardSync::CoveredByLastApply(uint32_t count) const {
    // Unsigned distances, so a counter that wrapped still compares right.
    const uint32_t sinceStart = count - lastApply_.startCount;
    return lastApply_.payload && sinceStart != 0 &&
           sinceStart <= lastApply_.endCount - lastApply_.startCount;
}

bool ClipboardSync::Echo(const ClipboardPeer& peer, uint64_t hash) const {
    if (hash == 0) {
        return false;
    }
    const bool cameFromPeer =
        lastApply_.payload && lastApply_.peerId == peer.id && lastApply_.payload->hash == hash;
    return hash == peer.lastSentHash || cameFromPeer;
}

bool ClipboardSync::Offer(ClipboardPeer& peer, ClipboardPayload payload, bool force,
                          ClipboardPayload& out) {
    if (!force && Echo(peer, payload.hash)) {
        return false;
    }
    peer.lastSentHash = payload.hash;
    out = std::move(payload);
    return true;
}

bool ClipboardSync::ReadLocalClipboard(ClipboardPeer& peer, ClipboardPayload& out, bool force,
                                       std::optional<OversizedCopy>* oversized) {
    std::lock_guard lock(mutex_);
    const auto clipboard = clipboard_();
    if (!clipboard) {
        return false;
    }
    if (!force && CoveredByLastApply(clipboard->ChangeCount())) {
        // The clipboard holds what a peer sent: never back to that peer, and to the
        // others exactly as it came.
        if (lastApply_.peerId == peer.id) {
            peer.lastSentHash = lastApply_.payload->hash;
            return false;
        }
        return Offer(peer, *lastApply_.payload, false, out);
    }
    std::optional<OversizedCopy> tooLarge;
    const bool read = ReadClipboard(*clipboard, peer, force, out, tooLarge);
    if (oversized != nullptr) {
        *oversized = tooLarge;
    }
    return read;
}

bool ClipboardSync::ReadClipboard(platform::Clipboard& clipboard, ClipboardPeer& peer, bool force,
                                  ClipboardPayload& out, std::optional<OversizedCopy>& oversized) {
    platform::ClipboardContent content = clipboard.Read(kMaxSentDibPixelBytes);
    if (content.localOnly) {
        return false;
    }
    if (!content.filePaths.empty()) {
        std::optional<ClipboardPayload> files = PackCopiedFiles(content.filePaths, &oversized);
        return files && Offer(peer, std::move(*files), force, out);
    }
    if (content.oversizedWidth != 0) {
        Log()->warn("[CLIPBOARD] Copied image is {}x{} -- over the {} MB DIB limit, not sending.",
                    content.oversizedWidth, content.oversizedHeight, kMaxDibBytes >> 20);
        oversized = OversizedCopy{static_cast<uint8_t>(ClipboardPayloadType::kImage),
                                  uint64_t{content.oversizedWidth} * 4 * content.oversizedHeight};
    }
    if (content.image) {
        if (auto body = EncodeImagePayload(*content.image)) {
            ClipboardPayload image;
            image.type = static_cast<uint8_t>(ClipboardPayloadType::kImage);
            image.hash = Fnv1a64(*body);
            image.bytes = std::move(*body);
            if (!Offer(peer, std::move(image), force, out)) {
                return false;
            }
            Log()->info(
                "[CLIPBOARD] Read local image ({} bytes DIB -> {} bytes LZ4, hash 0x{:016X}).",
                LoadU32(out.bytes, 0), out.bytes.size() - 4, out.hash);
            return true;
        }
    }
    if (!content.text || content.text->empty()) {
        return false;
    }
    if (content.text->size() > kMaxClipboardPayloadBytes) {
        Log()->warn("[CLIPBOARD] Copied text is {} bytes -- over the {} MB limit, not sending.",
                    content.text->size(), kMaxClipboardPayloadBytes >> 20);
        oversized =
            OversizedCopy{static_cast<uint8_t>(ClipboardPayloadType::kText), content.text->size()};
        return false;
    }
    ClipboardPayload text;
    text.hash = ClipboardTextHash(*content.text);
    text.bytes.assign(content.text->begin(), content.text->end());
    if (!Offer(peer, std::move(text), force, out)) {
        return false;
    }
    Log()->info("[CLIPBOARD] Read local text ({} bytes UTF-8, hash 0x{:016X}).", out.bytes.size(),
                out.hash);
    return true;
}

bool ClipboardSync::ReadLocalText(ClipboardPeer& peer, std::string& utf8, uint64_t& hash,
                                  bool force) {
    ClipboardPayload payload;
    if (!ReadLocalClipboard(peer, payload, force) ||
        payload.type != static_cast<uint8_t>(ClipboardPayloadType::kText)) {
        return false;
    }
    utf8.assign(payload.bytes.begin(), payload.bytes.end());
    hash = payload.hash;
    return true;
}

ApplyOutcome ClipboardSync::ApplyRemoteClipboard(uint64_t peerId, uint8_t type,
                                                 std::vector<uint8_t> bytes, uint64_t hash) {
    ApplyOutcome outcome;
    if (bytes.empty()) {
        return outcome;
    }
    std::lock_guard lock(mutex_);
    const auto clipboard = clipboard_();
    if (!clipboard) {
        return outcome;
    }
    const uint32_t startCount = clipboard->ChangeCount();
    const std::optional<uint32_t> endCount =
        type == static_cast<uint8_t>(ClipboardPayloadType::kFiles)
            ? WriteFiles(*clipboard, peerId, bytes, outcome.refusal)
            : Write(*clipboard, type, bytes);
    if (!endCount) {
        return outcome;
    }
    auto applied = std::make_shared<ClipboardPayload>();
    applied->type = type;
    applied->hash = type == static_cast<uint8_t>(ClipboardPayloadType::kText)
                        ? ClipboardTextHash(std::string_view(
                              reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                        : hash;
    applied->fileCount =
        type == static_cast<uint8_t>(ClipboardPayloadType::kFiles) ? LoadU32(bytes, 0) : 0;
    applied->bytes = std::move(bytes);
    // The bracket ends at the write's own count: a copy made right after it is the
    // user's, not part of the apply.
    lastApply_ = {peerId, startCount, *endCount, std::move(applied)};
    outcome.applied = true;
    return outcome;
}

std::optional<uint32_t> ClipboardSync::Write(platform::Clipboard& clipboard, uint8_t type,
                                             std::span<const uint8_t> bytes) {
    switch (static_cast<ClipboardPayloadType>(type)) {
        case ClipboardPayloadType::kText: {
            const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
        default:
            Log()->warn(
                "[CLIPBOARD] Remote sent clipboard type {} which this build does not handle.",
                type);
            return std::nullopt;
    }
}

std::optional<uint32_t> ClipboardSync::WriteFiles(platform::Clipboard& clipboard, uint64_t peerId,
                                                  std::span<const uint8_t> bytes,
                                                  std::optional<FilesRefusal>& refusal) {
    const std::filesystem::path folder = receiveFolder_();
    if (folder.empty()) {
        Log()->warn("[CLIPBOARD] No folder to receive files in - dropped them.");
        return std::nullopt;
    }
    ReceivedFilesOutcome received = ReceiveFiles(bytes, folder, filesGate_, peerId);
    if (received.refusal) {
        Log()->warn("[CLIPBOARD] Refused {} received file(s), {} bytes: {}.",
                    received.refusal->files, received.refusal->bytes, received.refusal->why);
        refusal = std::move(received.refusal);
        return std::nullopt;
    }
    const std::vector<std::string>& paths = received.placed;
    const auto written = paths.empty() ? std::nullopt : clipboard.WriteFiles(paths);
    if (written) {
        Log()->info("[CLIPBOARD] Received {} file(s) into '{}' and put them on the pasteboard.",
                    paths.size(), folder.string());
    }
    return written;
}

}  // namespace velmor
