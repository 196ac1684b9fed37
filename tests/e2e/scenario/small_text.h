#pragma once

#include <string>
#include <vector>

#include "tests/e2e/scenario/scenario_machine.h"

namespace velmor::test {

// Small text on a machine's screen (a list row's length, "17 s"), read glyph by glyph.
// Read as a whole, the small font's thin glyphs are dropped or doubled ("17 s" as "7s",
// "2 min" as "22min", "1 min" as "min"); each glyph read on its own is read right.

// The pieces of text in `area`, top to bottom, left to right: runs of ink on one line,
// set apart from the next by more than a blank between words (a label, a number with its
// unit, an icon).
std::vector<ScreenRect> TextPieces(const ScenarioMachine& machine, const ScreenRect& area);

// The piece of small text `piece` (one of TextPieces) as its glyphs read one by one, a
// blank between its words: the glyphs of the n-th word are read for the n-th of
// `characters` alone (the last for any word beyond). "" when the screen cannot be read.
std::string ReadByGlyph(const ScenarioMachine& machine, const ScreenRect& piece,
                        const std::vector<std::string>& characters);

}  // namespace velmor::test
