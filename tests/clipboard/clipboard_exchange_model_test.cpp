#include "tests/clipboard/clipboard_exchange_model.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmor::test::clipmodel {
namespace {

constexpr Side kHost = Side::kHost;
constexpr Side kViewer = Side::kViewer;

Step Copy(Side side, Copied copied = Copied::kText) {
    return {Move::kCopy, side, copied};
}
Step CopyAgain(Side side) {
    return {Move::kCopyAgain, side};
}
Step Dial() {
    return {Move::kDial, kViewer};
}
Step Close(Side side) {
    return {Move::kClose, side};
}
Step LinkLost() {
    return {Move::kLinkLost, kViewer};
}
Step Stop(Side side) {
    return {Move::kStop, side};
}
Step Continue(Side side) {
    return {Move::kContinue, side};
}
Step GiveUp(Side side) {
    return {Move::kGiveUp, side};
}

// A sequence a run of the model once failed on, shrunk, and what went wrong then.
struct Row {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kFoundRows[] = {
    // The viewer's copy became the host's as it connected.
    {"DialingReplacesNeitherCopy", {Dial()}},
    // Dialled again, the viewer pushed the copy it had before any session over the host's.
    {"DialingAgainReplacesNeitherCopy", {Dial(), Close(kViewer), Dial()}},
    {"DialingAgainAfterACutBringsNothingOld", {Dial(), LinkLost(), Dial()}},
    {"DialingAgainAfterTheHostStoppedBringsNothingOld",
     {Dial(), Stop(kHost), GiveUp(kViewer), Continue(kHost), Dial()}},
    // Files the viewer refused were sent, and refused, at every new session.
    {"ARefusedCopyIsNotSentAtEveryNewSession",
     {Copy(kHost, Copied::kLargeFile), Dial(), Close(kViewer), Dial()}},
    // Copied anew on the viewer, the host's own folder came back to it as a new file.
    {"ReceivedFilesCopiedAnewDoNotGoBackAsNewFiles",
     {Copy(kHost, Copied::kFolder), Dial(), CopyAgain(kHost), CopyAgain(kViewer)}},
    // A copy once refused was taken for sent: copying it anew sent nothing.
    {"ARefusedCopyGoesAgainWhenCopiedAnew",
     {Dial(), Copy(kHost, Copied::kLargeFile), CopyAgain(kHost)}},
    // A copy the host no longer held was taken for held: copying it anew sent nothing.
    {"ACopyAnewReachesAPeerThatNoLongerHoldsIt",
     {Dial(), Copy(kViewer, Copied::kLongText), Copy(kHost, Copied::kLargeFile),
      CopyAgain(kViewer)}},
    // What the host held in an earlier session was taken for held in the next one.
    {"WhatThePeerHeldIsNotAssumedAcrossSessions",
     {Dial(), Copy(kViewer), Close(kViewer), Copy(kHost, Copied::kLongText), Dial(),
      CopyAgain(kViewer)}},
    {"ReceivedFilesCopiedAnewGoToAPeerThatNoLongerHoldsThem",
     {Dial(), Copy(kViewer, Copied::kFolder), Close(kHost), Copy(kViewer), Dial(),
      CopyAgain(kHost)}},
    {"ReceivedFilesCopiedAnewAfterARefusalGoBack",
     {Dial(), Copy(kHost, Copied::kFolder), Copy(kHost, Copied::kLargeFile), CopyAgain(kViewer)}},
    // The viewer, dialling anew, sent back what the host held, which took it again.
    {"WhatAnEndHoldsIsNotTakenAgain",
     {Dial(), CopyAgain(kHost), Close(kViewer), CopyAgain(kHost), Dial(), CopyAgain(kViewer)}},
    // A refusal that came late cleared what the host was known to hold since.
    {"ALateRefusalDoesNotSendAHeldCopyTwice",
     {Dial(), Stop(kHost), Copy(kViewer, Copied::kLargeFile), Copy(kViewer, Copied::kLongText),
      Continue(kHost), CopyAgain(kViewer)}},
};

// The copies made while a session was cut or an end stopped, as the process tests play
// them with real machines.
const Row kAwayRows[] = {
    {"ACopyMadeWhileTheHostWasStoppedArrivesWhenItContinues",
     {Dial(), Stop(kHost), Copy(kViewer), Continue(kHost)}},
    {"ACopyMadeAfterTheViewerGaveUpArrivesWhenItDialsAgain",
     {Dial(), Stop(kHost), GiveUp(kViewer), Copy(kViewer, Copied::kFile), Continue(kHost), Dial()}},
    {"ACopyMadeAfterTheHostGaveUpArrivesWhenTheViewerDialsAgain",
     {Dial(), Stop(kViewer), GiveUp(kHost), Copy(kHost, Copied::kFolder), Continue(kViewer),
      Dial()}},
    {"CopiesBothEndsMadeWhileCutStayWhereTheyWereMade",
     {Dial(), LinkLost(), Copy(kHost), Copy(kViewer, Copied::kFile), Dial(), Copy(kHost)}},
};

class ClipboardExchangeRowTest : public testing::TestWithParam<Row> {};

TEST_P(ClipboardExchangeRowTest, HoldsAsAPersonExpects) {
    const Row& row = GetParam();
    TwoEnds run;
    for (const Step& step : row.steps) {
        ASSERT_TRUE(run.Allows(step))
            << "the row no longer plays as written at: " << Describe(step);
        const auto differences = run.Play(step);
        ASSERT_FALSE(differences) << Describe(run.Played()) << *differences;
    }
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Found, ClipboardExchangeRowTest, testing::ValuesIn(kFoundRows), RowName);
INSTANTIATE_TEST_SUITE_P(Away, ClipboardExchangeRowTest, testing::ValuesIn(kAwayRows), RowName);

TEST(ClipboardExchangeModel, RandomSequencesWithFixedSeedsHold) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        if (const auto failure = Check(RandomSteps(seed, 80))) {
            const std::vector<Step> shrunk = Shrink(failure->played);
            ADD_FAILURE() << "seed " << seed << ", shrunk to:\n"
                          << Describe(shrunk) << Check(shrunk)->what;
        }
    }
}

}  // namespace
}  // namespace velmor::test::clipmodel
