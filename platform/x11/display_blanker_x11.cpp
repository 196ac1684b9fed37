#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <vector>

#include "platform/display_blanker.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

struct SavedRamp {
    RRCrtc crtc = 0;
    std::vector<unsigned short> red, green, blue;
};

common::Unexpected BlankFailure(common::ErrorCode code, const char* message) {
    return common::Fail(code, message, common::ErrorCategory::kPlatform);
}

// Blacks the monitors out through their RandR gamma ramps: the CRTCs scan out black
// while the framebuffer keeps the desktop. A short-lived connection per call, because
// X keeps gamma ramps after the client that set them disconnects.
class X11GammaBlanker final : public DisplayBlanker {
  public:
    ~X11GammaBlanker() override { Restore(); }

    common::Result<void> Blank() override {
        if (!saved_.empty()) {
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
        std::vector<SavedRamp> saved;
        if (auto read = ReadActiveRamps(display, saved); !read) {
            return read;
        }
        X11ErrorTrap trap(display);
        for (const SavedRamp& ramp : saved) {
            XRRCrtcGamma* black = XRRAllocGamma(static_cast<int>(ramp.red.size()));
            std::fill_n(black->red, ramp.red.size(), 0);
            std::fill_n(black->green, ramp.red.size(), 0);
            std::fill_n(black->blue, ramp.red.size(), 0);
            XRRSetCrtcGamma(display, ramp.crtc, black);
            XRRFreeGamma(black);
        }
        if (trap.Failed()) {
            Apply(display, saved);
            return BlankFailure(common::ErrorCode::kPlatformFailure,
                                "the X server refused to change the gamma ramps");
        }
        saved_ = std::move(saved);
        return {};
    }

    void Restore() override {
        if (saved_.empty()) {
            return;
        }
        if (auto connection = X11Connection::Open()) {
            Apply((*connection)->Get(), saved_);
        }
        saved_.clear();
    }

  private:
    static common::Result<void> ReadActiveRamps(Display* display, std::vector<SavedRamp>& out) {
        XRRScreenResources* resources =
            XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
        if (resources == nullptr) {
            return BlankFailure(common::ErrorCode::kPlatformFailure,
                                "the X server did not list its monitors");
        }
        bool rampless = false;
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
            const bool active = info != nullptr && info->mode != None;
            if (info != nullptr) {
                XRRFreeCrtcInfo(info);
            }
            if (!active) {
                continue;
            }
            XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, resources->crtcs[i]);
            if (gamma == nullptr || gamma->size <= 0) {
                rampless = true;
            } else {
                out.push_back({resources->crtcs[i],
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
            out.clear();
            return BlankFailure(common::ErrorCode::kPlatformFailure,
                                "the X server offers no gamma ramps to black the monitors out");
        }
        if (out.empty()) {
            return BlankFailure(common::ErrorCode::kNotFound, "no monitor is active");
        }
        return {};
    }

    static void Apply(Display* display, const std::vector<SavedRamp>& ramps) {
        X11ErrorTrap trap(display);
        for (const SavedRamp& ramp : ramps) {
            XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(ramp.red.size()));
            std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
            std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
            std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
            // A monitor unplugged meanwhile fails here, which is fine.
            XRRSetCrtcGamma(display, ramp.crtc, gamma);
            XRRFreeGamma(gamma);
        }
        trap.Failed();
    }

    std::vector<SavedRamp> saved_;
};

}  // namespace

std::unique_ptr<DisplayBlanker> CreateDisplayBlanker() {
    return std::make_unique<X11GammaBlanker>();
}

}  // namespace velmor::platform
