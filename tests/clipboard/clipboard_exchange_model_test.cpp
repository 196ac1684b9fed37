// The clipboard between a host and a viewer against the model in
// clipboard_exchange_model.h: the sequences it found, each kept as it was shrunk, and
// random sequences from fixed seeds.
#include "tests/clipboard/clipboard_exchange_model.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>

#include "tests/support/model_steps.h"

namespace velmor::test::clipmodel {
namespace {

using Kind = ClipStep::Kind;
using Steps = std::vector<ClipStep>;

constexpr uint8_t kHost = 0;
constexpr uint8_t kViewer = 1;

// A step, and everything settling after it, as a person's steps are seen one at a time.
Steps Settled(ClipStep step) {
    return {step, {Kind::kSettle}};
}

Steps Copy(uint8_t side, Copied copied = Copied::kText) {
    return Settled({Kind::kCopy, side, static_cast<uint8_t>(copied)});
}
Steps CopyAgain(uint8_t side) {
    return Settled({Kind::kCopyAgain, side});
}
Steps Dial() {
    return Settled({Kind::kDial, kViewer});
}
Steps Close(uint8_t side) {
    return Settled({Kind::kClose, side});
}
Steps Stop(uint8_t side) {
    return {{Kind::kStop, side}};
}
Steps Continue(uint8_t side) {
    return Settled({Kind::kContinue, side});
}
Steps GiveUp(uint8_t side) {
    return Settled({Kind::kGiveUp, side});
}
// The link fails until both ends gave the session up.
Steps LinkLost() {
    return {{Kind::kLinkCut},
            {Kind::kGiveUp, kViewer},
            {Kind::kGiveUp, kHost},
            {Kind::kLinkBack},
            {Kind::kSettle}};
}

// A sequence a run of the model once failed on, shrunk, and what went wrong then.
struct Row {
    const char* name;
    Steps steps;
};

Row MakeRow(const char* name, std::initializer_list<Steps> parts) {
    Row row{name, {}};
    for (const Steps& part : parts) {
        row.steps.insert(row.steps.end(), part.begin(), part.end());
    }
    return row;
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kFoundRows[] = {
    // The viewer's copy became the host's as it connected.
    MakeRow("DialingReplacesNeitherCopy", {Dial()}),
    // Dialled again, the viewer pushed the copy it had before any session over the host's.
    MakeRow("DialingAgainReplacesNeitherCopy", {Dial(), Close(kViewer), Dial()}),
    MakeRow("DialingAgainAfterACutBringsNothingOld", {Dial(), LinkLost(), Dial()}),
    MakeRow("DialingAgainAfterTheHostStoppedBringsNothingOld",
            {Dial(), Stop(kHost), GiveUp(kViewer), Continue(kHost), Dial()}),
    // Files the viewer refused were sent, and refused, at every new session.
    MakeRow("ARefusedCopyIsNotSentAtEveryNewSession",
            {Copy(kHost, Copied::kLargeFile), Dial(), Close(kViewer), Dial()}),
    // Copied anew on the viewer, the host's own folder came back to it as a new file.
    MakeRow("ReceivedFilesCopiedAnewDoNotGoBackAsNewFiles",
            {Copy(kHost, Copied::kFolder), Dial(), CopyAgain(kHost), CopyAgain(kViewer)}),
    // A copy once refused was taken for sent: copying it anew sent nothing.
    MakeRow("ARefusedCopyGoesAgainWhenCopiedAnew",
            {Dial(), Copy(kHost, Copied::kLargeFile), CopyAgain(kHost)}),
    // A copy the host no longer held was taken for held: copying it anew sent nothing.
    MakeRow("ACopyAnewReachesAPeerThatNoLongerHoldsIt",
            {Dial(), Copy(kViewer, Copied::kLongText), Copy(kHost, Copied::kLargeFile),
             CopyAgain(kViewer)}),
    // What the host held in an earlier session was taken for held in the next one.
    MakeRow("WhatThePeerHeldIsNotAssumedAcrossSessions",
            {Dial(), Copy(kViewer), Close(kViewer), Copy(kHost, Copied::kLongText), Dial(),
             CopyAgain(kViewer)}),
    MakeRow("ReceivedFilesCopiedAnewGoToAPeerThatNoLongerHoldsThem",
            {Dial(), Copy(kViewer, Copied::kFolder), Close(kHost), Copy(kViewer), Dial(),
             CopyAgain(kHost)}),
    MakeRow("ReceivedFilesCopiedAnewAfterARefusalGoBack",
            {Dial(), Copy(kHost, Copied::kFolder), Copy(kHost, Copied::kLargeFile),
             CopyAgain(kViewer)}),
    // The viewer, dialling anew, sent back what the host held, which took it again.
    MakeRow("WhatAnEndHoldsIsNotTakenAgain", {Dial(), CopyAgain(kHost), Close(kViewer),
                                              CopyAgain(kHost), Dial(), CopyAgain(kViewer)}),
    // A refusal that came late cleared what the host was known to hold since.
    MakeRow("ALateRefusalDoesNotSendAHeldCopyTwice",
            {Dial(), Stop(kHost), Copy(kViewer, Copied::kLargeFile),
             Copy(kViewer, Copied::kLongText), Continue(kHost), CopyAgain(kViewer)}),
};

// The copies made while a session was cut or an end stopped, as the process tests play
// them with real machines.
const Row kAwayRows[] = {
    MakeRow("ACopyMadeWhileTheHostWasStoppedArrivesWhenItContinues",
            {Dial(), Stop(kHost), Copy(kViewer), Continue(kHost)}),
    MakeRow("ACopyMadeAfterTheViewerGaveUpArrivesWhenItDialsAgain",
            {Dial(), Stop(kHost), GiveUp(kViewer), Copy(kViewer, Copied::kFile), Continue(kHost),
             Dial()}),
    MakeRow("ACopyMadeAfterTheHostGaveUpArrivesWhenTheViewerDialsAgain",
            {Dial(), Stop(kViewer), GiveUp(kHost), Copy(kHost, Copied::kFolder), Continue(kViewer),
             Dial()}),
    MakeRow("CopiesBothEndsMadeWhileCutStayWhereTheyWereMade",
            {Dial(), LinkLost(), Copy(kHost), Copy(kViewer, Copied::kFile), Dial(), Copy(kHost)}),
};

Steps Step(Kind kind, uint8_t side = kViewer, Copied copied = Copied::kText) {
    return {{kind, side, static_cast<uint8_t>(copied)}};
}

// A copy made while the link was down, or after an end gave a silent session up, each
// end giving up first; the copy that crosses once the viewer dials again.
const Row kCutRows[] = {
    // The viewer's watcher sent the copy into the failed link, and its session counted it
    // as the host's.
    MakeRow("ACopySentIntoAFailedLinkCrossesAtTheNextSession",
            {Dial(), Step(Kind::kLinkCut), Copy(kViewer, Copied::kLongText), GiveUp(kViewer),
             GiveUp(kHost), Step(Kind::kLinkBack), Dial()}),
    MakeRow("AHostsCopyMadeWhileTheLinkWasDownCrossesWhenTheHostGaveUpFirst",
            {Dial(), Step(Kind::kLinkCut), Copy(kHost, Copied::kFile), GiveUp(kHost),
             GiveUp(kViewer), Step(Kind::kLinkBack), Dial()}),
    // The host read the end of the connection of a viewer that had given up, and took it
    // for the viewer leaving.
    MakeRow("ACopyTheHostMadeBeforeItStoppedCrossesAfterTheViewerGaveUp",
            {Dial(), Step(Kind::kCopyAgain, kHost), Stop(kHost), GiveUp(kViewer),
             Step(Kind::kContinue, kHost), Step(Kind::kRead, kHost), Dial()}),
    MakeRow("ACopyTheHostMadeAfterTheViewerGaveUpCrosses",
            {Dial(), Stop(kHost), GiveUp(kViewer), Step(Kind::kContinue, kHost),
             Step(Kind::kRead, kHost), Copy(kHost, Copied::kFolder), Dial()}),
    // A copy made in a session its person ended before the watcher looked.
    MakeRow("ACopyMadeJustBeforeTheSessionEndedCrossesAtTheNextSession",
            {Dial(), Step(Kind::kCopyAgain, kViewer), Close(kViewer), Dial()}),
    // A copy made after the session opened went as one made while it was cut, and the
    // viewer, which had copied since, kept it out.
    MakeRow("ACopyMadeInASessionIsNotTakenForOneFromBefore",
            {Dial(), Stop(kViewer), GiveUp(kHost), CopyAgain(kHost), Continue(kViewer),
             Copy(kViewer, Copied::kLongText), Step(Kind::kDial), CopyAgain(kHost)}),
};

// Each end's watcher, reader and apply worker stepping apart, and copies made anew of what
// is on its way or already arrived, around cuts and short sessions.
const Row kThreadRows[] = {
    // The host's word of what the viewer held went stale as copies crossed: copied anew,
    // the host's copy never went.
    MakeRow("ACopyAnewReachesAPeerWhoseCopyCrossedOneOfItsOwn",
            {Dial(), Step(Kind::kCopy, kViewer), Step(Kind::kCopy, kHost, Copied::kFile),
             Step(Kind::kWatch, kViewer), Step(Kind::kRead, kHost), Step(Kind::kWatch, kHost),
             Settled({Kind::kSettle}), CopyAgain(kHost)}),
    MakeRow("ACopyAnewOfAReceivedCopyReachesAPeerAfterCopiesCrossed",
            {Step(Kind::kDial), Step(Kind::kRead), Step(Kind::kCopy, kHost, Copied::kFile),
             Step(Kind::kCopy, kViewer, Copied::kFolder), Step(Kind::kWatch, kViewer),
             Step(Kind::kWatch, kHost), Settled({Kind::kSettle}), Stop(kHost),
             Step(Kind::kCopyAgain, kViewer), Continue(kHost)}),
    MakeRow("ACopyAnewReachesAPeerThatCopiedMeanwhile",
            {Step(Kind::kDial), CopyAgain(kHost), Step(Kind::kCopy, kViewer, Copied::kLargeFile),
             CopyAgain(kHost)}),
    // The host's word of the last copy it read, said as the next session began, named the
    // first of two copies alike, not the second that never came.
    MakeRow("ALostReceiptIsToldWhichOfTwoCopiesAlikeArrived",
            {Dial(), Step(Kind::kCopyAgain, kViewer), Step(Kind::kWatch, kViewer),
             Step(Kind::kRead, kHost), Step(Kind::kCopyAgain, kViewer), Step(Kind::kLinkCut),
             Step(Kind::kWatch, kViewer), Step(Kind::kGiveUp, kHost), Step(Kind::kLinkBack),
             Step(Kind::kClose, kViewer), Step(Kind::kCopy, kHost, Copied::kFolder), Dial()}),
    MakeRow("TwoCopiesAlikeReadAndRefusedAreNotSentAgain",
            {Step(Kind::kDial), Stop(kHost), Settled({Kind::kSettle}),
             Copy(kViewer, Copied::kLargeFile), CopyAgain(kViewer), GiveUp(kViewer),
             Continue(kHost), Step(Kind::kCopy, kHost, Copied::kLargeFile), Dial()}),
    // Refused, the file was taken for one the host had; copied anew while cut, it is the
    // viewer's own, and the host's copy owed from the session does not replace it.
    MakeRow("AFileRefusedThenCopiedAnewWhileCutKeepsOutTheHostsCopy",
            {Dial(), Step(Kind::kCopy, kViewer, Copied::kLargeFile), Step(Kind::kWatch, kViewer),
             Step(Kind::kLinkCut), Step(Kind::kGiveUp, kViewer), Step(Kind::kCopyAgain, kViewer),
             Step(Kind::kLinkBack), Copy(kHost, Copied::kLongText), Dial()}),
    MakeRow("ACopyAnewJustBeforeTheEndIsOneMadeInTheSession",
            {Step(Kind::kDial), CopyAgain(kHost), Step(Kind::kCopyAgain, kHost),
             Step(Kind::kCopy, kViewer, Copied::kLargeFile), Close(kHost), Dial()}),
    MakeRow("AFileReadAndRefusedIsNotSentAtTheNextSession",
            {Step(Kind::kDial), Step(Kind::kCopy, kHost, Copied::kLargeFile),
             Step(Kind::kWatch, kHost), Close(kHost), Dial()}),
    // The word of a copy read went with a session that read nothing after it: the host
    // sent its older copy again, over the viewer's newer one.
    MakeRow("WordOfACopyReadOutlivesASessionThatReadNothing",
            {Step(Kind::kDial), Step(Kind::kCopy, kHost, Copied::kLongText),
             Step(Kind::kWatch, kHost), Close(kHost), Step(Kind::kCopy, kViewer, Copied::kFolder),
             Step(Kind::kDial), Close(kHost), Dial()}),
    MakeRow("ACopyOwedFromTheLastSessionCrossesOverOneMadeBeforeIt",
            {Step(Kind::kDial), Step(Kind::kClose, kHost), Step(Kind::kCopy, kHost, Copied::kFile),
             Settled({Kind::kSettle}), Step(Kind::kDial), Step(Kind::kRead),
             Step(Kind::kCopy, kViewer, Copied::kLargeFile), Close(kHost), Dial()}),
    // A file the viewer refused was taken for what both held, and the host took the
    // viewer's older copy over its own newer one.
    MakeRow("ACopyMadeInTheNewSessionKeepsOutOneOwedFromBefore",
            {Step(Kind::kDial), Stop(kHost), Step(Kind::kRead), Step(Kind::kGiveUp),
             Step(Kind::kCopy, kViewer, Copied::kFolder), Continue(kHost), Step(Kind::kDial),
             Copy(kHost, Copied::kLargeFile)}),
    MakeRow("ACopyOwedFromBeforeIsKeptOutByOneMadeInTheNewSession",
            {Dial(), Step(Kind::kCopy, kViewer, Copied::kLongText), Stop(kHost),
             Step(Kind::kGiveUp), Step(Kind::kContinue, kHost), Step(Kind::kRead, kHost),
             Step(Kind::kDial), Copy(kHost, Copied::kLargeFile)}),
    MakeRow("CopiesAnewAtBothEndsAcrossShortSessions",
            {Step(Kind::kDial), Step(Kind::kRead), Step(Kind::kClose, kHost),
             Step(Kind::kClose, kViewer), Step(Kind::kCopyAgain, kViewer), Step(Kind::kDial),
             Step(Kind::kCopyAgain, kHost), Close(kHost), Dial()}),
};

class ClipboardExchangeRowTest : public testing::TestWithParam<Row> {};

TEST_P(ClipboardExchangeRowTest, HoldsAsAPersonExpects) {
    const Row& row = GetParam();
    ClipboardModel model;
    for (const ClipStep& step : row.steps) {
        ASSERT_TRUE(model.Allows(step))
            << "the row no longer plays as written at: " << Describe(step) << model.Played();
        const auto broken = model.Step(step);
        ASSERT_FALSE(broken) << model.Played() << *broken;
    }
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Found, ClipboardExchangeRowTest, testing::ValuesIn(kFoundRows), RowName);
INSTANTIATE_TEST_SUITE_P(Away, ClipboardExchangeRowTest, testing::ValuesIn(kAwayRows), RowName);
INSTANTIATE_TEST_SUITE_P(Cut, ClipboardExchangeRowTest, testing::ValuesIn(kCutRows), RowName);
INSTANTIATE_TEST_SUITE_P(Threads, ClipboardExchangeRowTest, testing::ValuesIn(kThreadRows),
                         RowName);

TEST(ClipboardExchangeModel, RandomSequencesWithFixedSeedsHold) {
    constexpr size_t kSteps = 150;
    int failures = 0;
    for (uint32_t seed = 1; seed <= 300 && failures < 5; ++seed) {
        const Steps steps = RandomClipSteps(seed, kSteps);
        if (!ClipboardModel::Play(steps)) {
            continue;
        }
        ++failures;
        const Steps shrunk = ShrinkSteps(
            steps, [](const Steps& tried) { return ClipboardModel::Play(tried).has_value(); });
        ADD_FAILURE() << "seed " << seed << ": " << ClipboardModel::Play(shrunk).value_or("");
    }
}

}  // namespace
}  // namespace velmor::test::clipmodel
