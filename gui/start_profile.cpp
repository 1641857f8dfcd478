/*
 * Makes a profile's path absolute, against the current working directory, before the window opens
 * it.
 */
#include "gui/start_profile.h"

#include <QFileInfo>
#include <QString>

#include "gui/umain.h"

namespace zemlo::gui {

bool OpenStartProfile(TfrmMain& window, const std::string& path) {
  return window.OpenProfile(
      QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
}

}  // namespace zemlo::gui
