#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

#include "tests/e2e/scenario/scenario_machine.h"

namespace velmor::test {

// `area` of a screen (BGRA rows, `width` by `height`) as the recogniser reads best: dark
// on light, grey. The darkest channel keeps coloured text (the ID in amber, the code in
// green) as dark as black text against the pale background. A null picture when the
// screen is empty or the area leaves it.
QImage ReadablePart(const std::vector<uint8_t>& bgra, int width, int height,
                    const ScreenRect& area);

}  // namespace velmor::test
