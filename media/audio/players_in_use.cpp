#include "media/audio/players_in_use.h"

namespace velmor::vieweraudio {

PlayersInUse::PlayersInUse(Players& players) : players_(players) {
    MutexLock lock(players_.usersMutex_);
    ++players_.users_;
}

PlayersInUse::~PlayersInUse() {
    // Held while stopping, so a session starting meanwhile never sees stopped players
    // counted as its own.
    MutexLock lock(players_.usersMutex_);
    if (--players_.users_ > 0)
        return;
    players_.screen.Stop();
    players_.voices.Stop();
}

}  // namespace velmor::vieweraudio
