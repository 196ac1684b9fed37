/*
 * Sends the last megabyte of each of four fixed log files to the configured server's /client-log.
 * UploadDiagnosticLogs first asks LogUploadRefusal whether anything may be sent, then calls
 * PostOneLog for each name in order. PostOneLog reads the tail with ReadLogTail, falls back to the
 * standard log folder, and ignores the HTTP outcome.
 */
#include "records/log_upload.h"

#include <algorithm>
#include <fstream>

#include "platform/folders.h"
#include "records/http_client.h"

namespace velmor {
namespace fs = std::filesystem;
namespace {

// 1 MiB, the largest tail sent for any one file.
constexpr std::streamoff kMaxTailBytes = 1048576;
constexpr const char* kLogNames[] = {"velmor.log", "velmor_app.log", "velmor_service.log",
                                     "velmor_session_host.log"};

bool HasControlCharacter(const std::string& text) {
    // Bytes below 0x20 and DEL count as control characters. Bytes 0x80 and up do not, so UTF-8
    // text passes.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void PostOneLog(const fs::path& logFolder, const char* name, const std::string& deviceId,
                uint32_t build, const MaintenanceSettings& settings) {
    std::string tail = ReadLogTail(logFolder / name);
    const fs::path fallback = platform::LogDir() / name;
    // The fallback is read only when it is a different file. When `logFolder` is the standard
    // folder, the same empty file is not read twice.
    if (tail.empty() && fallback != logFolder / name) {
        tail = ReadLogTail(fallback);
    }
    if (tail.empty()) {
        return;
    }
    // The device ID and file name are percent-encoded. The build is plain decimal, for example 412
    // gives "&build=412".
    const std::string query = "/client-log?device=" + PercentEncoded(deviceId) +
                              "&build=" + std::to_string(build) + "&file=" + PercentEncoded(name);
    (void)HttpPost(MaintenanceUrl(settings, query),
                   HttpLimits{.connectSeconds = 5, .totalSeconds = 5, .stallSeconds = 5},
                   {"X-Velmor-Log-Token: " + settings.logUploadToken, "Content-Type: text/plain"},
                   tail);
}

}  // namespace

std::string ReadLogTail(const fs::path& path) {
    // The file is opened at its end, so tellg gives its size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return {};
    }
    // Example: for a 3 MiB file, length is 1 MiB and reading starts at offset 2 MiB.
    const std::streamoff length = std::min(size, kMaxTailBytes);
    std::string tail(static_cast<size_t>(length), '\0');
    in.seekg(size - length);
    in.read(tail.data(), length);
    // gcount shortens the string when the file held fewer bytes than tellg reported.
    tail.resize(static_cast<size_t>(in.gcount()));
    return tail;
}

std::string LogUploadRefusal(const std::string& deviceId, const MaintenanceSettings& settings) {
    if (settings.serverAddress.empty()) {
        return "No log server is configured.";
    }
    if (deviceId.empty()) {
        return "This machine has no device ID yet.";
    }
    // A token with a line break would add header lines of its own.
    if (HasControlCharacter(settings.logUploadToken)) {
        return "The log upload token in the defaults file holds a control character.";
    }
    return {};
}

void UploadDiagnosticLogs(const fs::path& logFolder, const std::string& deviceId, uint32_t build,
                          const MaintenanceSettings& settings) {
    if (!LogUploadRefusal(deviceId, settings).empty()) {
        return;
    }
    for (const char* name : kLogNames) {
        PostOneLog(logFolder, name, deviceId, build, settings);
    }
}

}  // namespace velmor
