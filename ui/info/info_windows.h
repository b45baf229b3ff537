#pragma once

#include <memory>

class QDialog;
class QWidget;

namespace nemiro::ui {

// Modal; each returns when its window has been closed. Created anew at each opening.
void OpenAboutBox(QWidget* parent);
void OpenFileDescriptions(QWidget* parent);

// The windows themselves, built and filled but not shown.
std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent);
std::unique_ptr<QDialog> MakeFileDescriptions(QWidget* parent);

}  // namespace nemiro::ui
