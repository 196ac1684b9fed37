#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmor::app {

// What became of a request to open a folder: nothing when it was opened, else why not,
// in a sentence for the person.
using FolderOpened = std::function<void(const std::optional<QString>& failure)>;

// Opens `folder` in the desktop's file manager through xdg-open, the freedesktop.org
// opener, found in $PATH. `done` runs once on this (the interface) thread: at once when
// xdg-open is missing or cannot start, else when it ends, unless `owner` goes first.
void OpenFolder(QObject& owner, const std::filesystem::path& folder, FolderOpened done);

}  // namespace velmor::app
