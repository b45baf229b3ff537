#pragma once

// The conversions of `edit`: a data file as UTF-8 text with LF for an editor, and back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nemiro::cli {

// The file's lines as UTF-8, each followed by LF. A file saved as UTF-8 by mistake is taken
// as it is, so that saving it from the editor puts it right.
std::string EditText(std::string_view fileBytes);

// The edited text as the file's bytes: CP932, each line followed by CR LF. Fails on the first
// character without a CP932 form, naming it (UTF-8) and its line (from 1).
struct EditedFile {
    std::string bytes;
    size_t line = 0;
    std::optional<std::string> unencodable;
};
EditedFile EditedBytes(std::string_view text);

}  // namespace nemiro::cli
