/*
 * Turns a clipboard picture into an LZ4-compressed 32-bit bottom-up DIB and back.
 * EncodeImagePayload checks the size, has BottomUpDib write the 40-byte header and reversed rows,
 * then writes the DIB length and one LZ4 block of it. DecodeImagePayload checks the announced
 * length against kMaxDibBytes, decompresses into a buffer of exactly that length and passes it to
 * DecodeDib. DecodeDib checks the header and copies the pixels into top-down BGRA.
 */
#include "clipboard/image_payload.h"

#include <lz4.h>

#include <climits>
#include <cstdlib>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/wire_bytes.h"

namespace velmor {
namespace {

constexpr uint32_t kDibHeaderBytes = 40;
constexpr size_t kLengthPrefixBytes = 4;

// Decode refusals all carry kDecodeFailed, while encode failures carry kInvalidArgument or
// kCodecFailure.
common::Unexpected Refuse(std::string_view why) {
    return common::Fail(common::ErrorCode::kDecodeFailed, why);
}

int32_t LoadI32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<int32_t>(LoadU32(bytes, offset));
}

// A positive DIB height means bottom-up rows, so source row height-1 is written first. Only size,
// width, height, planes, bit depth and image size are stored; every other header field,
// compression included, stays zero from the vector's zero fill.
std::vector<uint8_t> BottomUpDib(const platform::ClipboardImage& image) {
    const uint64_t rowBytes = uint64_t{image.width} * 4;
    const uint64_t pixelBytes = rowBytes * image.height;
    std::vector<uint8_t> dib(kDibHeaderBytes + pixelBytes);
    StoreU32(dib, 0, kDibHeaderBytes);
    StoreU32(dib, 4, image.width);
    StoreU32(dib, 8, image.height);
    StoreU16(dib, 12, 1);
    StoreU16(dib, 14, 32);
    // pixelBytes fits in 32 bits because the caller checked it against kMaxSentDibPixelBytes.
    StoreU32(dib, 20, static_cast<uint32_t>(pixelBytes));
    for (uint32_t row = 0; row < image.height; ++row) {
        const uint8_t* from = image.bgra.data() + (image.height - 1 - row) * rowBytes;
        uint8_t* to = dib.data() + kDibHeaderBytes + row * rowBytes;
        for (uint64_t x = 0; x < rowBytes; x += 4) {
            to[x] = from[x];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x + 2];
            to[x + 3] = 0;  // unused: the picture is sent opaque
        }
    }
    return dib;
}

}  // namespace

common::Result<std::vector<uint8_t>> EncodeImagePayload(const platform::ClipboardImage& image) {
    // Computed in 64 bits: a 70000x70000 picture holds 19600000000 pixel bytes, which would wrap
    // in 32.
    const uint64_t pixelBytes = uint64_t{image.width} * 4 * uint64_t{image.height};
    // The INT32_MAX checks keep width and height positive when read back as signed DIB fields.
    // bgra must match exactly, since BottomUpDib reads that many bytes.
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX ||
        image.height > INT32_MAX || pixelBytes > kMaxSentDibPixelBytes ||
        image.bgra.size() != pixelBytes) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("a {}x{} picture cannot be sent", image.width, image.height));
    }
    const std::vector<uint8_t> dib = BottomUpDib(image);
    // bound is LZ4's worst-case output size; it is not positive for input too large for LZ4.
    const int bound = LZ4_compressBound(static_cast<int>(dib.size()));
    if (bound <= 0) {
        return common::Fail(common::ErrorCode::kCodecFailure, "the picture is too large for LZ4");
    }
    // Sized for the worst case, then trimmed to the packed length below.
    std::vector<uint8_t> body(kLengthPrefixBytes + static_cast<size_t>(bound));
    StoreU32(body, 0, static_cast<uint32_t>(dib.size()));
    const int packed = LZ4_compress_default(reinterpret_cast<const char*>(dib.data()),
                                            reinterpret_cast<char*>(body.data() + 4),
                                            static_cast<int>(dib.size()), bound);
    if (packed <= 0) {
        return common::Fail(common::ErrorCode::kCodecFailure, "LZ4 could not pack the picture");
    }
    body.resize(kLengthPrefixBytes + static_cast<size_t>(packed));
    common::Logger::GetCoreLogger()->debug("[CLIPBOARD] Packed a {}x{} picture: {} bytes DIB.",
                                           image.width, image.height, dib.size());
    return body;
}

common::Result<platform::ClipboardImage> DecodeImagePayload(std::span<const uint8_t> body) {
    // At least the length prefix and one compressed byte.
    if (body.size() < kLengthPrefixBytes + 1) {
        return Refuse("the image payload is too short");
    }
    const uint32_t dibLength = LoadU32(body, 0);
    // The length must exceed the 40-byte header and stay within one largest picture, which caps
    // the allocation below before any decompressing.
    if (dibLength <= kDibHeaderBytes || dibLength > kMaxDibBytes) {
        return Refuse(fmt::format("the image payload announces a {}-byte DIB", dibLength));
    }
    const auto packed = body.subspan(kLengthPrefixBytes);
    if (packed.size() > INT_MAX) {
        return Refuse("the image payload is too long");
    }
    std::vector<uint8_t> dib(dibLength);
    // LZ4_decompress_safe writes at most dibLength bytes and returns a negative value on a
    // malformed block. Anything but exactly dibLength is refused, so a short block never leaves
    // zero-filled pixels.
    const int unpacked = LZ4_decompress_safe(
        reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(dib.data()),
        static_cast<int>(packed.size()), static_cast<int>(dibLength));
    if (unpacked != static_cast<int>(dibLength)) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Remote image failed to decompress ({} of {} bytes).", unpacked, dibLength);
        return Refuse("the image payload does not decompress to its announced length");
    }
    return DecodeDib(dib);
}

common::Result<platform::ClipboardImage> DecodeDib(std::span<const uint8_t> dib) {
    if (dib.size() <= kDibHeaderBytes) {
        return Refuse("the DIB has no pixels");
    }
    const uint32_t headerBytes = LoadU32(dib, 0);
    const int32_t width = LoadI32(dib, 4);
    const int32_t height = LoadI32(dib, 8);
    const uint16_t bitsPerPixel = LoadU16(dib, 14);
    const uint32_t compression = LoadU32(dib, 16);
    // INT_MIN has no magnitude in 32 bits; a header longer than the DIB points past it.
    if (headerBytes < kDibHeaderBytes || headerBytes > dib.size() || width <= 0 || height == 0 ||
        height == INT32_MIN) {
        return Refuse("the DIB header is not valid");
    }
    auto log = common::Logger::GetCoreLogger();
    if (compression != 0) {
        log->warn("[CLIPBOARD] Remote image uses DIB compression {} -- unsupported, ignoring.",
                  compression);
        return Refuse("compressed DIBs are not handled");
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        log->warn("[CLIPBOARD] Remote image is {} bpp -- only 24 and 32 are handled.",
                  bitsPerPixel);
        return Refuse("only 24- and 32-bit DIBs are handled");
    }
    // A negative height means top-down rows; llabs in 64 bits gives the row count.
    const uint64_t rows = static_cast<uint64_t>(std::llabs(int64_t{height}));
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    // Source rows are padded to 4 bytes: a 3-pixel 24-bit row is 9 bytes, rounded to 12.
    const uint64_t rowBytes = (uint64_t(width) * bytesPerPixel + 3) & ~uint64_t{3};
    const uint64_t outBytes = uint64_t(width) * 4 * rows;
    // dib.size() - headerBytes cannot wrap, since headerBytes was checked against dib.size().
    // Bounding outBytes keeps the output within the picture limit.
    if (rowBytes * rows > dib.size() - headerBytes || outBytes > kMaxSentDibPixelBytes) {
        return Refuse("the DIB is shorter than its pixels");
    }
    platform::ClipboardImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(rows);
    image.bgra.resize(outBytes);
    bool anyAlpha = false;
    for (uint64_t y = 0; y < rows; ++y) {
        // For a positive height, output row y takes source row rows-1-y; for a negative one, the
        // rows already run top-down.
        const uint64_t sourceRow = height > 0 ? rows - 1 - y : y;
        const uint8_t* from = dib.data() + headerBytes + sourceRow * rowBytes;
        uint8_t* to = image.bgra.data() + y * uint64_t(width) * 4;
        for (int32_t x = 0; x < width; ++x, from += bytesPerPixel, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            // 24-bit pixels carry no alpha and come out opaque.
            to[3] = bitsPerPixel == 32 ? from[3] : 0xFF;
            anyAlpha = anyAlpha || to[3] != 0;
        }
    }
    // An all-zero alpha, as BottomUpDib sends, is taken as no alpha, so the picture comes out
    // opaque rather than invisible.
    if (!anyAlpha) {
        for (size_t i = 3; i < image.bgra.size(); i += 4) {
            image.bgra[i] = 0xFF;
        }
    }
    return image;
}

}  // namespace velmor
