#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/call_magics.h"

namespace velmor::call {

struct ParticipantInfo {
    uint16_t id = 0;  // 0 is the host
    std::wstring name;
    bool mic = false;
    bool camera = false;
    bool isSelf = false;
    bool hasFrame = false;
};

struct ChatMessage {
    uint16_t senderId = 0;
    // The author's name when the line arrived.
    std::wstring senderName;
    std::wstring text;
    uint64_t timeMs = 0;  // since 1970, as the sender stamped it
    // A line this machine sent that its host has not confirmed yet.
    bool pending = false;
};

// One call as the interface draws it: participants with their flags and latest camera
// picture, the presenter and its share picture, the chat log. It holds no network
// state and sends nothing. Thread-safe; every operation takes the one mutex, which is
// the innermost lock of the call engine (registry, then media decoder, then this).
//
// A process keeps its calls apart: the meeting it hosts has its own (HostCall), and
// every viewer session owns a CallState of its own for the call of the host it is
// connected to, so the host's mirror and a viewer's roster never write over each other.
class CallState {
  public:
    // Pictures are B, G, R, A bytes, rows packed, top row first.
    using PictureReader = std::function<void(int width, int height, const uint8_t* pixels)>;

    static constexpr size_t kMaxChatMessages = 500;

    // Renames an existing entry and sets its self flag, keeping the rest; otherwise
    // adds an entry without flags or picture, keeping the list sorted by id.
    void UpsertParticipant(uint16_t id, std::wstring name, bool isSelf);
    void RemoveParticipant(uint16_t id);
    // Camera off also drops the picture.
    void SetDeviceState(uint16_t id, bool mic, bool camera);
    // Stores a copy of the first width x height x 4 bytes; false, storing nothing, for
    // a bad size, a short buffer or an id that is not listed.
    bool SubmitFrame(uint16_t id, int width, int height, const uint8_t* pixels, size_t length);
    void ClearFrame(uint16_t id);

    // Keeps the newest 500 lines; the read marker follows the lines dropped.
    void AppendChat(ChatMessage message);
    std::vector<ChatMessage> ChatLog() const;
    // The host sent back a line this machine sent: the pending line of `senderId` stamped
    // `timeMs` with `text` is sent; false when there is none.
    bool ConfirmChat(uint16_t senderId, uint64_t timeMs, const std::wstring& text);
    size_t PendingChatCount() const;
    size_t UnreadChatCount() const;
    void MarkChatRead();

    // kNoParticipant (nobody) also drops the share picture.
    void SetPresenter(uint16_t id);
    uint16_t Presenter() const;
    bool SubmitShareFrame(int width, int height, const uint8_t* pixels, size_t length);
    void ClearShareFrame();

    // The readers run with the mutex held, on a picture valid only during the call:
    // they copy or draw and return, and never call back into this state or take the
    // registry's or a media decoder's lock. Nothing runs when there is no picture.
    void WithShareFrame(const PictureReader& reader) const;
    void WithFrame(uint16_t id, const PictureReader& reader) const;

    std::vector<ParticipantInfo> Participants() const;
    bool HasParticipant(uint16_t id) const;
    void Clear();

  private:
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;

        bool Store(int width, int height, const uint8_t* pixels, size_t length);
        void Drop();
    };
    struct Entry {
        ParticipantInfo info;
        Picture picture;
    };

    Entry* FindLocked(uint16_t id);
    const Entry* FindLocked(uint16_t id) const;

    mutable std::mutex mutex_;
    std::vector<Entry> participants_;
    std::vector<ChatMessage> chat_;
    size_t readMarker_ = 0;
    uint16_t presenter_ = kNoParticipant;
    Picture share_;
};

}  // namespace velmor::call
