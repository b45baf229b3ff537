#pragma once

class QWidget;

namespace nemiro::ui {

// Modal; each returns when its window has been closed. Created anew at each opening.
void OpenAboutBox(QWidget* parent);
void OpenFileDescriptions(QWidget* parent);

}  // namespace nemiro::ui
