/*
 * Holds one process-wide probe behind a mutex. The getter returns a copy, so callers run it
 * without holding the lock.
 */
#include "host/login_item_probe.h"

#include <mutex>
#include <utility>

namespace velmor {
namespace {

std::mutex g_probeMutex;
std::function<bool()> g_probe;

}  // namespace

void InstallLoginItemProbe(std::function<bool()> probe) {
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

std::function<bool()> LoginItemProbe() {
    std::lock_guard lock(g_probeMutex);
    return g_probe;
}

}  // namespace velmor
