#pragma once

namespace velmor {

// Sends libavcodec's and its encoders' own messages (libx264's statistics among them)
// to the core logger at debug level, so the application's stderr stays quiet. Safe to
// call from any thread, any number of times; the first call installs the route.
void RouteLibavLogToLogger();

}  // namespace velmor
