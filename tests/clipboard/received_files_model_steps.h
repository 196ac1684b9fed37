#pragma once

// The steps of the received-files model: what a peer, a kill and the person at the
// receiving machine do to its receive folder, drawn from a seed or from a fuzzer's bytes.
// Kept free of GoogleTest, so that a fuzz target plays them too.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velmor::test {

// The names the steps use, below the receive folder. "a", "d/c" and "d/f/g" are there
// before the first step; "d" (a folder) and "a/x" (below a file) cannot be received, so a
// transfer that holds them fails after placing what comes before them.
inline const std::vector<std::string> kModelFiles = {"a", "b", "d/c", "d/e", "d/f/g", "h/i"};
inline const std::vector<std::string> kModelBlocked = {"d", "a/x"};
inline const std::vector<std::string> kModelFolders = {"d", "d/f", "h"};

struct FilesStep {
    enum class Kind {
        // A peer's files arrive: `paths` in order, each with content of its own.
        kTransfer,
        // What is left of cut-short transfers is taken back: before a transfer...
        kSweep,
        // ... and as the application starts, which also says what it keeps.
        kStart,
        // The person writes a file of their own at `path` (replacing one, as an editor
        // saves), deletes a file or a folder, or puts back at its place the file the
        // program said it kept (the `index`th it told of, in order).
        kWrite,
        kDelete,
        kDeleteFolder,
        kRestore,
        // The person makes a folder append-only (files may come in, none go out), or
        // undoes that: a take-back then fails even for root.
        kLock,
        kUnlock,
    };
    Kind kind = Kind::kSweep;
    std::vector<std::string> paths;
    std::string path;
    size_t index = 0;
    // Transfers and sweeps: cut short at this point of the work (1 is the first) as a
    // kill would; 0: never.
    int stopAt = 0;
};

inline FilesStep Transfer(std::vector<std::string> paths, int stopAt = 0) {
    return {FilesStep::Kind::kTransfer, std::move(paths), {}, 0, stopAt};
}
inline FilesStep Sweep(int stopAt = 0) {
    return {FilesStep::Kind::kSweep, {}, {}, 0, stopAt};
}
inline FilesStep Start(int stopAt = 0) {
    return {FilesStep::Kind::kStart, {}, {}, 0, stopAt};
}
inline FilesStep Write(std::string path) {
    return {FilesStep::Kind::kWrite, {}, std::move(path), 0, 0};
}
inline FilesStep Delete(std::string path) {
    return {FilesStep::Kind::kDelete, {}, std::move(path), 0, 0};
}
inline FilesStep DeleteFolder(std::string path) {
    return {FilesStep::Kind::kDeleteFolder, {}, std::move(path), 0, 0};
}
inline FilesStep Restore(size_t index) {
    return {FilesStep::Kind::kRestore, {}, {}, index, 0};
}
inline FilesStep Lock(std::string path) {
    return {FilesStep::Kind::kLock, {}, std::move(path), 0, 0};
}
inline FilesStep Unlock(std::string path) {
    return {FilesStep::Kind::kUnlock, {}, std::move(path), 0, 0};
}

// The step as the code that makes it, for a failing sequence to be kept as a table row.
inline std::string Describe(const FilesStep& step) {
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    const auto stop = [&] { return step.stopAt != 0 ? std::to_string(step.stopAt) : ""; };
    switch (step.kind) {
        case FilesStep::Kind::kTransfer: {
            std::string paths;
            for (const std::string& path : step.paths) {
                paths += (paths.empty() ? "" : ", ") + quoted(path);
            }
            return "Transfer({" + paths + "}" + (step.stopAt != 0 ? ", " + stop() : "") + ")";
        }
        case FilesStep::Kind::kSweep:
            return "Sweep(" + stop() + ")";
        case FilesStep::Kind::kStart:
            return "Start(" + stop() + ")";
        case FilesStep::Kind::kWrite:
            return "Write(" + quoted(step.path) + ")";
        case FilesStep::Kind::kDelete:
            return "Delete(" + quoted(step.path) + ")";
        case FilesStep::Kind::kDeleteFolder:
            return "DeleteFolder(" + quoted(step.path) + ")";
        case FilesStep::Kind::kRestore:
            return "Restore(" + std::to_string(step.index) + ")";
        case FilesStep::Kind::kLock:
            return "Lock(" + quoted(step.path) + ")";
        case FilesStep::Kind::kUnlock:
            return "Unlock(" + quoted(step.path) + ")";
    }
    return "?";
}

inline std::string Describe(const std::vector<FilesStep>& steps) {
    std::string text;
    for (const FilesStep& step : steps) {
        text += (text.empty() ? "" : ", ") + Describe(step);
    }
    return "{" + text + "}";
}

// Reads steps from bytes: each byte picks one choice, and the bytes running out ends the
// sequence. Transfers come most often, and half of them are cut short somewhere.
class StepReader {
  public:
    explicit StepReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::vector<FilesStep> Steps() {
        std::vector<FilesStep> steps;
        while (at_ < bytes_.size()) {
            steps.push_back(Next());
        }
        return steps;
    }

  private:
    uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    template <typename T>
    const T& Pick(const std::vector<T>& from) {
        return from[Byte() % from.size()];
    }
    int StopAt() {
        const uint8_t byte = Byte();
        return byte % 2 == 0 ? 0 : 1 + byte / 2 % 40;
    }

    FilesStep Next() {
        switch (Byte() % 12) {
            case 0:
            case 1:
            case 2:
            case 3: {
                std::vector<std::string> paths;
                for (int count = 1 + Byte() % 4; count > 0; --count) {
                    paths.push_back(Pick(kModelFiles));
                }
                if (Byte() % 4 == 0) {
                    const size_t at = Byte() % (paths.size() + 1);
                    paths.insert(paths.begin() + static_cast<ptrdiff_t>(at), Pick(kModelBlocked));
                }
                return Transfer(std::move(paths), StopAt());
            }
            case 4:
                return Sweep(StopAt());
            case 5:
                return Start(StopAt());
            case 6:
                return Write(Pick(kModelFiles));
            case 7:
                return Delete(Pick(kModelFiles));
            case 8:
                return DeleteFolder(Pick(kModelFolders));
            case 9:
                return Restore(Byte() % 4);
            case 10:
                return Lock(Pick(kModelFolders));
            default:
                return Unlock(Pick(kModelFolders));
        }
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// `count` bytes' worth of steps drawn from `seed`.
inline std::vector<FilesStep> RandomSteps(uint32_t seed, size_t bytes) {
    std::mt19937 random(seed);
    std::vector<uint8_t> drawn(bytes);
    for (uint8_t& byte : drawn) {
        byte = static_cast<uint8_t>(random());
    }
    return StepReader(drawn).Steps();
}

}  // namespace velmor::test
