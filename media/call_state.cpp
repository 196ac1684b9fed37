/*
 * Keeps one call's participant list, pictures, presenter, share picture and chat log behind a
 * single mutex that every public method takes. Picture::Store copies pictures in, and they are
 * read back only through the WithFrame and WithShareFrame callbacks while the lock is held.
 * FindLocked is the shared lookup and assumes the caller already holds the mutex. AppendChat caps
 * the chat log, and readMarker_ counts the lines already read.
 */
#include "media/call_state.h"

#include <algorithm>

namespace velmor::call {

bool CallState::Picture::Store(int w, int h, const uint8_t* source, size_t length) {
    if (w <= 0 || h <= 0 || !source) {
        return false;
    }
    // The size is computed in 64 bits so width times height cannot overflow int. For example,
    // 640x480 needs 1,228,800 bytes; a longer buffer is accepted and only that prefix is copied.
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    if (length < bytes) {
        return false;
    }
    width = w;
    height = h;
    pixels.assign(source, source + bytes);
    return true;
}

void CallState::Picture::Drop() {
    width = 0;
    height = 0;
    pixels.clear();
}

CallState::Entry* CallState::FindLocked(uint16_t id) {
    const auto it = std::find_if(participants_.begin(), participants_.end(),
                                 [id](const Entry& entry) { return entry.info.id == id; });
    return it == participants_.end() ? nullptr : &*it;
}

const CallState::Entry* CallState::FindLocked(uint16_t id) const {
    return const_cast<CallState*>(this)->FindLocked(id);
}

void CallState::UpsertParticipant(uint16_t id, std::wstring name, bool isSelf) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = FindLocked(id)) {
        entry->info.name = std::move(name);
        entry->info.isSelf = isSelf;
        return;
    }
    Entry entry;
    entry.info.id = id;
    entry.info.name = std::move(name);
    entry.info.isSelf = isSelf;
    participants_.push_back(std::move(entry));
    // A stable sort by id after each insert keeps the list ordered, so Participants() returns rows
    // in ascending id order whatever order they were added in.
    std::stable_sort(participants_.begin(), participants_.end(),
                     [](const Entry& a, const Entry& b) { return a.info.id < b.info.id; });
}

void CallState::RemoveParticipant(uint16_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(participants_, [id](const Entry& entry) { return entry.info.id == id; });
}

void CallState::SetDeviceState(uint16_t id, bool mic, bool camera) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = FindLocked(id)) {
        entry->info.mic = mic;
        entry->info.camera = camera;
        // Turning the camera off leaves no stale picture, because WithFrame checks hasFrame before
        // reading.
        if (!camera) {
            entry->picture.Drop();
            entry->info.hasFrame = false;
        }
    }
}

bool CallState::SubmitFrame(uint16_t id, int width, int height, const uint8_t* pixels,
                            size_t length) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(id);
    // Store validates the size and the buffer; on failure the previous picture and hasFrame stay
    // as they were.
    if (!entry || !entry->picture.Store(width, height, pixels, length)) {
        return false;
    }
    entry->info.hasFrame = true;
    return true;
}

void CallState::ClearFrame(uint16_t id) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = FindLocked(id)) {
        entry->picture.Drop();
        entry->info.hasFrame = false;
    }
}

void CallState::AppendChat(ChatMessage message) {
    std::lock_guard lock(mutex_);
    chat_.push_back(std::move(message));
    // Example: with 500 lines and the read marker at 498, appending one line drops the oldest, the
    // marker moves to 497, and the unread count becomes 3.
    if (chat_.size() > kMaxChatMessages) {
        const size_t removed = chat_.size() - kMaxChatMessages;
        chat_.erase(chat_.begin(), chat_.begin() + static_cast<ptrdiff_t>(removed));
        // The marker is clamped at zero when every read line was dropped, so the unsigned value
        // never wraps.
        readMarker_ = readMarker_ > removed ? readMarker_ - removed : 0;
    }
}

std::vector<ChatMessage> CallState::ChatLog() const {
    std::lock_guard lock(mutex_);
    return chat_;
}

bool CallState::ConfirmChat(uint16_t senderId, uint64_t timeMs, const std::wstring& text) {
    std::lock_guard lock(mutex_);
    // Matches the first pending line with the same sender, stamp and text. Lines already confirmed
    // are skipped, so identical lines are confirmed one at a time in log order.
    const auto line = std::find_if(chat_.begin(), chat_.end(), [&](const ChatMessage& m) {
        return m.pending && m.senderId == senderId && m.timeMs == timeMs && m.text == text;
    });
    if (line == chat_.end()) {
        return false;
    }
    line->pending = false;
    return true;
}

size_t CallState::PendingChatCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(chat_.begin(), chat_.end(), [](const ChatMessage& m) { return m.pending; }));
}

size_t CallState::UnreadChatCount() const {
    std::lock_guard lock(mutex_);
    return chat_.size() > readMarker_ ? chat_.size() - readMarker_ : 0;
}

void CallState::MarkChatRead() {
    std::lock_guard lock(mutex_);
    readMarker_ = chat_.size();
}

void CallState::SetPresenter(uint16_t id) {
    std::lock_guard lock(mutex_);
    presenter_ = id;
    // Clearing the presenter also drops the share picture, but naming a new presenter keeps it,
    // which is why ApplyRoster clears the share picture itself.
    if (id == kNoParticipant) {
        share_.Drop();
    }
}

uint16_t CallState::Presenter() const {
    std::lock_guard lock(mutex_);
    return presenter_;
}

bool CallState::SubmitShareFrame(int width, int height, const uint8_t* pixels, size_t length) {
    std::lock_guard lock(mutex_);
    return share_.Store(width, height, pixels, length);
}

void CallState::ClearShareFrame() {
    std::lock_guard lock(mutex_);
    share_.Drop();
}

void CallState::WithShareFrame(const PictureReader& reader) const {
    std::lock_guard lock(mutex_);
    // Empty pixels mean there is no share picture, since Drop clears the vector and Store accepts
    // only positive sizes.
    if (reader && !share_.pixels.empty()) {
        reader(share_.width, share_.height, share_.pixels.data());
    }
}

void CallState::WithFrame(uint16_t id, const PictureReader& reader) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = FindLocked(id);
    // hasFrame, not pixel emptiness, decides whether a participant's picture is shown.
    if (reader && entry && entry->info.hasFrame) {
        reader(entry->picture.width, entry->picture.height, entry->picture.pixels.data());
    }
}

std::vector<ParticipantInfo> CallState::Participants() const {
    std::lock_guard lock(mutex_);
    std::vector<ParticipantInfo> rows;
    rows.reserve(participants_.size());
    for (const Entry& entry : participants_) {
        rows.push_back(entry.info);
    }
    return rows;
}

bool CallState::HasParticipant(uint16_t id) const {
    std::lock_guard lock(mutex_);
    return FindLocked(id) != nullptr;
}

void CallState::Clear() {
    std::lock_guard lock(mutex_);
    participants_.clear();
    chat_.clear();
    readMarker_ = 0;
    presenter_ = kNoParticipant;
    share_.Drop();
}

}  // namespace velmor::call
