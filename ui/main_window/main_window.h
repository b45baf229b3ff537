#pragma once

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"

namespace nemiro::ui {

using Clock = std::function<Date()>;

// The program's window. Creating it builds the panes from the files in `folder` for the date
// the clock gives; Redisplay creates a new one with the same folder and clock.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::filesystem::path folder, Clock clock = TodayDate);

    // The files the startup sequence could not handle, each once.
    const std::vector<FileError>& Failures() const { return failures; }

private:
    void BuildControls();
    void BuildMenus();
    void onExitClicked();       // Command1: closes this window
    void onRedisplayClicked();  // Command2: a new window in place of this one
    void onEndTriggered();      // the File menu's End: asks, then ends the program

    std::filesystem::path folder;
    Clock clock;
    std::vector<FileError> failures;
};

// The kind's add dialog (see OpenRecordDialog), whose OK appends the record to the kind's
// file in `folder`.
void OpenAddDialog(Kind kind, const std::filesystem::path& folder);

// The startup message naming each failed file and its reason; empty when nothing failed.
QString StartupFailureText(const std::vector<FileError>& failures);

// Creates a main window, tells of its startup failures in one message box, then shows it.
MainWindow* OpenMainWindow(const std::filesystem::path& folder, Clock clock = TodayDate);

}  // namespace nemiro::ui
