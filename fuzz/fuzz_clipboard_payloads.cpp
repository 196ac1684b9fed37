// Feeds arbitrary bytes to what a peer's clipboard payload goes through: the first byte
// picks the kind (picture, files, file manifest), the rest is the payload. Files are
// received twice from one session, under small bounds and on a disk of fixed room, so
// inputs reach every refusal as well as the staged writing; they are written below a
// private folder made once per process and emptied after each input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "clipboard/clip_transfer_manifest.h"
#include "clipboard/file_list_payload.h"
#include "clipboard/image_payload.h"
#include "clipboard/received_files_stage.h"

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

size_t EntriesLeft() {
    std::error_code ignored;
    size_t entries = 0;
    for (auto walk = std::filesystem::recursive_directory_iterator(ReceiveFolder(), ignored);
         walk != std::filesystem::recursive_directory_iterator(); walk.increment(ignored)) {
        ++entries;
    }
    return entries;
}

bool StagingLeft() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ReceiveFolder(), ignored)) {
        if (entry.path().filename() == velmor::kStagingFolderName) {
            return true;
        }
    }
    return false;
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
            velmor::ReceivedFilesGate gate({.maxFiles = 64,
                                            .maxFolders = 64,
                                            .maxBytes = 4096,
                                            .maxMinuteBytes = 4096,
                                            .minFreeBytes = 1 << 20},
                                           [](const std::filesystem::path&) {
                                               return velmor::DiskSpace{.totalBytes = 8 << 20,
                                                                        .availableBytes = 2 << 20};
                                           });
            for (int transfer = 0; transfer < 2; ++transfer) {
                const size_t before = EntriesLeft();
                const auto outcome = velmor::ReceiveFiles(payload, ReceiveFolder(), gate, 1);
                // A refused or failed transfer leaves nothing, and no transfer leaves its
                // staging folder.
                if ((outcome.refusal && EntriesLeft() != before) || StagingLeft()) {
                    __builtin_trap();
                }
            }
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
