#include "host/remote_interaction_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/logger.h"
#include "host/received_key_place.h"

namespace velmor {
namespace {

bool IsInput(const RemoteCommand& command, InputMessage message) {
    return command.kind == RemoteCommandKind::kRemoteInput &&
           command.packet.msg == static_cast<uint32_t>(message);
}

bool IsPointerMove(const RemoteCommand& command) {
    return IsInput(command, InputMessage::MouseMove);
}

bool IsRelease(const RemoteCommand& command) {
    return IsInput(command, InputMessage::KeyUp) || IsInput(command, InputMessage::SysKeyUp) ||
           IsInput(command, InputMessage::LeftUp) || IsInput(command, InputMessage::RightUp) ||
           IsInput(command, InputMessage::MiddleUp);
}

bool IsLockNotice(const RemoteCommand& command) {
    return command.kind == RemoteCommandKind::kRemoteInput &&
           command.packet.Is(InputControlCode::KeyboardLocks);
}

// Presses, typed characters, wheels and actions: what a viewer over its bound may lose
// after its pointer moves. Releases, lock notices and the release of a departed viewer's
// input are kept.
bool IsPress(const RemoteCommand& command) {
    if (command.kind == RemoteCommandKind::kActionCommand) {
        return true;
    }
    return command.kind == RemoteCommandKind::kRemoteInput && !IsRelease(command) &&
           !IsLockNotice(command);
}

// What a release lets go of (a key's place, whatever code names it, or a button), or
// "locks" for a lock notice, of which a newer one replaces an older; empty for a release
// of a code no key has, which lets go of nothing. Nothing for other commands.
std::optional<std::string_view> LetGoOf(const RemoteCommand& command) {
    if (IsLockNotice(command)) {
        return "locks";
    }
    if (!IsRelease(command)) {
        return std::nullopt;
    }
    if (IsInput(command, InputMessage::KeyUp) || IsInput(command, InputMessage::SysKeyUp)) {
        return ReceivedKeyPlace(static_cast<uint16_t>(command.packet.value & 0xFFFF))
            .value_or(std::string_view());
    }
    return IsInput(command, InputMessage::LeftUp)    ? "left button"
           : IsInput(command, InputMessage::RightUp) ? "right button"
                                                     : "middle button";
}

// With no press left among them, the oldest release or lock notice the desktop does
// without: one that lets go of nothing, or one a later one repeats.
std::deque<RemoteCommand>::iterator OldestNeedless(std::deque<RemoteCommand>& commands) {
    auto oldest = commands.end();
    std::set<std::string_view> later;
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
        const std::optional<std::string_view> what = LetGoOf(*it);
        if (what && (what->empty() || !later.insert(*what).second)) {
            oldest = std::prev(it.base());
        }
    }
    return oldest;
}

bool IsDepartedRelease(const RemoteCommand& command) {
    return command.kind == RemoteCommandKind::kReleaseHeldInput;
}

}  // namespace

void RemoteInteractionQueue::MakeRoom(Lane& lane) {
    auto& commands = lane.commands;
    auto victim = std::find_if(commands.begin(), commands.end(), IsPointerMove);
    if (victim == commands.end()) {
        victim = std::find_if(commands.begin(), commands.end(), IsPress);
    }
    if (victim == commands.end()) {
        victim = OldestNeedless(commands);
    }
    // A lane holds more commands than a keyboard has keys and buttons, so some release in
    // it is needless; failing that, the oldest goes, never a departed viewer's release.
    if (victim == commands.end()) {
        victim = std::find_if_not(commands.begin(), commands.end(), IsDepartedRelease);
    }
    if (lane.dropped++ == 0) {
        common::Logger::GetCoreLogger()->warn(
            "[INPUT] Viewer {} sends input faster than this desktop takes it - its oldest "
            "pointer moves and presses are dropped.",
            victim->viewer);
    }
    commands.erase(victim);
}

void RemoteInteractionQueue::Push(RemoteCommand command) {
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[command.viewer];
        auto& commands = lane.commands;
        // Only the newest queued command is compared: moves with anything between them
        // stay apart, so no click lands at a position it was not made at.
        if (IsPointerMove(command) && !commands.empty() && IsPointerMove(commands.back()) &&
            commands.back().packet.value == command.packet.value) {
            commands.back().packet.pointerOrValue = command.packet.pointerOrValue;
            return;
        }
        if (commands.size() >= kViewerBound) {
            MakeRoom(lane);
        }
        commands.push_back(std::move(command));
    }
    cv_.notify_one();
}

bool RemoteInteractionQueue::Pop(RemoteCommand& out, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!cv_.wait_until(lock, deadline, [this] { return !lanes_.empty() || stopped_; })) {
        return false;
    }
    if (lanes_.empty()) {
        return false;
    }
    // Lanes are never kept empty, so the next lane in turn has a command.
    auto next = lanes_.upper_bound(lastServed_);
    if (next == lanes_.end()) {
        next = lanes_.begin();
    }
    out = std::move(next->second.commands.front());
    next->second.commands.pop_front();
    lastServed_ = next->first;
    if (next->second.commands.empty()) {
        lanes_.erase(next);
    }
    return true;
}

void RemoteInteractionQueue::Leave(uint64_t viewer) {
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[viewer];
        if (lane.dropped > 0) {
            common::Logger::GetCoreLogger()->warn(
                "[INPUT] Viewer {} left; {} of its commands were dropped over its bound.", viewer,
                lane.dropped);
        }
        lane.commands.clear();
        RemoteCommand release;
        release.kind = RemoteCommandKind::kReleaseHeldInput;
        release.viewer = viewer;
        lane.commands.push_back(std::move(release));
        lane.left = true;
    }
    cv_.notify_one();
}

void RemoteInteractionQueue::Stop() {
    {
        // Set under the lock so a consumer about to wait cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        std::erase_if(lanes_, [](const auto& entry) { return entry.second.left; });
    }
    cv_.notify_all();
}

void RemoteInteractionQueue::Resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

size_t RemoteInteractionQueue::Size(uint64_t viewer) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(viewer);
    return lane == lanes_.end() ? 0 : lane->second.commands.size();
}

size_t RemoteInteractionQueue::Size() const {
    std::lock_guard lock(mutex_);
    size_t size = 0;
    for (const auto& [viewer, lane] : lanes_) {
        size += lane.commands.size();
    }
    return size;
}

}  // namespace velmor
