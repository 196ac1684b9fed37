#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <vector>

#include "platform/display_blanker.h"
#include "platform/pixel_region.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

// One active monitor (CRTC) with the gamma ramps it had before it went black.
struct BlankedMonitor {
    RRCrtc crtc = 0;
    PixelRect frame;
    std::vector<unsigned short> red, green, blue;
};

common::Unexpected BlankFailure(common::ErrorCode code, const char* message) {
    return common::Fail(code, message, common::ErrorCategory::kPlatform);
}

// Every active monitor with its current ramps. Fails when a monitor has no ramps.
common::Result<std::vector<BlankedMonitor>> ReadActiveMonitors(Display* display) {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr) {
        return BlankFailure(common::ErrorCode::kPlatformFailure,
                            "the X server did not list its monitors");
    }
    std::vector<BlankedMonitor> monitors;
    bool rampless = false;
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
        if (info == nullptr) {
            continue;
        }
        const bool active = info->mode != None;
        const PixelRect frame{info->x, info->y, info->x + static_cast<int32_t>(info->width),
                              info->y + static_cast<int32_t>(info->height)};
        XRRFreeCrtcInfo(info);
        if (!active) {
            continue;
        }
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, resources->crtcs[i]);
        if (gamma == nullptr || gamma->size <= 0) {
            rampless = true;
        } else {
            monitors.push_back({resources->crtcs[i],
                                frame,
                                {gamma->red, gamma->red + gamma->size},
                                {gamma->green, gamma->green + gamma->size},
                                {gamma->blue, gamma->blue + gamma->size}});
        }
        if (gamma != nullptr) {
            XRRFreeGamma(gamma);
        }
    }
    XRRFreeScreenResources(resources);
    if (rampless) {
        return BlankFailure(common::ErrorCode::kPlatformFailure,
                            "the X server offers no gamma ramps to black the monitors out");
    }
    if (monitors.empty()) {
        return BlankFailure(common::ErrorCode::kNotFound, "no monitor is active");
    }
    return monitors;
}

// Sets each monitor's ramps to its saved ones, or to black.
void SetRamps(Display* display, const std::vector<BlankedMonitor>& monitors, bool black) {
    for (const BlankedMonitor& monitor : monitors) {
        const auto size = monitor.red.size();
        XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(size));
        if (black) {
            std::fill_n(gamma->red, size, 0);
            std::fill_n(gamma->green, size, 0);
            std::fill_n(gamma->blue, size, 0);
        } else {
            std::copy(monitor.red.begin(), monitor.red.end(), gamma->red);
            std::copy(monitor.green.begin(), monitor.green.end(), gamma->green);
            std::copy(monitor.blue.begin(), monitor.blue.end(), gamma->blue);
        }
        XRRSetCrtcGamma(display, monitor.crtc, gamma);
        XRRFreeGamma(gamma);
    }
}

// Blacks the monitors out through their RandR gamma ramps: the CRTCs scan out black
// while the framebuffer keeps the desktop. A short-lived connection per call, because
// X keeps gamma ramps after the client that set them disconnects.
class X11GammaBlanker final : public DisplayBlanker {
  public:
    ~X11GammaBlanker() override { Restore(); }

    common::Result<void> Blank() override {
        if (!blanked_.empty()) {
            return {};
        }
        auto connection = X11Connection::Open();
        if (!connection) {
            return common::Unexpected{connection.error()};
        }
        Display* display = (*connection)->Get();
        int major = 0, minor = 0;
        if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
            return BlankFailure(common::ErrorCode::kPlatformFailure,
                                "the X server offers no gamma ramps (RANDR 1.2 is missing)");
        }
        auto monitors = ReadActiveMonitors(display);
        if (!monitors) {
            return common::Unexpected{monitors.error()};
        }
        X11ErrorTrap trap(display);
        SetRamps(display, *monitors, /*black=*/true);
        if (trap.Failed()) {
            SetRamps(display, *monitors, /*black=*/false);
            return BlankFailure(common::ErrorCode::kPlatformFailure,
                                "the X server refused to change the gamma ramps");
        }
        blanked_ = std::move(*monitors);
        return {};
    }

    bool Refresh() override {
        if (blanked_.empty()) {
            return false;
        }
        auto connection = X11Connection::Open();
        if (!connection) {
            return false;
        }
        Display* display = (*connection)->Get();
        auto now = ReadActiveMonitors(display);
        if (!now) {
            return false;
        }
        bool changed = now->size() != blanked_.size();
        std::vector<BlankedMonitor> added;
        for (BlankedMonitor& monitor : *now) {
            auto known = std::find_if(blanked_.begin(), blanked_.end(),
                                      [&](const auto& old) { return old.crtc == monitor.crtc; });
            if (known == blanked_.end()) {
                added.push_back(monitor);
                changed = true;
                continue;
            }
            changed = changed || known->frame != monitor.frame;
            // A monitor that stays keeps the ramps it had before it went black.
            monitor.red = std::move(known->red);
            monitor.green = std::move(known->green);
            monitor.blue = std::move(known->blue);
        }
        X11ErrorTrap trap(display);
        SetRamps(display, added, /*black=*/true);
        trap.Failed();
        blanked_ = std::move(*now);
        return changed;
    }

    void Restore() override {
        if (blanked_.empty()) {
            return;
        }
        if (auto connection = X11Connection::Open()) {
            X11ErrorTrap trap((*connection)->Get());
            // A monitor unplugged meanwhile fails here, which is fine.
            SetRamps((*connection)->Get(), blanked_, /*black=*/false);
            trap.Failed();
        }
        blanked_.clear();
    }

  private:
    std::vector<BlankedMonitor> blanked_;
};

}  // namespace

std::unique_ptr<DisplayBlanker> CreateDisplayBlanker() {
    return std::make_unique<X11GammaBlanker>();
}

}  // namespace velmor::platform
