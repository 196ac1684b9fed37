#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/maintenance_settings.h"

namespace velmor {

// The last min(size, 1 MiB) bytes of the file; empty when it is missing, empty or
// unreadable. The logger may be appending meanwhile, so the tail may end mid-line.
std::string ReadLogTail(const std::filesystem::path& path);

// Why UploadDiagnosticLogs would send nothing with these, for the person who asked:
// empty when it would send.
std::string LogUploadRefusal(const std::string& deviceId, const MaintenanceSettings& settings);

// Sends the tails of velmor.log, velmor_app.log, velmor_service.log and
// velmor_session_host.log, one POST /client-log each, tagged with the device ID and
// build. A file missing or empty in `logFolder` is taken from the standard log folder
// instead; one missing in both is skipped. Blocks the calling thread (never the main
// one) up to about 5 seconds per file and reports nothing: every failure is silent.
// Nothing is sent where LogUploadRefusal gives a reason.
void UploadDiagnosticLogs(const std::filesystem::path& logFolder, const std::string& deviceId,
                          uint32_t build, const MaintenanceSettings& settings);

}  // namespace velmor
