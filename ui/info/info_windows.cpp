#include "ui/info/info_windows.h"

namespace nemiro::ui {

void OpenAboutBox(QWidget*) {}
void OpenFileDescriptions(QWidget*) {}

}  // namespace nemiro::ui
