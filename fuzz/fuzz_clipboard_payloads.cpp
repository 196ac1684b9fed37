// Feeds arbitrary bytes to what a peer's clipboard payload goes through: the first byte
// picks the kind (picture, files, file manifest), the rest is the payload. Files are
// written below a private folder made once per process and emptied after each input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "clipboard/clip_transfer_manifest.h"
#include "clipboard/file_list_payload.h"
#include "clipboard/image_payload.h"

namespace {

const std::filesystem::path& ReceiveFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("velmor-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> payload(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            (void)velmor::DecodeImagePayload(payload);
            (void)velmor::DecodeDib(payload);
            break;
        case 1: {
            velmor::UnpackReceivedFiles(payload, ReceiveFolder());
            std::error_code ignored;
            for (const auto& entry :
                 std::filesystem::directory_iterator(ReceiveFolder(), ignored)) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
            break;
        }
        default: {
            velmor::cliptransfer::PendingManifest manifest;
            velmor::cliptransfer::ParseManifest(payload.data(), payload.size(), manifest);
            break;
        }
    }
    return 0;
}
