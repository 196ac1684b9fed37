#pragma once

#include "base/thread_annotations.h"
#include "media/audio/audio_player.h"

namespace velmor::vieweraudio {

// The two players of the application: what hosts send of their screen's audio, and the
// call voices (also those the host's own call members send). Every viewer session
// shares them and holds them in use (PlayersInUse) for its life.
class Players {
  public:
    // Both play to `loudspeaker`, which outlives them.
    explicit Players(audio::Loudspeaker& loudspeaker)
        : screen("system", loudspeaker), voices("mic", loudspeaker) {}

    Player screen;
    Player voices;

  private:
    friend class PlayersInUse;
    Mutex usersMutex_;
    int users_ GUARDED_BY(usersMutex_) = 0;
};

// Held by each viewer session for its life. The players stop only when the last
// session that used them ends; the next packet starts them again.
class PlayersInUse {
  public:
    explicit PlayersInUse(Players& players);
    ~PlayersInUse();
    PlayersInUse(const PlayersInUse&) = delete;
    PlayersInUse& operator=(const PlayersInUse&) = delete;

  private:
    Players& players_;
};

}  // namespace velmor::vieweraudio
