// Received files against a model of what the person expects, in random sequences of
// transfers, kills, sweeps, starts and the person's own edits, and in the sequences that
// once broke the rule, shrunk to the steps that matter.
#include "tests/clipboard/received_files_model.h"

#include <gtest/gtest.h>

#include "tests/support/test_requirements.h"

namespace velmor::test {
namespace {

// Plays `steps` in a fresh receive folder; the first broken rule, with the step that
// broke it.
std::optional<std::string> PlayAll(const std::vector<FilesStep>& steps) {
    ModelFolder folder;
    if (folder.Path().empty()) {
        return "no folder to play in";
    }
    ReceivedFilesModel model(folder.Path());
    for (size_t i = 0; i < steps.size(); ++i) {
        if (auto broken = model.Play(steps[i])) {
            return "step " + std::to_string(i + 1) + ", " + Describe(steps[i]) + ": " + *broken;
        }
    }
    return std::nullopt;
}

// The sequence with every step left out whose absence still breaks the rule.
std::vector<FilesStep> Shrink(std::vector<FilesStep> steps) {
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (size_t i = steps.size(); i-- > 0;) {
            std::vector<FilesStep> without = steps;
            without.erase(without.begin() + static_cast<ptrdiff_t>(i));
            if (PlayAll(without)) {
                steps = std::move(without);
                shorter = true;
            }
        }
    }
    return steps;
}

bool LocksWork() {
    ModelFolder folder;
    return ReceivedFilesModel(folder.Path()).LocksWork();
}

TEST(ReceivedFilesModel, RandomSequencesKeepEveryFileOrSayWhereItIs) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::vector<FilesStep> steps = RandomSteps(seed, 200);
        if (const auto broken = PlayAll(steps)) {
            ADD_FAILURE() << "seed " << seed << ", " << *broken
                          << "\nshrunk: " << Describe(Shrink(steps));
        }
    }
}

struct Row {
    const char* what;
    std::vector<FilesStep> steps;
};

void PlayRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(PlayAll(row.steps), std::nullopt) << row.what;
    }
}

// The 9th point of a transfer of "d/c" alone, which replaces a file: its new file is in
// place and the one it replaced waits in the stage, and the move is not yet whole.
constexpr int kPlacedNotWhole = 9;

TEST(ReceivedFilesModel, SequencesThatOnceBrokeTheRule) {
    PlayRows({
        {"the file a take-back could not put back, which the person put back where it was "
         "as the words invite, is taken again by the next sweep",
         {Transfer({"d/c"}, kPlacedNotWhole), DeleteFolder("d"), Sweep(), Restore(0), Sweep()}},
        {"the same, the person putting it back after a start and then starting again",
         {Transfer({"d/c"}, kPlacedNotWhole), DeleteFolder("d"), Start(), Restore(0), Start()}},
        {"a file the person saved over a received one after a kill is taken back with it",
         {Transfer({"d/c"}, kPlacedNotWhole), Write("d/c"), Start()}},
        {"the start does not say where a file a take-back could not put back is",
         {Transfer({"d/c"}, kPlacedNotWhole), DeleteFolder("d"), Start()}},
        {"the start does not say what a sweep before a transfer could not put back, which only "
         "the log said",
         {Transfer({"d/c"}, kPlacedNotWhole), DeleteFolder("d"), Sweep(), Start(), Start()}},
        // As found, shrunk.
        {"seed 70",
         {Transfer({"d/c", "a", "d/e", "b"}, 19), Transfer({"d/f/g", "d/e", "d/f/g", "b"}, 18),
          Write("d/e"), Transfer({"d/f/g"}, 31)}},
        {"seed 164",
         {Transfer({"b", "d/f/g", "d/f/g"}, 14), DeleteFolder("d/f"),
          Transfer({"d/f/g", "a", "d/e", "d/f/g"}, 25), Transfer({"b", "a/x"}, 36)}},
        {"seed 219", {Transfer({"d/f/g", "h/i", "d/c"}, 17), DeleteFolder("d/f"), Start(37)}},
    });
}

// Sequences whose take-back fails because a folder is append-only, which holds for root
// too.
TEST(ReceivedFilesModel, SequencesWithALockedFolderThatOnceBrokeTheRule) {
    VELMOR_SKIP_UNLESS(LocksWork(),
                       "making a folder append-only needs root and a file system that has the "
                       "flag (ext4, tmpfs)");
    PlayRows({
        {"a received file a take-back could not move, which the person keeps where the words "
         "say it is, is removed by the next start",
         {Lock("d"), Transfer({"d/e", "d/c"}), Unlock("d"), Start()}},
        {"the same file, which the person edited, is removed by the next transfer",
         {Lock("d"), Transfer({"d/e", "d/c"}), Unlock("d"), Write("d/e"), Transfer({"b"})}},
        // As found, shrunk.
        {"seed 15",
         {Transfer({"b", "h/i", "b", "d/f/g"}, 31), Transfer({"b", "d/f/g", "h/i"}, 21), Lock("h"),
          DeleteFolder("d"), Transfer({"b"}), Restore(3), Transfer({"h/i", "b", "d/f/g", "d/e"})}},
        {"seed 96",
         {DeleteFolder("d"), Transfer({"d/e"}), Lock("d"),
          Transfer({"d/c", "h/i", "d/e", "a/x"}, 31), Unlock("d"), Sweep(14)}},
        {"a received file a take-back left in place, which a later transfer cut short by a "
         "kill has moved into its own stage, is back where it was after the next sweep",
         {Transfer({"a", "h/i", "d/f/g", "d/c"}, 22), Lock("h"),
          Transfer({"d/f/g", "h/i", "d", "d/c"}), Unlock("h"),
          Transfer({"h/i", "d/f/g", "d/f/g"}, 17)}},
    });
}

}  // namespace
}  // namespace velmor::test
