#pragma once

#include <filesystem>

#include "core/records.h"

namespace nemiro::ui {

// Shows the add-record dialog of the kind without blocking: creates it when it is not open,
// else brings the open one to the front with its input as it was. The dialog is a parentless
// top-level window that finds its file in `folder`.
void OpenRecordDialog(Kind kind, const std::filesystem::path& folder);

// Closes every open add-record dialog without saving (the program is ending).
void CloseRecordDialogs();

}  // namespace nemiro::ui
