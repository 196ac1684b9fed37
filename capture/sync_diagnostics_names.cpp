/*
 * Maps each sync-diagnostics enum value (plane, role, stage, action, violation, mode) to a fixed
 * upper-case name for the snapshot files and log lines. Each function is a switch with no default
 * case. A value that matches no case drops out to a fallback string: "UNKNOWN" for Plane, Role and
 * Stage, "NONE" for Action and Violation, and "?" for Mode. The returned views refer to string
 * literals, so they stay valid for the whole run.
 */
#include "capture/sync_diagnostics.h"

namespace velmor::syncdiag {

// A Plane cast from an integer outside the three enumerators reaches the "UNKNOWN" return below.
// The snapshot writers print that text exactly as returned.
std::string_view ToString(Plane plane) {
    switch (plane) {
        case Plane::kVideo:
            return "VIDEO";
        case Plane::kExact:
            return "EXACT";
        case Plane::kCompositor:
            return "COMPOSITOR";
    }
    return "UNKNOWN";
}

std::string_view ToString(Role role) {
    switch (role) {
        case Role::kHost:
            return "HOST";
        case Role::kViewer:
            return "VIEWER";
    }
    return "UNKNOWN";
}

std::string_view ToString(Stage stage) {
    switch (stage) {
        case Stage::kCapture:
            return "CAPTURE";
        case Stage::kVideoSubmit:
            return "VIDEO_SUBMIT";
        case Stage::kVideoEncode:
            return "VIDEO_ENCODE";
        case Stage::kVideoSend:
            return "VIDEO_SEND";
        case Stage::kExactEmit:
            return "EXACT_EMIT";
        case Stage::kExactSend:
            return "EXACT_SEND";
        case Stage::kNetworkRecv:
            return "NETWORK_RECV";
        case Stage::kVideoDecode:
            return "VIDEO_DECODE";
        case Stage::kExactApply:
            return "EXACT_APPLY";
        case Stage::kArbitrate:
            return "ARBITRATE";
        case Stage::kPresent:
            return "PRESENT";
    }
    return "UNKNOWN";
}

std::string_view ToString(Action action) {
    switch (action) {
        case Action::kNone:
            // kNone shares the fallback return with out-of-range values, so both print as "NONE"
            // and a reader of the output cannot tell them apart.
            break;
        case Action::kCaptured:
            return "CAPTURED";
        case Action::kVideoSubmitted:
            return "VIDEO_SUBMITTED";
        case Action::kVideoEncoded:
            return "VIDEO_ENCODED";
        case Action::kVideoReceived:
            return "VIDEO_RECEIVED";
        case Action::kVideoDecoded:
            return "VIDEO_DECODED";
        case Action::kExactGenerated:
            return "EXACT_GENERATED";
        case Action::kExactSent:
            return "EXACT_SENT";
        case Action::kExactReceived:
            return "EXACT_RECEIVED";
        case Action::kAccepted:
            return "ACCEPTED";
        case Action::kRejectedStale:
            return "REJECTED_STALE";
        case Action::kDisplayed:
            return "DISPLAYED";
        case Action::kPlaneSwitch:
            return "PLANE_SWITCH";
        case Action::kKeyframeReset:
            return "KEYFRAME_RESET";
        case Action::kRecovery:
            return "RECOVERY";
    }
    return "NONE";
}

std::string_view ToString(Violation violation) {
    switch (violation) {
        case Violation::kNone:
            // Same shape as Action: no violation and an unrecognised value both come out as
            // "NONE". The timeline writer calls this per event only when the violation is not
            // kNone.
            break;
        case Violation::kVideoProvenanceMismatch:
            return "VIDEO_PROVENANCE_MISMATCH";
        case Violation::kStaleVideoUpdate:
            return "STALE_VIDEO_UPDATE";
        case Violation::kStaleExactUpdate:
            return "STALE_EXACT_UPDATE";
        case Violation::kPlaneGenerationMismatch:
            return "PLANE_GENERATION_MISMATCH";
        case Violation::kCompositorGenerationRegression:
            return "COMPOSITOR_GENERATION_REGRESSION";
        case Violation::kUnknownGeneration:
            return "UNKNOWN_GENERATION";
        case Violation::kVideoEpochMismatch:
            return "VIDEO_EPOCH_MISMATCH";
        case Violation::kSequenceRegression:
            return "SEQUENCE_REGRESSION";
        case Violation::kDecoderGenerationMismatch:
            return "DECODER_GENERATION_MISMATCH";
        case Violation::kViewerHostStateMismatch:
            return "VIEWER_HOST_STATE_MISMATCH";
    }
    return "NONE";
}

std::string_view ToString(Mode mode) {
    switch (mode) {
        case Mode::kDisabled:
            return "DISABLED";
        case Mode::kNormal:
            return "NORMAL";
        case Mode::kVerbose:
            return "VERBOSE";
        case Mode::kForensic:
            return "FORENSIC";
    }
    // This fallback is "?" rather than a word, so any text matching on mode names sees "?" for an
    // unlisted Mode.
    return "?";
}

}  // namespace velmor::syncdiag
