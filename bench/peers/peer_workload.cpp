// The peer harness's workload driver. It paints scripted desktop work on the host's X
// screen ($DISPLAY) and reads the viewer's X screen back, so every remote desktop under
// test is driven and judged from outside in the same way.
//
//   peer_workload prepare <typing|scrolling|window|photos|noise-photo|still|latency|keys|viewer>
//   peer_workload run <typing|scrolling|window|photos|noise-photo|still> <seconds>
//   peer_workload latency <viewer display> <changes> [one-colour|textured] [captured]
//   peer_workload keys <viewer display> <seconds> <photo every ms, 0 for none> [captured]
//   peer_workload compare <viewer display> <wait ms> [captured]
//   peer_workload snapshot <file.ppm>
//
// "captured" judges a viewer that shows the host's screen as our host captures it: a
// screen larger than the capture's cap shrunk to fit it, shown 1:1 at the top left.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display_geometry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kPage = 0xF4F4F0;
constexpr unsigned long kInk = 0x202428;
constexpr unsigned long kDesk = 0x2E4A62;
// The pointer rests in the bottom-right corner, which the comparison leaves out.
constexpr int kPointerCorner = 64;
// Reads from this size on go through shared memory where the X server offers it.
constexpr size_t kSharedReadPixels = 1 << 16;

// A screen-sized image the X server writes into through shared memory, kept for the
// process's life: made once, a 4K read takes milliseconds, where a new segment's pages
// and a read through the socket take most of a second on a busy machine and hold the
// X server up for a viewer that draws on it meanwhile.
class SharedImage {
  public:
    // Null when the server offers no shared memory of 32-bit pixels.
    static std::unique_ptr<SharedImage> Create(Display* display, int w, int h) {
        if (!XShmQueryExtension(display)) {
            return nullptr;
        }
        auto made = std::unique_ptr<SharedImage>(new SharedImage(display));
        made->image_ = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                       unsigned(DefaultDepth(display, DefaultScreen(display))),
                                       ZPixmap, nullptr, &made->segment_, unsigned(w), unsigned(h));
        if (made->image_ == nullptr || made->image_->bits_per_pixel != 32 ||
            made->image_->byte_order != LSBFirst) {
            return nullptr;
        }
        made->segment_.shmid =
            shmget(IPC_PRIVATE, size_t(made->image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (made->segment_.shmid < 0) {
            return nullptr;
        }
        void* memory = shmat(made->segment_.shmid, nullptr, 0);
        // Removed now, freed once both sides have let go of it.
        shmctl(made->segment_.shmid, IPC_RMID, nullptr);
        if (memory == reinterpret_cast<void*>(-1)) {
            return nullptr;
        }
        made->segment_.shmaddr = made->image_->data = static_cast<char*>(memory);
        if (!XShmAttach(display, &made->segment_)) {
            return nullptr;
        }
        made->attached_ = true;
        return made;
    }
    ~SharedImage() {
        if (attached_) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
        }
        if (segment_.shmaddr != nullptr) {
            shmdt(segment_.shmaddr);
        }
        if (image_ != nullptr) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    bool Fits(int w, int h) const { return image_->width == w && image_->height == h; }
    std::vector<uint32_t> Read(Window root, int x, int y) const {
        if (!XShmGetImage(display_, root, image_, x, y, AllPlanes)) {
            return {};
        }
        const int w = image_->width, h = image_->height;
        std::vector<uint32_t> pixels(size_t(w) * h);
        for (int row = 0; row < h; ++row) {
            const auto* line = reinterpret_cast<const uint32_t*>(
                image_->data + size_t(row) * image_->bytes_per_line);
            for (int column = 0; column < w; ++column) {
                pixels[size_t(row) * w + column] = line[column] & 0xFFFFFF;
            }
        }
        return pixels;
    }

  private:
    explicit SharedImage(Display* display) : display_(display) {}

    Display* display_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

struct XScreen {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    int width = 0;
    int height = 0;

    bool Open(const char* name) {
        // A server just started may not take connections yet.
        for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt) {
            display = XOpenDisplay(name);
            if (display == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (display == nullptr) {
            return false;
        }
        root = DefaultRootWindow(display);
        gc = XCreateGC(display, root, 0, nullptr);
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
        return true;
    }
    void Fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(display, gc, rgb);
        XFillRectangle(display, root, gc, x, y, unsigned(w), unsigned(h));
    }
    std::vector<uint32_t> Read(int x, int y, int w, int h) const {
        // Large reads go through shared memory where the server offers it (SharedImage).
        if (size_t(w) * h >= kSharedReadPixels) {
            std::vector<uint32_t> fast = ReadShared(x, y, w, h);
            if (!fast.empty()) {
                return fast;
            }
        }
        std::vector<uint32_t> pixels(size_t(w) * h, 0);
        XImage* image =
            XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        // Rows of 32-bit pixels are copied as they are, faster than pixel by pixel.
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int row = 0; row < h; ++row) {
            uint32_t* line = pixels.data() + size_t(row) * w;
            if (direct) {
                std::memcpy(line, image->data + size_t(row) * image->bytes_per_line, size_t(w) * 4);
            }
            for (int column = 0; column < w; ++column) {
                line[column] = direct ? line[column] & 0xFFFFFF
                                      : uint32_t(XGetPixel(image, column, row)) & 0xFFFFFF;
            }
        }
        XDestroyImage(image);
        return pixels;
    }
    // Empty when the server offers no shared memory or the read fails.
    std::vector<uint32_t> ReadShared(int x, int y, int w, int h) const {
        if (!shared || !shared->Fits(w, h)) {
            shared = SharedImage::Create(display, w, h);
        }
        return shared ? shared->Read(root, x, y) : std::vector<uint32_t>{};
    }
    mutable std::unique_ptr<SharedImage> shared;
};

XFontStruct* LoadFont(Display* display) {
    for (const char* name :
         {"-misc-fixed-medium-r-normal--18-*-*-*-*-*-iso8859-1", "9x15", "fixed"}) {
        if (XFontStruct* font = XLoadQueryFont(display, name)) {
            return font;
        }
    }
    return nullptr;
}

// Words of a made-up text, the same on every run.
class Words {
  public:
    std::string Line(size_t columns) {
        std::string line;
        while (line.size() < columns) {
            const size_t length = 2 + random_() % 8;
            for (size_t i = 0; i < length && line.size() < columns; ++i) {
                line += char('a' + random_() % 26);
            }
            line += ' ';
        }
        line.resize(columns);
        return line;
    }

  private:
    std::mt19937 random_{7};
};

// Text on a page, as an editor shows it.
struct Page {
    int left = 120;
    int top = 100;
    int width = 1200;
    int height = 860;
    int lineHeight = 0;
    int charWidth = 0;
    int ascent = 0;
    size_t columns = 0;
    int lines = 0;

    explicit Page(XScreen& s, XFontStruct* font) {
        width = std::min(width, s.width - left - 20);
        height = std::min(height, s.height - top - 20);
        ascent = font->ascent;
        lineHeight = font->ascent + font->descent + 2;
        charWidth = font->max_bounds.width;
        columns = size_t((width - 20) / charWidth);
        lines = (height - 20) / lineHeight;
        XSetFont(s.display, s.gc, font->fid);
    }
    void DrawLine(XScreen& s, int line, const std::string& text) const {
        XSetForeground(s.display, s.gc, kInk);
        XSetBackground(s.display, s.gc, kPage);
        XDrawImageString(s.display, s.root, s.gc, left + 10, top + 10 + line * lineHeight + ascent,
                         text.data(), int(text.size()));
    }
};

void Pace(Clock::time_point& next, std::chrono::microseconds step) {
    next += step;
    std::this_thread::sleep_until(next);
}

// A smooth, noisy picture like a photograph, different for each seed.
std::vector<uint32_t> Photo(int width, int height, int seed) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::mt19937 random(uint32_t(seed) * 977u + 1);
    const double a = 0.002 + 0.001 * seed, b = 0.003 + 0.0007 * seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double base = 0.5 + 0.5 * std::sin(x * a + y * b * 0.7 + seed);
            const double tone = 0.5 + 0.5 * std::cos(y * b - x * a * 0.5 + 2.0 * seed);
            const int noise = int(random() % 13) - 6;
            const int r = std::clamp(int(200 * base + 40 * tone) + noise, 0, 255);
            const int g = std::clamp(int(150 * tone + 60 * base) + noise, 0, 255);
            const int bl = std::clamp(int(120 + 100 * std::sin((x + y) * a * 1.3)) + noise, 0, 255);
            pixels[size_t(y) * width + x] = uint32_t(r << 16 | g << 8 | bl);
        }
    }
    return pixels;
}

// A still like a camera's photograph: broad tilted bands of colour, darker towards the
// frame's edges, under a sensor's fine grain (each channel its own, up to 15 levels
// either way). No tile of it is flat or like another, so every tile codes large, and
// each seed draws a different picture, the same on every run.
std::vector<uint32_t> NoisePhoto(int width, int height, int seed) {
    constexpr uint32_t kBands[] = {0x5B7FA6, 0xC9A56B, 0x6E8B4E, 0xB5655A, 0x8C7BA8, 0xD8C9A3};
    constexpr int kBandCount = int(sizeof(kBands) / sizeof(kBands[0]));
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::minstd_rand random(uint32_t(seed) * 7919u + 3);
    const double tilt = 0.2 + 0.15 * seed;
    const double bandHeight = height / 4.5;
    for (int y = 0; y < height; ++y) {
        const double dy = (2.0 * y - height) / height;
        for (int x = 0; x < width; ++x) {
            const double dx = (2.0 * x - width) / width;
            const double light = 1.0 - 0.3 * (dx * dx + dy * dy);
            const double position = (y + tilt * x) / bandHeight + seed;
            const int band = int(position);
            const double t = position - band;
            const double mix = t * t * (3 - 2 * t);
            const uint32_t a = kBands[(band + seed) % kBandCount];
            const uint32_t b = kBands[(band + seed + 1) % kBandCount];
            const uint32_t grain = uint32_t(random());
            uint32_t pixel = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const int shift = 16 - 8 * channel;
                const double tone =
                    ((a >> shift & 0xFF) * (1 - mix) + (b >> shift & 0xFF) * mix) * light;
                const int noise =
                    int(grain >> (8 * channel) & 15) + int(grain >> (8 * channel + 4) & 15) - 15;
                pixel |= uint32_t(std::clamp(int(tone) + noise, 0, 255)) << shift;
            }
            pixels[size_t(y) * width + x] = pixel;
        }
    }
    return pixels;
}

// A picture as wide as the screen, `rows` high (the screen's height when 0), at its top.
void PutPixels(XScreen& s, std::vector<uint32_t>& pixels, int rows = 0) {
    const int height = rows == 0 ? s.height : rows;
    XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 24,
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 unsigned(s.width), unsigned(height), 32, s.width * 4);
    XPutImage(s.display, s.root, s.gc, image, 0, 0, 0, 0, unsigned(s.width), unsigned(height));
    image->data = nullptr;
    XDestroyImage(image);
}

// The keys workload's screen: a picture viewer over the top three quarters, a terminal
// below it.
int PhotoHeight(const XScreen& s) {
    return s.height * 3 / 4;
}

// The desktop under the moving window: a gradient with a few icons.
Pixmap DesktopPixmap(XScreen& s) {
    const Pixmap desk = XCreatePixmap(s.display, s.root, unsigned(s.width), unsigned(s.height),
                                      unsigned(DefaultDepth(s.display, DefaultScreen(s.display))));
    for (int y = 0; y < s.height; y += 4) {
        XSetForeground(s.display, s.gc, kDesk + unsigned(y * 40 / s.height) * 0x010101u);
        XFillRectangle(s.display, desk, s.gc, 0, y, unsigned(s.width), 4);
    }
    for (int i = 0; i < 8; ++i) {
        XSetForeground(s.display, s.gc, 0xE0C060 - unsigned(i) * 0x101008);
        XFillRectangle(s.display, desk, s.gc, 30, 40 + i * 90, 48, 48);
    }
    return desk;
}

Pixmap WindowPixmap(XScreen& s, XFontStruct* font, int w, int h) {
    const Pixmap window =
        XCreatePixmap(s.display, s.root, unsigned(w), unsigned(h),
                      unsigned(DefaultDepth(s.display, DefaultScreen(s.display))));
    XSetForeground(s.display, s.gc, 0x3060A0);
    XFillRectangle(s.display, window, s.gc, 0, 0, unsigned(w), 28);
    XSetForeground(s.display, s.gc, kPage);
    XFillRectangle(s.display, window, s.gc, 0, 28, unsigned(w), unsigned(h - 28));
    XSetFont(s.display, s.gc, font->fid);
    XSetForeground(s.display, s.gc, kInk);
    Words words;
    const int lineHeight = font->ascent + font->descent + 2;
    for (int y = 40 + font->ascent; y < h - 6; y += lineHeight) {
        const std::string line = words.Line(size_t((w - 16) / font->max_bounds.width));
        XDrawString(s.display, window, s.gc, 8, y, line.data(), int(line.size()));
    }
    return window;
}

void Prepare(XScreen& s, const std::string& workload) {
    XWarpPointer(s.display, None, s.root, 0, 0, 0, 0, s.width - 1, s.height - 1);
    XFontStruct* font = LoadFont(s.display);
    if (workload == "typing" || workload == "scrolling" || workload == "still") {
        s.Fill(0, 0, s.width, s.height, kDesk);
        Page page(s, font);
        s.Fill(page.left, page.top, page.width, page.height, kPage);
        if (workload != "typing") {
            Words words;
            for (int line = 0; line < page.lines; ++line) {
                page.DrawLine(s, line, words.Line(page.columns));
            }
        }
    } else if (workload == "window") {
        const Pixmap desk = DesktopPixmap(s);
        XCopyArea(s.display, desk, s.root, s.gc, 0, 0, unsigned(s.width), unsigned(s.height), 0, 0);
    } else if (workload == "photos") {
        std::vector<uint32_t> photo = Photo(s.width, s.height, 0);
        PutPixels(s, photo);
    } else if (workload == "noise-photo") {
        std::vector<uint32_t> photo = NoisePhoto(s.width, s.height, 0);
        PutPixels(s, photo);
    } else if (workload == "latency") {
        s.Fill(0, 0, s.width, s.height, 0x303030);
    } else if (workload == "keys") {
        std::vector<uint32_t> photo = NoisePhoto(s.width, PhotoHeight(s), 0);
        PutPixels(s, photo, PhotoHeight(s));
        s.Fill(0, PhotoHeight(s), s.width, s.height - PhotoHeight(s), kPage);
    } else {
        // The viewer's own screen, in a colour no host picture shows.
        s.Fill(0, 0, s.width, s.height, 0xFF00FF);
    }
    XSync(s.display, False);
}

void Run(XScreen& s, const std::string& workload, double seconds) {
    XFontStruct* font = LoadFont(s.display);
    const auto end = Clock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
    auto next = Clock::now();
    if (workload == "typing") {
        // 20 characters a second, line after line.
        Page page(s, font);
        Words words;
        std::string line = words.Line(page.columns);
        size_t column = 0;
        int row = 0;
        while (Clock::now() < end) {
            XSetForeground(s.display, s.gc, kInk);
            XSetBackground(s.display, s.gc, kPage);
            XDrawImageString(s.display, s.root, s.gc, page.left + 10 + int(column) * page.charWidth,
                             page.top + 10 + row * page.lineHeight + page.ascent, &line[column], 1);
            XFlush(s.display);
            if (++column == line.size()) {
                column = 0;
                row = (row + 1) % page.lines;
                line = words.Line(page.columns);
            }
            Pace(next, std::chrono::milliseconds(50));
        }
    } else if (workload == "scrolling") {
        // Ten steps a second of three lines each, as a mouse wheel scrolls a page.
        Page page(s, font);
        Words words;
        for (int skip = 0; skip < page.lines; ++skip) {
            words.Line(page.columns);
        }
        const int step = 3;
        const int textTop = page.top + 10;
        const int textHeight = page.lines * page.lineHeight;
        while (Clock::now() < end) {
            XCopyArea(s.display, s.root, s.root, s.gc, page.left, textTop + step * page.lineHeight,
                      unsigned(page.width), unsigned(textHeight - step * page.lineHeight),
                      page.left, textTop);
            s.Fill(page.left, textTop + textHeight - step * page.lineHeight, page.width,
                   step * page.lineHeight, kPage);
            for (int line = page.lines - step; line < page.lines; ++line) {
                page.DrawLine(s, line, words.Line(page.columns));
            }
            XFlush(s.display);
            Pace(next, std::chrono::milliseconds(100));
        }
    } else if (workload == "window") {
        // A 480x360 window dragged 30 times a second round an ellipse.
        const int w = 480, h = 360;
        const Pixmap desk = DesktopPixmap(s);
        const Pixmap window = WindowPixmap(s, font, w, h);
        int lastX = -1, lastY = -1;
        for (int step = 0; Clock::now() < end; ++step) {
            const double angle = step * 0.05;
            const int x = int((s.width - w) / 2 + (s.width - w) / 2.5 * std::cos(angle));
            const int y = int((s.height - h) / 2 + (s.height - h) / 2.5 * std::sin(angle));
            if (lastX >= 0) {
                XCopyArea(s.display, desk, s.root, s.gc, lastX, lastY, unsigned(w), unsigned(h),
                          lastX, lastY);
            }
            XCopyArea(s.display, window, s.root, s.gc, 0, 0, unsigned(w), unsigned(h), x, y);
            XFlush(s.display);
            lastX = x;
            lastY = y;
            Pace(next, std::chrono::microseconds(33'333));
        }
    } else if (workload == "photos") {
        // A different full-screen photograph every second.
        std::vector<std::vector<uint32_t>> photos;
        for (int seed = 1; seed <= 3; ++seed) {
            photos.push_back(Photo(s.width, s.height, seed));
        }
        next = Clock::now();
        for (size_t swap = 0; Clock::now() < end; ++swap) {
            PutPixels(s, photos[swap % photos.size()]);
            XFlush(s.display);
            Pace(next, std::chrono::seconds(1));
        }
    } else if (workload == "noise-photo") {
        // A different grainy still every three seconds. The run ends at its last swap,
        // so the time until the viewer is exact counts from that swap.
        constexpr auto kHold = std::chrono::seconds(3);
        std::vector<std::vector<uint32_t>> photos;
        for (int seed = 1; seed <= 3; ++seed) {
            photos.push_back(NoisePhoto(s.width, s.height, seed % 3));
        }
        const auto start = Clock::now();
        const auto stop = start + std::chrono::microseconds(int64_t(seconds * 1e6));
        next = start;
        for (size_t swap = 0;; ++swap) {
            PutPixels(s, photos[swap % photos.size()]);
            XSync(s.display, False);
            if (next + kHold >= stop) {
                break;
            }
            Pace(next, kHold);
        }
    } else {
        std::this_thread::sleep_until(end);
    }
    XSync(s.display, False);
}

// Where an isolated change is probed: its centre alone for a square of one colour; for
// a textured one, five points across it, since one point of a photo or of text may keep
// the colour it had.
std::vector<std::pair<int, int>> ProbePoints(int x, int y, int side, bool textured) {
    const int c = side / 2;
    if (!textured) {
        return {{x + c, y + c}};
    }
    const int q = side / 4;
    return {{x + c, y + c},
            {x + q, y + q},
            {x + side - q, y + q},
            {x + q, y + side - q},
            {x + side - q, y + side - q}};
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    return std::abs(int(a >> 16) - int(b >> 16)) <= tolerance &&
           std::abs(int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF)) <= tolerance &&
           std::abs(int(a & 0xFF) - int(b & 0xFF)) <= tolerance;
}

// A 200x200 patch of photograph with two lines of text over it, different each time.
void PaintTexturedSquare(XScreen& s, XFontStruct* font, int x, int y, int side, int change) {
    std::vector<uint32_t> photo = Photo(side, side, change % 7 + 1);
    // Shifted so that patches of the same seed still differ.
    std::rotate(photo.begin(), photo.begin() + (change * 997) % photo.size(), photo.end());
    XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 24,
                                 ZPixmap, 0, reinterpret_cast<char*>(photo.data()), unsigned(side),
                                 unsigned(side), 32, side * 4);
    XPutImage(s.display, s.root, s.gc, image, 0, 0, x, y, unsigned(side), unsigned(side));
    image->data = nullptr;
    XDestroyImage(image);
    if (font != nullptr) {
        Words words;
        for (int skip = 0; skip < change % 13; ++skip) {
            words.Line(4);
        }
        XSetFont(s.display, s.gc, font->fid);
        XSetForeground(s.display, s.gc, kInk);
        XSetBackground(s.display, s.gc, kPage);
        const size_t columns = size_t(side / font->max_bounds.width);
        for (int line = 0; line < 2; ++line) {
            const std::string text = words.Line(columns);
            XDrawImageString(s.display, s.root, s.gc, x, y + 30 + line * 120 + font->ascent,
                             text.data(), int(text.size()));
        }
    }
}

// Isolated 200x200 changes 250 to 500 ms apart: from the moment the host's X server
// holds the change to the moment the viewer's screen shows it at every probe point.
// The host's screen as our host captures it: a screen larger than the capture's cap is
// shrunk with the box filter the host's X11 grabber uses (libyuv, platform/x11), so the
// viewer's pixels can be judged exactly rather than within a tolerance; any other screen
// comes back as it is.
std::vector<uint32_t> AsCaptured(std::vector<uint32_t> screen, int width, int height,
                                 const velmor::platform::PixelSize& captured) {
    if (captured.width == width && captured.height == height) {
        return screen;
    }
    std::vector<uint32_t> scaled(size_t(captured.width) * captured.height);
    libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(screen.data()), width * 4, width, height,
                      reinterpret_cast<uint8_t*>(scaled.data()), captured.width * 4, captured.width,
                      captured.height, libyuv::kFilterBox);
    for (uint32_t& pixel : scaled) {
        pixel &= 0xFFFFFF;
    }
    return scaled;
}

// Where a viewer shows a host pixel, and what it shows there: the pixel itself, or for a
// viewer of our host's captured picture (see AsCaptured) the capture pixel that covers
// it. That one is scaled from a block around it alone: a block of whole scaling periods
// (5 host pixels to 4 for 3840 to 3072) scales with the same step and phase as the
// whole screen, so it matches the host's picture pixel for pixel, at a fraction of the
// time a whole 4K screen takes.
class ProbeMapping {
  public:
    ProbeMapping(const XScreen& host, bool captured)
        : host_(host),
          size_(captured ? velmor::platform::DisplayPixelSize(host.width, host.height)
                         : velmor::platform::PixelSize{host.width, host.height}) {}

    std::pair<int, int> OnViewer(int x, int y) const {
        return {int(int64_t{x} * size_.width / host_.width),
                int(int64_t{y} * size_.height / host_.height)};
    }
    uint32_t Expected(int x, int y) const {
        if (size_.width == host_.width && size_.height == host_.height) {
            const std::vector<uint32_t> pixel = host_.Read(x, y, 1, 1);
            return pixel.empty() ? 0 : pixel[0];
        }
        const auto [cx, cy] = OnViewer(x, y);
        const Span across = BlockAround(cx, host_.width, size_.width);
        const Span down = BlockAround(cy, host_.height, size_.height);
        std::vector<uint32_t> block =
            host_.Read(across.first, down.first, across.length, down.length);
        if (block.empty()) {
            return 0;
        }
        const std::vector<uint32_t> scaled = AsCaptured(
            std::move(block), across.length, down.length, {across.captured, down.captured});
        return scaled[size_t(cy - down.firstCaptured) * across.captured +
                      (cx - across.firstCaptured)];
    }

  private:
    struct Span {
        int first = 0;
        int length = 0;
        int firstCaptured = 0;
        int captured = 0;
    };
    // Whole periods of `from` host pixels to `to` capture pixels around capture pixel
    // `c`, a few on each side of it where the screen has them.
    static Span BlockAround(int c, int from, int to) {
        const int divisor = std::gcd(from, to);
        const int hostPeriod = from / divisor, capturedPeriod = to / divisor;
        const int periods = to / capturedPeriod;
        const int reach = std::max(1, 8 / capturedPeriod);
        const int firstPeriod = std::max(0, c / capturedPeriod - reach);
        const int lastPeriod = std::min(periods - 1, c / capturedPeriod + reach);
        const int count = lastPeriod - firstPeriod + 1;
        return {firstPeriod * hostPeriod, count * hostPeriod, firstPeriod * capturedPeriod,
                count * capturedPeriod};
    }

    const XScreen& host_;
    velmor::platform::PixelSize size_;
};

int Latency(XScreen& host, XScreen& viewer, int changes, bool textured, bool captured) {
    constexpr uint32_t kColours[] = {0xE02020, 0x20E020, 0x2020E0, 0xE0E020, 0x20E0E0, 0xE020E0};
    constexpr int kSide = 200;
    constexpr int kTolerance = 24;
    XFontStruct* font = textured ? LoadFont(host.display) : nullptr;
    const ProbeMapping mapping(host, captured);
    std::mt19937 random(11);
    int missed = 0;
    for (int change = 0; change < changes; ++change) {
        const int x = int(random() % unsigned(host.width - kSide - kPointerCorner));
        const int y = int(random() % unsigned(host.height - kSide - kPointerCorner));
        const auto probes = ProbePoints(x, y, kSide, textured);
        std::vector<uint32_t> before;
        for (const auto& [px, py] : probes) {
            before.push_back(mapping.Expected(px, py));
        }
        if (textured) {
            PaintTexturedSquare(host, font, x, y, kSide, change);
        } else {
            // A square landing on an earlier one of its own colour would show no change.
            uint32_t colour = kColours[change % 6];
            if (before[0] == colour) {
                colour = kColours[(change + 1) % 6];
            }
            host.Fill(x, y, kSide, kSide, colour);
        }
        XSync(host.display, False);
        const auto painted = Clock::now();
        std::vector<uint32_t> expected;
        bool changesSomething = false;
        for (size_t i = 0; i < probes.size(); ++i) {
            expected.push_back(mapping.Expected(probes[i].first, probes[i].second));
            changesSomething = changesSomething || !Near(expected[i], before[i], kTolerance);
        }
        if (!changesSomething) {
            continue;  // the viewer would show it at once: nothing to time
        }
        bool seen = false;
        while (!seen && Clock::now() - painted < std::chrono::seconds(3)) {
            seen = true;
            for (size_t i = 0; i < probes.size() && seen; ++i) {
                const auto [vx, vy] = mapping.OnViewer(probes[i].first, probes[i].second);
                const std::vector<uint32_t> probe = viewer.Read(vx, vy, 1, 1);
                seen = !probe.empty() && Near(probe[0], expected[i], kTolerance);
            }
            if (!seen) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        if (seen) {
            std::printf("latency_ms %.2f\n",
                        std::chrono::duration<double, std::milli>(Clock::now() - painted).count());
        } else {
            ++missed;
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + random() % 251));
    }
    std::printf("missed %d\n", missed);
    return 0;
}

// Typing into the terminal under the picture viewer, a key a second (each a cell of the
// terminal turned ink, as a block character shows), while the viewer shows a new grainy
// picture every `photoEveryMs` (none when 0) from a thread of its own: for each key,
// from the moment the host's X server holds it to the moment the viewer's screen shows
// it ("key_ms"); a key not seen within 10 s is missed.
int Keys(XScreen& host, XScreen& viewer, double seconds, int photoEveryMs, bool captured) {
    constexpr auto kKeyEvery = std::chrono::seconds(1);
    constexpr auto kMissedAfter = std::chrono::seconds(10);
    constexpr int kTolerance = 24;
    const auto start = Clock::now();
    const auto end = start + std::chrono::microseconds(int64_t(seconds * 1e6));
    std::atomic<bool> typing{true};
    std::thread photos;
    if (photoEveryMs > 0) {
        photos = std::thread([&] {
            XScreen own;
            if (!own.Open(DisplayString(host.display))) {
                return;
            }
            std::vector<std::vector<uint32_t>> pictures;
            for (int seed = 1; seed <= 3; ++seed) {
                pictures.push_back(NoisePhoto(own.width, PhotoHeight(own), seed));
            }
            auto next = Clock::now();
            for (size_t swap = 0; typing; ++swap) {
                PutPixels(own, pictures[swap % pictures.size()], PhotoHeight(own));
                XSync(own.display, False);
                next += std::chrono::milliseconds(photoEveryMs);
                while (typing && Clock::now() < next) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            XCloseDisplay(own.display);
        });
    }
    XFontStruct* font = LoadFont(host.display);
    const int cellWidth = font->max_bounds.width;
    const int cellHeight = font->ascent + font->descent + 2;
    const int columns = (host.width - 2 * kPointerCorner) / cellWidth;
    const int rows = (host.height - PhotoHeight(host) - kPointerCorner) / cellHeight;
    const ProbeMapping mapping(host, captured);
    struct Key {
        Clock::time_point typed;
        int x, y;
        uint32_t expected;
    };
    std::vector<Key> waiting;
    int missed = 0;
    auto nextKey = start + kKeyEvery / 2;
    int typed = 0;
    while (Clock::now() < end || !waiting.empty()) {
        if (Clock::now() >= nextKey && Clock::now() < end) {
            const int x = kPointerCorner + (typed % columns) * cellWidth;
            const int y = PhotoHeight(host) + 4 + (typed / columns % rows) * cellHeight;
            ++typed;
            host.Fill(x, y, cellWidth, cellHeight, kInk);
            XSync(host.display, False);
            waiting.push_back({Clock::now(), x + cellWidth / 2, y + cellHeight / 2,
                               mapping.Expected(x + cellWidth / 2, y + cellHeight / 2)});
            nextKey += kKeyEvery;
        }
        std::erase_if(waiting, [&](const Key& k) {
            const auto [vx, vy] = mapping.OnViewer(k.x, k.y);
            const std::vector<uint32_t> probe = viewer.Read(vx, vy, 1, 1);
            const auto now = Clock::now();
            if (!probe.empty() && Near(probe[0], k.expected, kTolerance)) {
                std::printf("key_ms %.2f\n",
                            std::chrono::duration<double, std::milli>(now - k.typed).count());
                std::fflush(stdout);
                return true;
            }
            if (now - k.typed > kMissedAfter) {
                ++missed;
                return true;
            }
            return false;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    typing = false;
    if (photos.joinable()) {
        photos.join();
    }
    std::printf("missed %d\n", missed);
    return 0;
}

// Differing pixels between the host's screen (as captured, when `captured`) and the same
// area at the top left of the viewer's, outside the pointer's corner; waits up to
// `waitMs` for none. The time said is when the viewer's screen was read, since reading
// a 4K screen takes most of a second on a busy machine. The host's screen holds still
// meanwhile, so it is read once, after the viewer's first read.
int Compare(XScreen& host, XScreen& viewer, int waitMs, bool captured) {
    const auto start = Clock::now();
    const velmor::platform::PixelSize size =
        captured ? velmor::platform::DisplayPixelSize(host.width, host.height)
                 : velmor::platform::PixelSize{host.width, host.height};
    const int w = size.width, h = size.height;
    std::vector<uint32_t> a;
    const auto since = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };
    for (;;) {
        const auto read = Clock::now();
        const std::vector<uint32_t> b = w <= viewer.width && h <= viewer.height
                                            ? viewer.Read(0, 0, w, h)
                                            : std::vector<uint32_t>{};
        if (a.empty()) {
            a = AsCaptured(host.Read(0, 0, host.width, host.height), host.width, host.height, size);
        }
        size_t differing = 0;
        if (a.size() != b.size() || a.empty()) {
            differing = size_t(w) * h;
        } else {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const bool corner = x >= w - kPointerCorner && y >= h - kPointerCorner;
                    differing += !corner && a[size_t(y) * w + x] != b[size_t(y) * w + x] ? 1 : 0;
                }
            }
        }
        if (differing == 0 || since(Clock::now()) >= waitMs) {
            std::printf("differing %zu after_ms %.0f\n", differing, since(read));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The keys workload shows its pictures from a thread of its own.
    XInitThreads();
    const std::string command = argc > 1 ? argv[1] : "";
    XScreen host;
    if (!host.Open(nullptr)) {
        std::fprintf(stderr, "no host display\n");
        return 1;
    }
    if (command == "prepare" && argc == 3) {
        Prepare(host, argv[2]);
        return 0;
    }
    if (command == "snapshot" && argc == 3) {
        const std::vector<uint32_t> pixels = host.Read(0, 0, host.width, host.height);
        FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr) {
            return 1;
        }
        std::fprintf(file, "P6\n%d %d\n255\n", host.width, host.height);
        for (const uint32_t p : pixels) {
            const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
            std::fwrite(rgb, 1, 3, file);
        }
        std::fclose(file);
        return 0;
    }
    if (command == "run" && argc == 4) {
        Run(host, argv[2], std::atof(argv[3]));
        return 0;
    }
    XScreen viewer;
    const bool latency = command == "latency" && argc >= 4 && argc <= 6;
    const bool compare = command == "compare" && (argc == 4 || argc == 5);
    if (command == "keys" && (argc == 5 || argc == 6) && viewer.Open(argv[2])) {
        return Keys(host, viewer, std::atof(argv[3]), std::atoi(argv[4]),
                    argc == 6 && std::string(argv[5]) == "captured");
    }
    if ((latency || compare) && viewer.Open(argv[2])) {
        const std::vector<std::string> options(argv + 4, argv + argc);
        const auto given = [&](const char* option) {
            return std::find(options.begin(), options.end(), option) != options.end();
        };
        return latency
                   ? Latency(host, viewer, std::atoi(argv[3]), given("textured"), given("captured"))
                   : Compare(host, viewer, std::atoi(argv[3]), given("captured"));
    }
    std::fprintf(stderr, "usage: see the head of peer_workload.cpp\n");
    return 2;
}
