// A window that takes the keyboard of $DISPLAY and appends the text each key press
// types to the file named by its first argument, as an X application sees it: through
// the server's layout, with dead keys and other compose sequences composed by Xlib's own
// input method. With "keys" as second argument a press that types no printable text
// (Return, Home, Print, a keypad key without Num Lock) is written as its keysym's name in
// angle brackets ("<Home>"); modifier keys write nothing. The file appears once the
// window has the keyboard.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WaitForMap(Display* display, Window window) {
    XEvent event;
    while (XNextEvent(display, &event) == 0) {
        if (event.type == MapNotify && event.xmap.window == window) {
            return true;
        }
    }
    return false;
}

bool Printable(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const bool namesKeys = argc > 2 && std::strcmp(argv[2], "keys") == 0;
    // A UTF-8 locale every system has, so the text comes as UTF-8 and the compose
    // table is the one of UTF-8 locales; Xlib's built-in input method does the composing.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr || !XSupportsLocale()) {
        return 3;
    }
    XSetLocaleModifiers("@im=none");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 4;
    }
    // Told of every change of the key map, so a key remapped just before its press
    // reads as remapped, as toolkits that follow the keyboard extension do.
    int opcode = 0, xkbEvent = 0, xkbError = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor)) {
        return 9;
    }
    XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
    if (im == nullptr) {
        return 5;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                       window, XNFocusWindow, window, nullptr);
    if (ic == nullptr) {
        return 6;
    }
    XMapRaised(display, window);
    if (!WaitForMap(display, window)) {
        return 7;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSetICFocus(ic);
    XSync(display, False);
    FILE* out = std::fopen(argv[1], "a");
    if (out == nullptr) {
        return 8;
    }
    XEvent event;
    while (XNextEvent(display, &event) == 0) {
        if (XFilterEvent(&event, None)) {
            continue;
        }
        if (event.type == xkbEvent) {
            auto* xkb = reinterpret_cast<XkbEvent*>(&event);
            if (xkb->any.xkb_type == XkbMapNotify) {
                XkbRefreshKeyboardMapping(&xkb->map);
            }
            continue;
        }
        if (event.type != KeyPress) {
            continue;
        }
        char text[64];
        KeySym keysym = NoSymbol;
        Status status = 0;
        const int length = Xutf8LookupString(ic, &event.xkey, text, sizeof(text), &keysym, &status);
        const bool typed = (status == XLookupChars || status == XLookupBoth) && length > 0;
        if (typed && (!namesKeys || Printable(text, length))) {
            std::fwrite(text, 1, static_cast<size_t>(length), out);
        } else if (namesKeys && (status == XLookupKeySym || status == XLookupBoth) &&
                   !IsModifierKey(keysym)) {
            const char* name = XKeysymToString(keysym);
            std::fprintf(out, "<%s>", name != nullptr ? name : "?");
        }
        std::fflush(out);
    }
    return 0;
}
