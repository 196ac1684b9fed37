#include "platform/guarded_screen_areas.h"

#include <map>
#include <mutex>

namespace velmor::prompts {
namespace {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Process-wide because the screen is: the windows that ask the local user a question
// guard their areas here, and the injector serving every viewer reads them.
std::mutex g_areasMutex;
std::map<const void*, Area> g_areas;

}  // namespace

void GuardScreenArea(const void* owner, int x, int y, int width, int height) {
    std::lock_guard lock(g_areasMutex);
    g_areas[owner] = Area{x, y, width, height};
}

void UnguardScreenArea(const void* owner) {
    std::lock_guard lock(g_areasMutex);
    g_areas.erase(owner);
}

bool IsScreenPointGuarded(int x, int y) {
    std::lock_guard lock(g_areasMutex);
    for (const auto& [owner, area] : g_areas) {
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
            return true;
        }
    }
    return false;
}

}  // namespace velmor::prompts
