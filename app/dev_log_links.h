#pragma once

#include <filesystem>

namespace velmor::app {

// The environment variable that asks for the links below; any non-empty value but "0".
inline constexpr const char* kLinkLogsVariable = "VELMOR_LINK_LOGS";

// For a developer running from a source checkout: makes "velmor.log" and
// "velmor_app.log" in `workingDir`/logs symbolic links to `logFile`. Only when that
// "logs" is a real folder (not a link to one) owned by this user; an entry already
// there is replaced only when it is a link this function made (one to a "velmor.log"),
// so a real file or someone else's link is never touched. Returns how many links now
// point to `logFile`.
int LinkDevelopmentLogs(const std::filesystem::path& workingDir,
                        const std::filesystem::path& logFile);

// Whether the developer asked for the links.
bool DevelopmentLogLinksWanted();

}  // namespace velmor::app
