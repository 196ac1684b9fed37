#pragma once

#include <QPaintDevice>

namespace velmor::test {

// A paint device of a fixed size at 96 dpi, for a test's own paint engine that records
// what a draw pass does rather than its pixels.
class SizedPaintDevice : public QPaintDevice {
  public:
    SizedPaintDevice(int width, int height) : width_(width), height_(height) {}

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return width_;
            case PdmHeight:
                return height_;
            case PdmWidthMM:
                return width_ * 254 / 960;
            case PdmHeightMM:
                return height_ * 254 / 960;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

  private:
    int width_;
    int height_;
};

}  // namespace velmor::test
