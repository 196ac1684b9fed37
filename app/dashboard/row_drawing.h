#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "app/ui/geometry.h"

class QPainter;

namespace velmor::ui {

inline constexpr double kRowHeight = 54;

// "never connected", "just now", "N min ago", "N h ago" or "N d ago" for a device last
// connected at Unix second `then`, seen at `now`; a time in the future is "just now".
QString LastConnectedText(uint64_t then, uint64_t now);

// One connection-history card. `when`, `target` and `alias` are UTF-8 and drawn as
// plain text; `purposeLabel` (may be empty) goes before the outcome and `endingLabel`
// (may be empty) after it; `focused` rings the card in the accent colour.
void DrawHistoryRow(QPainter& p, const Rect& row, bool selected, const std::string& when,
                    const std::string& target, const std::string& alias,
                    const QString& outcomeLabel, const QString& endingLabel,
                    const QString& purposeLabel, uint32_t colour, uint32_t seconds,
                    bool focused = false);

// One saved-device card.
void DrawDeviceRow(QPainter& p, const Rect& row, bool selected, const std::string& alias,
                   const std::string& deviceId, const std::string& note,
                   const QString& lastConnected, bool focused = false);

// The pencil box of a row, with a few points of slack, in the list's coordinates.
Rect PencilHitRect(double listWidth, int row);

}  // namespace velmor::ui
