/*
 * Builds tab titles in two passes: the first counts how many tabs share each title, and the second
 * numbers each sharing tab by its order in `tabs`. A tab that appears again with the same id
 * overwrites its earlier entry.
 */
#include "app/dashboard/distinct_tab_titles.h"

namespace velmor::ui {

std::map<uint64_t, std::string> DistinctTabTitles(const std::vector<TabInfo>& tabs) {
    std::map<std::string, size_t> sharing;
    for (const TabInfo& tab : tabs) {
        ++sharing[tab.title];
    }
    std::map<std::string, size_t> seen;
    std::map<uint64_t, std::string> titles;
    for (const TabInfo& tab : tabs) {
        const size_t of = sharing[tab.title];
        const size_t place = ++seen[tab.title];
        // With three tabs titled "Ada", the second gets "Ada (2 of 3)", or "Ada (2 of 3, ended)"
        // if it ended; a title held by one tab stays bare, with no ended mark.
        titles[tab.id] = of < 2 ? tab.title
                                : tab.title + " (" + std::to_string(place) + " of " +
                                      std::to_string(of) + (tab.ended ? ", ended)" : ")");
    }
    return titles;
}

}  // namespace velmor::ui
