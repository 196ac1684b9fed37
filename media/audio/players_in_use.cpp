#include "media/audio/players_in_use.h"

#include <mutex>

#include "media/audio/audio_player.h"

namespace velmor::vieweraudio {
namespace {

// The sessions playing through this process's one pair of players: process-wide because
// the loudspeaker (and so the players) is.
std::mutex g_usersMutex;
int g_users = 0;

}  // namespace

PlayersInUse::PlayersInUse() {
    std::lock_guard lock(g_usersMutex);
    ++g_users;
}

PlayersInUse::~PlayersInUse() {
    // Held while stopping, so a session starting meanwhile never sees stopped players
    // counted as its own.
    std::lock_guard lock(g_usersMutex);
    if (--g_users > 0)
        return;
    Player::Instance().Stop();
    Player::MicInstance().Stop();
}

}  // namespace velmor::vieweraudio
