#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"

class QWidget;

namespace nemiro::ui {

// Shows the add-record dialog of the kind without blocking: creates it when it is not open,
// else brings the open one to the front with its input as it was. The dialog is a parentless
// top-level window that finds its file in `folder`.
void OpenRecordDialog(Kind kind, const std::filesystem::path& folder);

// Closes every open add-record dialog without saving (the program is ending).
void CloseRecordDialogs();

// What a correction's OK does with the record checked from the boxes; true closes the dialog.
// It shows its own messages, over `dialog`.
using SaveCorrection = std::function<bool(const Record& record, QWidget* dialog)>;

// The kind's dialog, separate from its add dialog, filled with `texts` (one per field, in
// field order), modal to `owner` only and placed over it. OK refuses what the add dialog
// refuses, with the same messages, and what the line check reports of the record, with the
// check's messages; it hands the record to `save` instead of appending it, and closes without
// calling it when no box was changed.
QWidget* OpenCorrectionDialog(Kind kind, const std::vector<QString>& texts, QWidget* owner,
                              SaveCorrection save);

// The single-day schedule dialog, separate from its add dialog, with `date` in its date boxes
// and the focus in its text box, modal to `owner` only. OK refuses and saves as the add dialog
// does (to `folder`); `saved` runs after a save, before the dialog closes.
QWidget* OpenDayScheduleDialog(const std::filesystem::path& folder, Date date, QWidget* owner,
                               std::function<void()> saved);

}  // namespace nemiro::ui
