#pragma once

// A model of what the person at a receiving machine expects of its receive folder, played
// against the real writer, sweep and stages on a real folder: transfers that replace files
// and make folders, kills at any step of them and of the sweeps, take-backs that fail,
// and the person writing, deleting and putting back files in between. After every step it
// checks the rule: every file that was there before a transfer is there with its content,
// or the transfer is whole, or the program said where the file is kept; a file the program
// said it keeps is never removed afterwards (only the person moves it); and the start says
// once where each kept file is. Kept free of GoogleTest, so that a fuzz target plays it too.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "clipboard/receive_folder.h"
#include "clipboard/received_files_take_back.h"
#include "clipboard/received_files_writer.h"
#include "tests/clipboard/received_files_model_steps.h"
#include "tests/support/append_only.h"
#include "tests/support/files_payload.h"

namespace velmor::test {

// A fresh folder to play in, removed with what is in it when the object goes: in the
// shared-memory file system when there is one, where a write's flush to the disk costs
// nothing, so that a run plays many steps.
class ModelFolder {
  public:
    ModelFolder() {
        std::error_code error;
        const std::filesystem::path shared = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shared, error) && access(shared.c_str(), W_OK) == 0
                ? shared
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "velmor-files-model-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ModelFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class ReceivedFilesModel {
  public:
    // Plays in `folder`, an empty folder, which it fills with the files there before.
    explicit ReceivedFilesModel(std::filesystem::path folder) : folder_(std::move(folder)) {
        for (const char* path : {"a", "d/c", "d/f/g"}) {
            Put(path, std::string("before:") + path);
            expect_[path] = std::string("before:") + path;
        }
        locksWork_ = SetAppendOnly(At("d"), true) && SetAppendOnly(At("d"), false);
    }
    ~ReceivedFilesModel() {
        for (const std::string& folder : locked_) {
            SetAppendOnly(At(folder), false);
        }
    }
    ReceivedFilesModel(const ReceivedFilesModel&) = delete;
    ReceivedFilesModel& operator=(const ReceivedFilesModel&) = delete;

    // Whether this file system and user can make a folder append-only; without, Lock does
    // nothing.
    bool LocksWork() const { return locksWork_; }

    // Plays `step`; how the rule was broken, or nothing.
    std::optional<std::string> Play(const FilesStep& step) {
        using Kind = FilesStep::Kind;
        std::optional<std::string> broken;
        switch (step.kind) {
            case Kind::kTransfer:
                broken = PlayTransfer(step);
                break;
            case Kind::kSweep:
            case Kind::kStart:
                broken = PlaySweep(step.stopAt, step.kind == Kind::kStart);
                break;
            default:
                PlayPerson(step);
                break;
        }
        return broken ? broken : Check();
    }

  private:
    using Content = std::optional<std::string>;

    // A transfer a kill cut short, until a sweep takes it back.
    struct Pending {
        std::set<std::string> paths;
        std::map<std::string, Content> before;
        std::map<std::string, std::string> after;
        // What the person did to its paths since: wrote (the content) or deleted.
        std::map<std::string, Content> touched;
        // Cut short after its move was whole: nothing of it is taken back.
        bool whole = false;
    };
    // A file the program said (or logged) it keeps somewhere other than where the person
    // had it.
    struct Kept {
        std::string content;
        // Where it was in the receive folder.
        std::string place;
        // In a stage, as a file a transfer replaced; else a received file left in place.
        bool original = false;
    };

    std::filesystem::path At(const std::string& path) const { return folder_ / path; }
    std::filesystem::path Staging() const { return folder_ / kStagingFolderName; }

    static Content Read(const std::filesystem::path& file) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
            return std::nullopt;
        }
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Content ReadAt(const std::string& path) const { return Read(At(path)); }

    void Put(const std::string& path, const std::string& content) const {
        std::filesystem::create_directories(At(path).parent_path());
        std::ofstream(At(path), std::ios::binary) << content;
    }

    // The files below the receive folder, its stages left out.
    std::map<std::string, std::string> FilesThere() const {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (auto walk = std::filesystem::recursive_directory_iterator(folder_, error);
             !error && walk != std::filesystem::recursive_directory_iterator();
             walk.increment(error)) {
            const std::string path = walk->path().lexically_relative(folder_).string();
            if (path.starts_with(kStagingFolderName)) {
                walk.disable_recursion_pending();
            } else if (Content content = Read(walk->path())) {
                files[path] = *content;
            }
        }
        return files;
    }

    // True when `path` lies in, or is, a folder the person locked, or holds one.
    bool NearLock(const std::string& path) const {
        for (const std::string& folder : locked_) {
            if (path == folder || path.starts_with(folder + "/") ||
                folder.starts_with(path + "/")) {
                return true;
            }
        }
        return false;
    }

    // True when a folder `path` needs is a file, or `path` is a folder.
    bool Blocked(const std::string& path) const {
        std::error_code error;
        if (std::filesystem::is_directory(At(path), error)) {
            return true;
        }
        for (auto at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
            if (std::filesystem::is_regular_file(At(path.substr(0, at)), error)) {
                return true;
            }
        }
        return false;
    }

    // What the person now holds at `path`: among the expected files, or the pending
    // transfer's touched ones.
    void PersonHolds(const std::string& path, Content content) {
        if (pending_ && pending_->paths.contains(path)) {
            pending_->touched[path] = content;
        } else if (content) {
            expect_[path] = *content;
        } else {
            expect_.erase(path);
        }
    }

    void PlayPerson(const FilesStep& step) {
        using Kind = FilesStep::Kind;
        std::error_code error;
        switch (step.kind) {
            case Kind::kWrite: {
                if (NearLock(step.path) || Blocked(step.path)) {
                    return;
                }
                // As an editor saves: a new file in the place of the old one.
                const std::string content = "person:" + std::to_string(++serial_);
                std::filesystem::create_directories(At(step.path).parent_path(), error);
                Removed(At(step.path));
                const std::filesystem::path draft = At(step.path + ".saving");
                std::ofstream(draft, std::ios::binary) << content;
                std::filesystem::rename(draft, At(step.path), error);
                if (auto kept = kept_.find(At(step.path).string()); kept != kept_.end()) {
                    kept->second.content = content;
                }
                PersonHolds(step.path, content);
                return;
            }
            case Kind::kDelete:
                if (!NearLock(step.path) && ReadAt(step.path) && Removed(At(step.path)) &&
                    std::filesystem::remove(At(step.path), error)) {
                    kept_.erase(At(step.path).string());
                    PersonHolds(step.path, std::nullopt);
                }
                return;
            case Kind::kDeleteFolder:
                if (NearLock(step.path) || !std::filesystem::is_directory(At(step.path), error)) {
                    return;
                }
                for (auto walk =
                         std::filesystem::recursive_directory_iterator(At(step.path), error);
                     !error && walk != std::filesystem::recursive_directory_iterator();
                     walk.increment(error)) {
                    Removed(walk->path());
                }
                std::filesystem::remove_all(At(step.path), error);
                std::erase_if(kept_, [&](const auto& kept) {
                    return kept.first.starts_with(At(step.path).string() + "/");
                });
                for (const std::string& path : Below(step.path)) {
                    PersonHolds(path, std::nullopt);
                }
                return;
            case Kind::kRestore:
                Restore(step.index);
                return;
            case Kind::kLock:
                if (locksWork_ && !locked_.contains(step.path) &&
                    std::filesystem::is_directory(At(step.path), error) &&
                    SetAppendOnly(At(step.path), true)) {
                    locked_.insert(step.path);
                }
                return;
            case Kind::kUnlock:
                if (locked_.erase(step.path) > 0) {
                    SetAppendOnly(At(step.path), false);
                }
                return;
            default:
                return;
        }
    }

    // Notes that the person removes what `file` holds: the program owes nobody that
    // content any more. True.
    bool Removed(const std::filesystem::path& file) {
        if (Content content = Read(file)) {
            removedByPerson_.insert(*content);
        }
        return true;
    }

    // The files the person expects below `folder`, pending ones too.
    std::vector<std::string> Below(const std::string& folder) const {
        std::vector<std::string> paths;
        for (const auto& [path, content] : expect_) {
            if (path.starts_with(folder + "/")) {
                paths.push_back(path);
            }
        }
        if (pending_) {
            for (const std::string& path : pending_->paths) {
                if (path.starts_with(folder + "/")) {
                    paths.push_back(path);
                }
            }
        }
        return paths;
    }

    // The person puts the `index`th kept original back where it was, replacing what is
    // there, as the program's words invite.
    void Restore(size_t index) {
        std::vector<std::string> originals;
        for (const std::string& where : namedKept_) {
            if (kept_.contains(where) && kept_.at(where).original) {
                originals.push_back(where);
            }
        }
        if (originals.empty()) {
            return;
        }
        const std::string where = originals[index % originals.size()];
        const Kept kept = kept_.at(where);
        std::error_code error;
        if (NearLock(kept.place) || Blocked(kept.place)) {
            return;
        }
        std::filesystem::create_directories(At(kept.place).parent_path(), error);
        Removed(At(kept.place));
        std::filesystem::rename(where, At(kept.place), error);
        if (error) {
            return;
        }
        kept_.erase(At(kept.place).string());
        kept_.erase(where);
        PersonHolds(kept.place, kept.content);
    }

    std::optional<std::string> PlayTransfer(const FilesStep& step) {
        // The transfer begins with the sweep.
        if (pending_) {
            if (auto broken = PlaySweep(0, false)) {
                return broken;
            }
        }
        Pending transfer;
        std::vector<std::pair<std::string, std::string>> sent;
        for (const std::string& path : step.paths) {
            const std::string content = "sent:" + std::to_string(++serial_);
            sent.emplace_back(path, content);
            transfer.paths.insert(path);
            transfer.after[path] = content;
            const auto known = expect_.find(path);
            transfer.before[path] =
                known == expect_.end() ? std::nullopt : std::optional(known->second);
        }
        const std::vector<uint8_t> body = FilesPayload(sent);
        const ReceivedFilesPlan plan = PlanReceivedFiles(body, 10'000, 10'000);
        int passed = 0;
        const StopPoints stops([&] { return step.stopAt == 0 || ++passed < step.stopAt; });
        std::optional<common::Result<std::vector<std::string>>> written;
        try {
            written = WriteReceivedFiles(plan, folder_, stops);
        } catch (const StopPoints::Stopped&) {
            for (const std::string& path : transfer.paths) {
                expect_.erase(path);
            }
            transfer.whole = MoveEnded(transfer);
            pending_ = std::move(transfer);
            return std::nullopt;
        }
        if (*written) {
            // A whole transfer replaces files of its names, those the program kept in
            // place too.
            for (const auto& [path, content] : transfer.after) {
                expect_[path] = content;
                kept_.erase(At(path).string());
            }
            return std::nullopt;
        }
        for (const std::string& path : transfer.paths) {
            expect_.erase(path);
        }
        return Settle(transfer, written->error().message);
    }

    std::optional<std::string> PlaySweep(int stopAt, bool atStart) {
        int passed = 0;
        const StopPoints stops([&] { return stopAt == 0 || ++passed < stopAt; });
        // A sweep before a transfer only logs what it could not take back; the start
        // says it.
        std::vector<std::string> words;
        try {
            words = atStart ? SweepAtStart(folder_, stops)
                            : SweepLeftStages(folder_, stops).notTakenBack;
        } catch (const StopPoints::Stopped&) {
            return std::nullopt;
        }
        std::string lines;
        for (const std::string& line : words) {
            lines += line + "\n";
        }
        std::optional<std::string> broken;
        if (pending_) {
            broken = Settle(*pending_, lines);
            pending_.reset();
        } else {
            broken = Register(lines, nullptr).broken;
        }
        if (broken || !atStart) {
            return broken;
        }
        return CheckSaidAtStart(words);
    }

    // What the words of a take-back name: the received files left in place, and the
    // originals kept elsewhere.
    struct Named {
        std::set<std::string> leftInPlace;
        std::set<std::string> originalKept;
        std::optional<std::string> broken;
    };

    Named Register(const std::string& words, const Pending* transfer) {
        Named named;
        static const std::regex kLeft(
            R"('([^']+)' (?:could not be taken back \([^)]*\); it is|stayed where it was put,) in '([^']+)')");
        static const std::regex kOriginal(
            R"((?:the '([^']+)' it replaced is in|'([^']+)' as it was before could not be put back \([^)]*\); it is in) '([^']+)')");
        for (std::sregex_iterator match(words.begin(), words.end(), kLeft), end; match != end;
             ++match) {
            const std::string place = (*match)[1];
            const std::string where = (*match)[2];
            const Content content = Read(where);
            if (!content) {
                named.broken =
                    "the words say '" + place + "' is in '" + where + "', which is empty";
                return named;
            }
            kept_[where] = {*content, place, false};
            Note(where);
            named.leftInPlace.insert(place);
        }
        for (std::sregex_iterator match(words.begin(), words.end(), kOriginal), end; match != end;
             ++match) {
            const std::string place = (*match)[1].matched ? (*match)[1] : (*match)[2];
            const std::string where = (*match)[3];
            const Content content = Read(where);
            // Words about a stage named before are not about this transfer.
            const bool earlierStage = std::any_of(
                kept_.begin(), kept_.end(),
                [&](const auto& kept) { return StageOf(kept.first) == StageOf(where); });
            const Content was = transfer && !earlierStage && transfer->before.contains(place)
                                    ? transfer->before.at(place)
                                    : content;
            if (!content || content != was) {
                named.broken = "the words say the '" + place + "' there was before is in '" +
                               where + "', which holds " + content.value_or("nothing");
                return named;
            }
            kept_[where] = {*content, place, true};
            Note(where);
            named.originalKept.insert(place);
        }
        return named;
    }

    void Note(const std::string& where) {
        if (std::find(namedKept_.begin(), namedKept_.end(), where) == namedKept_.end()) {
            namedKept_.push_back(where);
        }
        everKept_ = true;
    }

    // Checks what a transfer left once it ended or was taken back, by the words that said
    // what could not be taken back; the expected files then follow the folder.
    std::optional<std::string> Settle(const Pending& transfer, const std::string& words) {
        const Named named = Register(words, &transfer);
        if (named.broken) {
            return named.broken;
        }
        const bool whole = transfer.whole;
        const auto keptElsewhere = [&](const std::string& path) {
            return std::any_of(kept_.begin(), kept_.end(),
                               [&](const auto& kept) {
                                   return kept.second.original && kept.second.place == path &&
                                          kept.second.content == transfer.before.at(path);
                               }) ||
                   KeptUnsaid(path, transfer.before.at(path), true);
        };
        for (const std::string& path : transfer.paths) {
            const Content now = ReadAt(path);
            const Content& before = transfer.before.at(path);
            const auto touched = transfer.touched.find(path);
            if (touched != transfer.touched.end() && touched->second && now != touched->second) {
                return "the person's '" + path + "' (" + *touched->second + ") became " +
                       now.value_or("nothing");
            }
            const bool byPerson = touched != transfer.touched.end() && now == touched->second;
            const bool asBefore = now == before;
            const bool asSent =
                now == transfer.after.at(path) &&
                (whole || named.leftInPlace.contains(path) || KeptUnsaid(path, *now, false));
            if (!byPerson && !asBefore && !asSent && !named.originalKept.contains(path)) {
                return "'" + path + "' holds " + now.value_or("nothing") + " where it held " +
                       before.value_or("nothing") + " before the transfer" +
                       (whole ? "" : ", which did not end whole");
            }
            if (before && !asBefore && !whole && !keptElsewhere(path) &&
                !removedByPerson_.contains(*before)) {
                return "the '" + path + "' there was before the transfer (" + *before +
                       ") is neither there nor said to be kept anywhere";
            }
            if (now) {
                expect_[path] = *now;
            } else {
                expect_.erase(path);
            }
            // A file kept in place that the transfer replaced whole, or whose keeping the
            // words moved elsewhere, is no longer kept there: the checks above judged it.
            if (const auto kept = kept_.find(At(path).string());
                kept != kept_.end() && Content(kept->second.content) != now) {
                kept_.erase(kept);
            }
        }
        return std::nullopt;
    }

    // Whether every file of `transfer` is in place and its move has ended: no stage holds a
    // journal of a move under way (the program's own mark of it).
    bool MoveEnded(const Pending& transfer) const {
        std::error_code error;
        for (const auto& stage : std::filesystem::directory_iterator(Staging(), error)) {
            if (std::filesystem::exists(stage.path() / "journal", error)) {
                return false;
            }
        }
        return std::all_of(transfer.after.begin(), transfer.after.end(),
                           [&](const auto& sent) { return ReadAt(sent.first) == sent.second; });
    }

    // Whether a kept stage holds `content` of `path` (an original it replaced, or a file it
    // left in place), though a kill took the words that would have said so: the next start
    // must say it. Registers it as kept.
    bool KeptUnsaid(const std::string& path, const Content& content, bool original) {
        std::error_code error;
        for (const auto& stage : std::filesystem::directory_iterator(Staging(), error)) {
            const bool kept = std::filesystem::exists(stage.path() / kKeptNote, error) ||
                              std::filesystem::exists(stage.path() / kKeptSaidNote, error);
            const std::filesystem::path where = original ? stage.path() / "old" / path : At(path);
            const bool there =
                original
                    ? Read(where) == content
                    : !std::filesystem::exists(stage.path() / "new" / path) &&
                          Read(stage.path() / kKeptNote).value_or("").find(" " + path + "\n") !=
                              std::string::npos;
            if (kept && content && there) {
                kept_[where.string()] = {*content, path, original};
                Note(where.string());
                return true;
            }
        }
        return false;
    }

    std::optional<std::string> CheckSaidAtStart(const std::vector<std::string>& said) {
        std::string text;
        for (const std::string& line : said) {
            text += line + "\n";
        }
        for (const std::string& stage : saidStages_) {
            if (text.find(stage) != std::string::npos) {
                return "the start said again what '" + stage + "' keeps";
            }
        }
        std::set<std::string> stages;
        for (const auto& [where, kept] : kept_) {
            if (!kept.original) {
                continue;
            }
            const std::string stage = StageOf(where);
            if (saidStages_.contains(stage)) {
                continue;
            }
            if (text.find(where) == std::string::npos) {
                return "the start did not say that the '" + kept.place +
                       "' there was before is in '" + where + "'";
            }
            stages.insert(stage);
        }
        saidStages_.insert(stages.begin(), stages.end());
        return std::nullopt;
    }

    std::string StageOf(const std::string& where) const {
        const std::string staging = Staging().string() + "/";
        return where.substr(0, where.find('/', staging.size()));
    }

    std::optional<std::string> Check() const {
        for (const auto& [where, kept] : kept_) {
            // A transfer a kill cut short may have moved a file kept in place into its own
            // stage; the sweep that takes it back puts it back, and Settle judges it then.
            if (pending_ && !kept.original && pending_->paths.contains(kept.place)) {
                continue;
            }
            if (Read(where) != kept.content) {
                return "'" + where + "', which the program said it keeps (" + kept.content +
                       "), holds " + Read(where).value_or("nothing");
            }
        }
        for (const auto& [path, content] : expect_) {
            if (ReadAt(path) != content) {
                return "'" + path + "' holds " + ReadAt(path).value_or("nothing") + " where " +
                       content + " was";
            }
        }
        if (pending_) {
            return std::nullopt;
        }
        for (const auto& [path, content] : FilesThere()) {
            if (!expect_.contains(path)) {
                return "'" + path + "' (" + content + ") is there, but no transfer left it whole";
            }
        }
        std::error_code error;
        if (!everKept_ && std::filesystem::exists(Staging(), error)) {
            return "a stage was left behind though every transfer ended or was taken back";
        }
        return std::nullopt;
    }

    const std::filesystem::path folder_;
    std::map<std::string, std::string> expect_;
    std::map<std::string, Kept> kept_;
    // Where kept files are, in the order the program first named them.
    std::vector<std::string> namedKept_;
    std::set<std::string> saidStages_;
    std::optional<Pending> pending_;
    std::set<std::string> locked_;
    // The contents the person deleted or wrote over, wherever they were.
    std::set<std::string> removedByPerson_;
    bool locksWork_ = false;
    bool everKept_ = false;
    int serial_ = 0;
};

}  // namespace velmor::test
