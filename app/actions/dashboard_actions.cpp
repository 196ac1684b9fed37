/*
 * Turns dashboard control ids and field edits into actions. Activate sends each id to its handler
 * and then redraws the surface. Dial begins a dial context from the viewer service, shows the
 * connect card and runs the dial on a thread in dials_. cardDial_ records which dial the card
 * shows, so dismissing the card cancels only that dial. Confirmations and forms go through
 * ShowAlert and services_.showForm, and their callbacks act, reload lists and redraw later, only
 * once the person agrees. Identity fields save on every key and keep one flag per field, which the
 * finished handlers read and reset.
 */
#include "app/actions/dashboard_actions.h"

#include <QMenu>
#include <QTimer>
#include <utility>

#include "app/actions/alert_sheet.h"
#include "app/actions/dashboard_surface.h"
#include "base/logger.h"
#include "foundation/settings.h"
#include "net/dial_target.h"
#include "protocol/input_packet.h"
#include "viewer/viewer_session.h"

namespace velmor::app {
namespace {

// How long a copy badge stays lit, in milliseconds, before the timer in CopyWithBadge turns it
// off.
constexpr int kBadgeMs = 1500;
// The connect card's phase when no card is shown; dismissing the card sets it.
constexpr int kPhaseNone = 0;
// A user's disconnect, as the session-ending control's value.
constexpr uint64_t kEndingUserDisconnect = 1;

// Titles indexed by profile tag: OnProfileMenu passes each title's index to OnProfilePicked, so
// the order of the titles decides which profile each one picks.
const char* const kProfileTitles[] = {
    "Adaptive Quality (60-15 FPS)",
    "Best Quality - Ultra LAN (60 FPS)",
    "Balanced Quality - WAN (30 FPS)",
    "Best Performance - Low Bandwidth (15 FPS)",
};

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The ending packet is sent only while the session still has a socket (not -1); the session is
// closed in either case.
void EndSession(ViewerSession& session) {
    if (session.socket.load() != -1) {
        InputPacket ending;
        ending.msg = static_cast<uint32_t>(InputControlCode::SessionEnding);
        ending.value = kEndingUserDisconnect;
        session.SendPacket(ending);
    }
    session.CloseAsAsked();
}

}  // namespace

DashboardActions::DashboardActions(DashboardSurface& surface, ViewerService& viewer,
                                   Services services)
    : surface_(surface), viewer_(viewer), services_(std::move(services)) {}

void DashboardActions::Status(const QString& text) {
    surface_.SetStatusLine(text);
}

// Each handled id, including every permission id from kControlPermRefresh to kControlPermLast
// inclusive, gets exactly one Redraw after its handler; an unhandled id returns false without
// redrawing.
bool DashboardActions::Activate(int id) {
    switch (id) {
        case kControlCopyId:
            OnCopyId();
            break;
        case kControlCopyAccessCode:
            OnCopyAccessCode();
            break;
        case kControlRefreshAccessCode:
            OnRefreshAccessCode();
            break;
        case kControlConnect:
            OnDialFieldEnter();
            break;
        case kControlDisconnect:
            OnDisconnect();
            break;
        case kControlClearHistory:
            OnClearHistory();
            break;
        case kControlAddDevice:
            OnAddDevice();
            break;
        case kControlRemoveDevice:
            OnRemoveDevice();
            break;
        case kControlProfileMenu:
            OnProfileMenu();
            break;
        case kControlDismissConnectCard:
            OnDismissConnectCard();
            break;
        default:
            // Ids outside the permissions range that match no case, such as 12 (kControlPassword)
            // or 30, are not handled here.
            if (id < kControlPermRefresh || id > kControlPermLast)
                return false;
            OnPermissions(id);
            break;
    }
    surface_.Redraw();
    return true;
}

// The clipboard is written only when a writer is set, but the status line and the badge change
// either way.
void DashboardActions::CopyWithBadge(const std::string& text, bool localOnly, const QString& status,
                                     void (DashboardSurface::*badge)(bool)) {
    if (services_.writeClipboard)
        services_.writeClipboard(text, localOnly);
    Status(status);
    (surface_.*badge)(true);
    // Redraws now so the badge shows at once. The timer's context is this object, so the reset is
    // dropped if the actions are destroyed first.
    surface_.Redraw();
    // A second click within the time leaves the first reset in charge.
    QTimer::singleShot(kBadgeMs, this, [this, badge] {
        (surface_.*badge)(false);
        surface_.Redraw();
    });
}

// The ID is written without the local-only mark, so the clipboard sync may pass it on.
void DashboardActions::OnCopyId() {
    CopyWithBadge(services_.deviceId, false, QStringLiteral("Device ID copied to the clipboard."),
                  &DashboardSurface::SetCopiedIdRecently);
}

// The code admits whoever has it: it stays on this machine's clipboard and is never
// sent to a connected host by the clipboard sync.
void DashboardActions::OnCopyAccessCode() {
    CopyWithBadge(services_.accessCode.Current(), true,
                  QStringLiteral("Access code copied to the clipboard."),
                  &DashboardSurface::SetCopiedAccessCodeRecently);
}

// Only the code and the status line change here; the redraw comes from Activate.
void DashboardActions::OnRefreshAccessCode() {
    services_.accessCode.Regenerate();
    Status(QStringLiteral("New access code generated."));
}

// An empty target returns a default DialContext and leaves cardDial_ and the card as they were.
DialContext DashboardActions::Dial(const QString& target, bool meeting) {
    if (target.isEmpty())
        return {};
    const std::string utf8 = Utf8(target);
    common::Logger::GetCoreLogger()->info("[UI] User initiated connect to: {}", utf8);
    // cardDial_ is replaced before the card shows this target, so a later dismiss cancels this
    // dial and not an earlier one.
    cardDial_ = viewer_.Dials().Begin(meeting);
    surface_.SetConnectCard(kPhaseFinding, target, QString());
    surface_.Relayout();
    // The thread's lambda holds copies of runDial, the target and the dial, and reads nothing from
    // this object. With no runDial nothing starts and nothing is logged. If Start fails, only a
    // warning is logged. In both cases the dial stays begun and the card stays at the finding
    // phase.
    if (services_.runDial &&
        !dials_.Start([run = services_.runDial, utf8, dial = cardDial_] { run(utf8, dial); })) {
        common::Logger::GetCoreLogger()->warn("[UI] Could not start the dial: no thread.");
    }
    return cardDial_;
}

// Dials from the field as an ordinary dial: meeting stays false.
void DashboardActions::OnDialFieldEnter() {
    Dial(surface_.DialFieldText());
}

// Acts on the one session resolved here: the shown tab's, else the one accepted last.
void DashboardActions::OnDisconnect() {
    std::shared_ptr<ViewerSession> session = viewer_.Sessions().Active();
    // With no active session, the hosted sessions are ended instead. A null hostedSessions counts
    // as 0 ended. For example, two sessions ended give "All 2 remote sessions on this machine
    // ended."
    if (!session) {
        const size_t ended = services_.hostedSessions != nullptr
                                 ? EndHosted(services_.hostedSessions->Snapshot())
                                 : 0;
        Status(ended == 0 ? QStringLiteral("Nothing is connected.")
               : ended == 1
                   ? QStringLiteral("Remote session on this machine ended.")
                   : QStringLiteral("All %1 remote sessions on this machine ended.").arg(ended));
        return;
    }
    EndSession(*session);
    Status(QStringLiteral("Session closed."));
    common::Logger::GetCoreLogger()->info("[UI] User closed the active session.");
}

void DashboardActions::OnEndHostedSession(uint64_t id) {
    if (services_.hostedSessions == nullptr) {
        return;
    }
    std::vector<HostedSession> sessions = services_.hostedSessions->Snapshot();
    // Keeps only the entry whose id matches. If none matches, EndHosted gets an empty list,
    // returns 0 and the status says the session had already ended.
    std::erase_if(sessions, [id](const HostedSession& session) { return session.id != id; });
    Status(EndHosted(sessions) > 0 ? QStringLiteral("Remote session on this machine ended.")
                                   : QStringLiteral("That session had already ended."));
    // Redraws here because this handler is not reached through Activate.
    surface_.Redraw();
}

// Callers must check that hostedSessions is non-null. Only sessions for which End reports success
// are counted and logged to the activity list, named by name or, when the name is empty, by
// `from`.
size_t DashboardActions::EndHosted(const std::vector<HostedSession>& sessions) {
    size_t ended = 0;
    for (const HostedSession& session : sessions) {
        if (!services_.hostedSessions->End(session.id)) {
            continue;
        }
        ++ended;
        viewer_.Activity().Append("[-] You ended the remote session of " +
                                  (session.name.empty() ? session.from : session.name) + ".");
    }
    return ended;
}

// Cancels the dial the card shows: its later phases are dropped and a session it made
// is closed. Other tabs, and the session accepted before this dial, stay.
void DashboardActions::OnDismissConnectCard() {
    // A failed dial has nothing left to cancel, and id 0 means no dial has begun, so both skip
    // cancelling; the card is cleared in every case. Matching on dialId closes only the sessions
    // this dial made.
    if (surface_.ConnectPhase() != kPhaseFailed && cardDial_.id != 0) {
        viewer_.Dials().Cancel(cardDial_.id);
        for (const auto& session : viewer_.Sessions().Snapshot()) {
            if (session->dialId == cardDial_.id)
                session->CloseAsAsked();
        }
    }
    surface_.SetConnectCard(kPhaseNone, QString(), QString());
    surface_.Relayout();
}

// A saved device's row is stamped when its session is accepted, not when it is dialled:
// a dial that fails leaves the row as it was.
void DashboardActions::DashboardConnectToTarget(const std::string& target) {
    if (target.empty())
        return;
    // Goes through Dial, so the card and cardDial_ follow this dial as an ordinary one.
    Dial(QString::fromStdString(target));
}

void DashboardActions::DashboardSelectTarget(const std::string& target) {
    if (target.empty())
        return;
    // Only fills the dial field; nothing is dialled until Connect.
    surface_.SetDialFieldText(QString::fromStdString(target));
    surface_.Redraw();
}

// Does nothing without a showForm service. An empty target, such as Add with nothing selected,
// gives two empty fields without asking the address book for an alias.
void DashboardActions::DashboardEditAliasForTarget(const std::string& target) {
    if (!services_.showForm)
        return;
    FormRequest form;
    form.heading = QStringLiteral("Save a device");
    form.explanation = QStringLiteral(
        "Give a machine you connect to often a name, so you can reach it without remembering "
        "nine digits.");
    form.labels = {QStringLiteral("DEVICE ID"), QStringLiteral("NAME")};
    form.placeholders = {QStringLiteral("9-digit ID or IP address"),
                         QStringLiteral("e.g. Reception PC - Acme Ltd")};
    form.prefills = {QString::fromStdString(target),
                     target.empty()
                         ? QString()
                         : QString::fromStdString(services_.addressBook.AliasFor(target))};
    form.okTitle = QStringLiteral("Save");
    // Saved only what a dial can reach; the form stays open with the reason beside the ID.
    form.check = [](const QStringList& values) -> FormProblem {
        // QStringList::value returns an empty string for a missing index, so an absent ID field
        // reads as empty.
        const QString id = values.value(0);
        // A whitespace-only ID counts as empty. Problems are reported against field 0, the ID.
        if (id.trimmed().isEmpty())
            return {0, QStringLiteral("A device needs an ID.")};
        // An empty string from DialTargetProblem means the ID can be dialled; any other text is
        // shown as it stands.
        const std::string problem = DialTargetProblem(Utf8(id));
        if (!problem.empty())
            return {0, QString::fromStdString(problem)};
        return {};
    };
    // The third-button flag is ignored, and a cancelled form changes nothing.
    services_.showForm(form, [this](bool ok, const QStringList& values, bool) {
        if (!ok)
            return;
        const QString id = values.value(0);
        const QString name = values.value(1);
        // The address book logs the save itself.
        if (services_.addressBook.Save(Utf8(id), Utf8(name), "")) {
            Status(QStringLiteral("Saved %1.").arg(id));
        } else {
            Status(QStringLiteral("Could not write the saved-devices file."));
        }
        surface_.ReloadLists();
        surface_.Redraw();
    });
}

void DashboardActions::OnClearHistory() {
    // The history is cleared only when Clear is pressed. The callback runs after Activate has
    // already redrawn, so it redraws itself.
    ShowAlert(surface_.Window(), QMessageBox::Warning,
              QStringLiteral("Clear the connection history?"),
              QStringLiteral("The list of past connections on this computer is deleted. Saved "
                             "devices are not affected."),
              QStringLiteral("Clear"), QStringLiteral("Cancel"), [this](bool clear) {
                  if (!clear)
                      return;
                  viewer_.History().Clear();
                  surface_.ReloadLists();
                  Status(QStringLiteral("Connection history cleared."));
                  surface_.Redraw();
              });
}

void DashboardActions::OnAddDevice() {
    DashboardEditAliasForTarget(surface_.SelectedDeviceTarget());
}

void DashboardActions::OnRemoveDevice() {
    const std::string id = surface_.SelectedDeviceTarget();
    if (id.empty()) {
        Status(QStringLiteral("Select a device to remove first."));
        return;
    }
    DashboardRemoveDevice(id);
}

void DashboardActions::DashboardRemoveDevice(const std::string& id) {
    if (id.empty())
        return;
    const std::string alias = services_.addressBook.AliasFor(id);
    // Names the device by its alias when it has one, else by its ID. The sentence says "ID" for a
    // device ID and "address" for every other target kind.
    ShowAlert(surface_.Window(), QMessageBox::Warning,
              QStringLiteral("Remove %1?").arg(QString::fromStdString(alias.empty() ? id : alias)),
              ClassifyDialTarget(id).kind == DialTargetKind::Kind::kDeviceId
                  ? QStringLiteral("It is only removed from this list. You can still connect to "
                                   "it by typing its ID.")
                  : QStringLiteral("It is only removed from this list. You can still connect to "
                                   "it by typing its address."),
              QStringLiteral("Remove"), QStringLiteral("Cancel"), [this, id](bool remove) {
                  if (!remove)
                      return;
                  // Gone from the list either way; a write that failed leaves it in the
                  // file, which the next start reads.
                  const bool written = services_.addressBook.Remove(id);
                  // The selection is cleared and the lists reloaded whatever Remove returned.
                  surface_.ClearDeviceSelection();
                  surface_.ReloadLists();
                  Status(written ? QStringLiteral("Device removed.")
                                 : QStringLiteral("Could not write the saved-devices file: the "
                                                  "device is listed again after a restart."));
                  surface_.Redraw();
              });
}

void DashboardActions::OnProfileMenu() {
    // The menu deletes itself when closed, so a new one is built on each open.
    auto* menu = new QMenu(surface_.Window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int current = viewer_.Sessions().ChosenStreamProfile();
    for (int tag = 0; tag < static_cast<int>(std::size(kProfileTitles)); ++tag) {
        QAction* item = menu->addAction(QString::fromUtf8(kProfileTitles[tag]));
        item->setCheckable(true);
        // Checks the item whose index equals the current profile; a current value outside 0 to 3
        // checks none of the four.
        item->setChecked(tag == current);
        connect(item, &QAction::triggered, this, [this, tag] { OnProfilePicked(tag); });
    }
    QWidget* window = surface_.Window();
    // The anchor is in window coordinates, so it is mapped to global ones for popup; without a
    // window it is used unchanged.
    menu->popup(window ? window->mapToGlobal(surface_.ProfileMenuAnchor())
                       : surface_.ProfileMenuAnchor());
}

// Hosts already connected get the new profile at once, with the call state it travels in.
void DashboardActions::OnProfilePicked(int profile) {
    // Stored before the broadcast so that the hosts receive the new profile. Without a
    // callSwitches service, default switches travel with it.
    viewer_.Sessions().ChooseStreamProfile(profile);
    common::Logger::GetCoreLogger()->info("[UI] Network profile set to {}.", profile);
    BroadcastCallStateToSessions(viewer_.Sessions(), services_.callSwitches
                                                         ? services_.callSwitches()
                                                         : CallDeviceSwitches{});
    surface_.Redraw();
}

// X11 has no per-application privacy settings: remote input needs the XTest extension,
// and the screen, microphone and camera are open to the user's programs.
void DashboardActions::OnPermissions(int id) {
    // Only the refresh id checks anything, calling remoteInputAccepted each time; a missing
    // callback reads as not available. Every other id from 38 to 47 gets the same "nothing to
    // grant" line.
    if (id == kControlPermRefresh) {
        Status(services_.remoteInputAccepted && services_.remoteInputAccepted()
                   ? QStringLiteral("Remote input (XTest) is available. Permissions refreshed.")
                   : QStringLiteral("Remote input is not available: this X server lacks the "
                                    "XTest extension."));
        return;
    }
    Status(QStringLiteral("This desktop has no privacy setting for that: nothing to grant."));
}

void DashboardActions::NameFieldEdited(const QString& text) {
    // Each key overwrites the flag, so it reflects only the latest key's save.
    nameSaved_ =
        AfterIdentitySaved(settings::SetDisplayName(Utf8(text)), QStringLiteral("Your name"));
}

void DashboardActions::OrganizationFieldEdited(const QString& text) {
    organisationSaved_ = AfterIdentitySaved(settings::SetOrganization(Utf8(text)),
                                            QStringLiteral("Your organisation"));
}

bool DashboardActions::AfterIdentitySaved(const common::Result<void>& saved, const QString& what) {
    // On failure the fields are reset to what the settings hold, which removes the rejected key,
    // and the status line quotes the store's error. The redraw happens either way.
    if (!saved) {
        common::Logger::GetCoreLogger()->warn("[UI] {} could not be saved: {}", what.toStdString(),
                                              saved.error().message);
        surface_.SetIdentityFields(QString::fromStdString(settings::DisplayName()),
                                   QString::fromStdString(settings::Organization()));
        Status(QStringLiteral("%1 could not be saved: %2")
                   .arg(what, QString::fromStdString(saved.error().message)));
    }
    surface_.Redraw();
    return saved.has_value();
}

void DashboardActions::NameFieldFinished() {
    // std::exchange passes the flag as it stood and sets it back to true, so the next editing
    // starts as saved. For example, a failed last key logs one warning, and a later finish with no
    // edits logs "updated".
    LogFieldFinished(std::exchange(nameSaved_, true), "Display name");
}

void DashboardActions::OrganizationFieldFinished() {
    LogFieldFinished(std::exchange(organisationSaved_, true), "Organization");
}

void DashboardActions::LogFieldFinished(bool saved, const char* field) {
    if (saved) {
        common::Logger::GetCoreLogger()->info("[UI] {} updated.", field);
    } else {
        common::Logger::GetCoreLogger()->warn(
            "[UI] {} not updated: the last change could not be saved.", field);
    }
}

}  // namespace velmor::app
