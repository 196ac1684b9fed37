#pragma once

namespace velmor::test {

// True while nothing more can leave `socket` until its peer reads: the kernel holds as
// much as the socket may send and, over TCP, the peer's receive window is shut with
// everything sent taken. A writer on it sits in its send (or will at its next one), on
// a fast machine or a loaded one alike; a peer that is merely slow never brings this
// about while it reads. False when the socket cannot be asked.
bool SendBlockedOnPeer(int socket);

}  // namespace velmor::test
