#pragma once

namespace velmor::vieweraudio {

// Held by each viewer session for its life. The two players are shared by every
// session, so they stop only when the last session that used them ends; the next
// packet starts them again.
class PlayersInUse {
  public:
    PlayersInUse();
    ~PlayersInUse();
    PlayersInUse(const PlayersInUse&) = delete;
    PlayersInUse& operator=(const PlayersInUse&) = delete;
};

}  // namespace velmor::vieweraudio
