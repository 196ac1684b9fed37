// The desktop's locks under several viewers and its own person, against the model in
// key_locks_model.h: random sequences from fixed seeds, and the sequences it found, each
// kept as it was shrunk.
#include "tests/host/key_locks_model.h"

#include <gtest/gtest.h>

#include "tests/support/model_steps.h"

namespace velmor::test {
namespace {

using Kind = LockStep::Kind;

// Plays 150 random steps for each seed from 1 to 300 and stops after the third failing seed, so
// one broken rule cannot flood the output with hundreds of reports.
TEST(KeyLocksModelTest, EveryRuleHoldsInRandomSequences) {
    constexpr size_t kSteps = 150;
    int failures = 0;
    for (uint32_t seed = 1; seed <= 300 && failures < 3; ++seed) {
        // The desktop's starting locks come from the seed, Caps Lock first: seed 1 has neither, 2
        // has Caps only, 3 has Num only, and 6 has both.
        const platform::KeyLocks desktop{seed % 2 == 0, seed % 3 == 0};
        const std::vector<LockStep> steps = RandomLockSteps(seed, kSteps);
        // Play returns no value when every rule held, so only a failing sequence goes on to be
        // shrunk and reported.
        if (!KeyLocksModel::Play(steps, desktop)) {
            continue;
        }
        ++failures;
        // The predicate reports whether a candidate sequence still breaks a rule under the same
        // desktop, so shrinking keeps only the cuts that preserve the failure.
        const std::vector<LockStep> shrunk = ShrinkSteps(steps, [&](const auto& tried) {
            return KeyLocksModel::Play(tried, desktop).has_value();
        });
        // The shrunk sequence is played once more to get its message. When neither lock starts on,
        // the desktop part stays empty, and " Num on" brings its own leading space.
        ADD_FAILURE() << "seed " << seed << ", desktop " << (desktop.capsLock ? "Caps on" : "")
                      << (desktop.numLock ? " Num on" : "") << ": "
                      << KeyLocksModel::Play(shrunk, desktop).value_or("");
    }
}

// Rows 1 and 2 as people met them, and the sequences the random runs found, shrunk.
TEST(KeyLocksModelTest, EveryRuleHoldsInTheSequencesFound) {
    // Each row keeps its own starting locks, because several of these failures appear only with
    // Caps Lock or Num Lock already on at the desktop.
    const struct {
        const char* name;
        platform::KeyLocks desktop;
        std::vector<LockStep> steps;
    } rows[] = {
        {"a viewer's end leaves another under its own locks",
         {},
         {{Kind::kTakeKeyboard, kViewerA, kCapsOn},
          {Kind::kTakeKeyboard, kViewerC, kCapsOn},
          {Kind::kTap, kViewerC, kKeyA},
          {Kind::kLeave, kViewerA},
          {Kind::kTap, kViewerC, kKeyA}}},
        {"a held key repeats under its viewer's locks while another taps Caps Lock",
         {},
         {{Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kTakeKeyboard, kViewerC, 0},
          {Kind::kHold, kViewerA, kKeyA},
          {Kind::kLockKey, kViewerC, kCapsLock},
          {Kind::kHold, kViewerA, kKeyA},
          {Kind::kLockKey, kViewerC, kCapsLock},
          {Kind::kHold, kViewerA, kKeyA}}},
        {"another viewer's lock key held down",
         {},
         {{Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kTakeKeyboard, kViewerD, 0},
          {Kind::kLockKey, kViewerD, kCapsLock},
          {Kind::kHold, kViewerA, kKeyB}}},
        {"another viewer's lock notice under a held key",
         {.capsLock = true, .numLock = false},
         {{Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kHold, kViewerA, kKeyB},
          {Kind::kTakeKeyboard, kViewerC, kCapsOn}}},
        {"another viewer's Shift under a held key",
         {},
         {{Kind::kTakeKeyboard, kViewerD, kCapsOn},
          {Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kHold, kViewerA, kKeyA},
          {Kind::kShift, kViewerD}}},
        {"the desktop's person switches a lock between a viewer's keys",
         {},
         {{Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kPersonSwitches, 0, kNumLock},
          {Kind::kHold, kViewerA, kKeyB}}},
        {"a viewer leaves while another holds a key",
         {.capsLock = false, .numLock = true},
         {{Kind::kTakeKeyboard, kViewerA, 0},
          {Kind::kTakeKeyboard, kViewerC, 0},
          {Kind::kHold, kViewerC, kKeyA},
          {Kind::kLeave, kViewerA}}},
    };
    for (const auto& row : rows) {
        // The row's name goes with a failure, so a broken expectation shows which sequence it came
        // from.
        EXPECT_EQ(KeyLocksModel::Play(row.steps, row.desktop), std::nullopt) << row.name;
    }
}

}  // namespace
}  // namespace velmor::test
