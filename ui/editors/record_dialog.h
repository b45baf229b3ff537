#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"

class QWidget;

namespace nemiro::ui {

// What the dialog's opener does with the record that OK checked, `dialog` being the dialog to
// show its messages over: saves it and gives true, which closes the dialog, or says why not
// and gives false, which keeps the dialog open with its input.
using TakeRecord = std::function<bool(const Record& record, QWidget* dialog)>;

// Shows the add-record dialog of the kind without blocking: creates it when it is not open,
// else brings the open one to the front with its input as it was. The dialog is a parentless
// top-level window; OK hands the record to `take` of the call that created it.
void OpenRecordDialog(Kind kind, TakeRecord take);

// Closes every open add-record dialog without saving (the program is ending).
void CloseRecordDialogs();

// The kind's dialog, separate from its add dialog, filled with `texts` (one per field, in
// field order), modal to `owner` only and placed over it. OK refuses what the add dialog
// refuses, with the same messages, and what the line check reports of the record, with the
// check's messages; it hands the record to `take`, and closes without calling it when no box
// was changed.
QWidget* OpenCorrectionDialog(Kind kind, const std::vector<QString>& texts, QWidget* owner,
                              TakeRecord take);

// The kind's dialog for one day, separate from its add dialog: the day in its date boxes (a
// period's start; a yearly kind's month and day) and the focus in its first empty box, modal
// to `owner` only. OK refuses what the add dialog refuses and hands the record to `take`, as the
// add dialog does.
QWidget* OpenDayDialog(Kind kind, Date date, QWidget* owner, TakeRecord take);

// A record's fields as the dialogs' boxes take them, in field order (flag and text decoded).
std::vector<QString> FieldTexts(const Record& record);

// The add dialogs' save: appends the record to its file in `folder`, and shows a failure over
// the dialog (which then stays open with its input).
TakeRecord AppendTo(const std::filesystem::path& folder);

}  // namespace nemiro::ui
