#include "ui/editors/record_dialog.h"

namespace nemiro::ui {

void OpenRecordDialog(Kind, const std::filesystem::path&) {}
void CloseRecordDialogs() {}

}  // namespace nemiro::ui
