#pragma once

#include <functional>

#include <QObject>

namespace velmor::ui {

// Calls `flipped` when the desktop's appearance turns from light to dark or back
// (SystemPrefersDark changes on a platform theme or application palette change), so
// that a window in System mode can call SetMode(ThemeMode::kSystem) again and redraw.
// Lives on the interface thread; create it after the QApplication.
class SystemAppearanceWatcher final : public QObject {
  public:
    explicit SystemAppearanceWatcher(std::function<void()> flipped);
    ~SystemAppearanceWatcher() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> flipped_;
    bool dark_;
};

}  // namespace velmor::ui
