#pragma once

namespace velmor::prompts {

// Where on the screen (root-window pixels) a question to the person at this computer is
// showing: remote viewers' pointer presses there are dropped, so a viewer can never
// answer a question asked about it. Any thread.

// Sets (or moves) the area `owner` guards.
void GuardScreenArea(const void* owner, int x, int y, int width, int height);
// Drops the area `owner` guards; nothing when it guards none.
void UnguardScreenArea(const void* owner);
bool IsScreenPointGuarded(int x, int y);

}  // namespace velmor::prompts
