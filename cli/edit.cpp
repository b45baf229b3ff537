#include "core/edit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "cli/commands.h"
#include "core/check.h"
#include "core/cp932.h"
#include "core/fd.h"
#include "core/save.h"
#include "exchange/import_text.h"

namespace nemiro::cli {

namespace {

// Binary mode leaves the bytes as they are, since the result is compared with the text given to
// the editor to tell whether anything changed.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteWhole(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails late, as on a full disk, still shows in
    // the stream state returned next.
    out.close();
    return bool(out);
}

// $VISUAL, else $EDITOR, else `editor` (Debian's choice of the system), else vi. The command
// runs through the shell, so that "emacs -nw" or "code --wait" work as in other programs.
int RunEditor(const std::filesystem::path& file, const Terminal& term) {
    std::string command;
    // The first variable with a value wins; one set to an empty string counts as unset.
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            // The shell splits the user's command into words, but "$@" hands over the file path as
            // one argument even when it contains spaces.
            command = std::string(value) + " \"$@\"";
            break;
        }
    }
    if (command.empty()) {
        command =
            "if command -v editor >/dev/null 2>&1; then exec editor \"$@\"; "
            "else exec vi \"$@\"; fi";
    }
    // Buffered messages have to reach the terminal before the editor takes it over.
    term.out.flush();
    term.err.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    // The second "sh" becomes $0 and the file $1, so "$@" is just the file. If the shell cannot be
    // started, _exit leaves without flushing the stream buffers copied from the parent; 127 is
    // also what a shell gives for a command it cannot find.
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (RetryOnEintr([&] { return ::waitpid(child, &status, 0); }) < 0) {
        return -1;
    }
    // Death by a signal is folded into the status as shells do it: signal 2 gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A yes-or-no question on the terminal; without one, or at the end of input, no.
bool Ask(const std::string& question, const Terminal& term) {
    if (!term.interactive) {
        term.err << "nemiro-cli: 標準入力が端末ではないため、ここでやめます。\n";
        return false;
    }
    for (;;) {
        // Only the listed spellings count, so "Yes" or an empty line asks again. The question goes
        // to `err`, apart from the results on `out`.
        term.err << question << " [y/n] " << std::flush;
        std::string answer;
        if (!std::getline(term.in, answer)) {
            return false;
        }
        if (answer == "y" || answer == "Y" || answer == "yes") {
            return true;
        }
        if (answer == "n" || answer == "N" || answer == "no") {
            return false;
        }
    }
}

// A private folder for the text the editor sees, removed at the end unless the user's edit
// has to be kept there.
class EditFolder {
public:
    EditFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nemiro-edit-XXXXXX";
        // mkdtemp fills in the X's inside the string itself and creates the folder with access for
        // its owner only. On failure path_ stays empty, which ok() reports and the destructor
        // skips.
        if (::mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
    }
    ~EditFolder() {
        if (!keep_ && !path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would remove the same folder when it is destroyed, perhaps while the other object
    // still uses it.
    EditFolder(const EditFolder&) = delete;
    EditFolder& operator=(const EditFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    void Keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The file as it is when editing begins, or nothing (said on `err`) when it cannot be edited.
std::optional<std::string> ReadForEdit(const std::filesystem::path& dataFile, std::ostream& err) {
    FileBytes file = ReadFileBytes(dataFile);
    // A data file that does not exist yet can still be edited; any other read error ends the
    // command.
    if (file.error && file.error->error != ENOENT) {
        err << Describe(*file.error) << "\n";
        return std::nullopt;
    }
    if (!LooksLikeUtf8(file.bytes) && !IsValidCp932(file.bytes)) {
        const size_t bad = FirstInvalidCp932(file.bytes);
        const size_t line =
            size_t(std::count(file.bytes.begin(), file.bytes.begin() + long(bad), '\n')) + 1;
        err << dataFile.string() << ":" << line
            << ": シフトJIS（CP932）として読めないバイトがあるため、編集できません"
               "（nemiro-cli check で確かめてください）。\n";
        return std::nullopt;
    }
    return std::move(file.bytes);
}

enum class SaveOutcome { Saved, Failed, ChangedMeanwhile };

// Nobody else's save waits while the editor runs: the lock is taken only now, and the file is
// written only when it still holds what the editor was given (else `current` is what it holds).
SaveOutcome SaveEdited(const std::filesystem::path& folder, Kind kind, std::string_view baseline,
                       const std::string& bytes, std::string& current, std::ostream& err) {
    bool changedMeanwhile = false;
    const std::optional<FileError> error =
        ChangeDataFile(folder, kind, [&](std::string_view now) -> std::optional<std::string> {
            // Comparing inside the callback checks the contents that ChangeDataFile hands over for
            // this very change, not an earlier read. Giving back nothing instead of bytes declines
            // the write, and the flag tells that apart from a save, as neither is an error.
            if (now != baseline) {
                changedMeanwhile = true;
                current = now;
                return std::nullopt;
            }
            return bytes;
        });
    if (error) {
        err << Describe(*error) << "\n";
        return SaveOutcome::Failed;
    }
    return changedMeanwhile ? SaveOutcome::ChangedMeanwhile : SaveOutcome::Saved;
}

// What the editor's exit says; gives whether the text it wrote may be all the user's work.
bool ReportEditorFailure(int status, const std::filesystem::path& textFile,
                         const std::string& given, std::ostream& err) {
    // Undoes RunEditor's 128 + n, so 130 is reported as signal 2. A shell that lost its own child
    // to a signal exits with the same kind of number.
    if (status > 128) {
        err << "nemiro-cli: エディタがシグナル " << status - 128 << " で止められました。\n";
    } else {
        err << "nemiro-cli: エディタが終了状態 " << status << " で終わりました。\n";
    }
    const std::optional<std::string> written = ReadWhole(textFile);
    // Text equal to what the editor was given holds no work worth keeping.
    return written && *written != given;
}

// The problems of the lines the edit wrote: a line left as it was keeps what it had, and the
// edit is not the place to hear of it again (`check` says it).
int ReportSaved(Kind kind, const std::string& name, const std::string& bytes,
                const std::vector<bool>& isNew,
                const std::optional<std::filesystem::path>& keptCopy, std::ostream& out) {
    out << name << " に保存しました。\n";
    if (keptCopy) {
        out << "先に編集した内容は " << keptCopy->string() << " に残してあります。\n";
    }
    const std::vector<std::string> problems = CheckBytes(kind, name, bytes, [&isNew](size_t line) {
        return line > isNew.size() || isNew[line - 1];
    });
    for (const std::string& problem : problems) {
        out << problem << "\n";
    }
    return problems.empty() ? kDone : kTrouble;
}

// An edit under way: the text the editor works on, in a private folder, and what the file held
// when the editor was given that text.
struct Edit {
    Edit(const std::filesystem::path& folder, Kind kind)
        : folder(folder), kind(kind), name(DataFilePath(folder, kind).string()) {}

    std::filesystem::path folder;
    Kind kind;
    std::string name;  // the data file's
    EditFolder temp;
    std::filesystem::path textFile;
    std::string baseline;  // what the file held when `given` was made of it
    std::string given;
    std::optional<std::filesystem::path> keptCopy;  // an earlier edit, set aside
};

// The end of an edit that writes nothing; the user's text is kept when it may hold work.
int GiveUp(Edit& edit, bool edited, std::ostream& err) {
    if (edited) {
        edit.temp.Keep();
        err << "nemiro-cli: 編集した内容は " << edit.textFile.string() << " に残してあります。\n";
    }
    err << "nemiro-cli: " << edit.name << " は変更していません。\n";
    return kTrouble;
}

int Unchanged(const Edit& edit, std::ostream& out) {
    out << "変更はありません。" << edit.name << " には何も書き込んでいません。\n";
    return kDone;
}

// Another program changed the file while the editor ran: the user's text is set aside, and the
// edit starts again from what the file holds now if the user wants it. Nothing when it does.
std::optional<int> StartAgainFrom(std::string current, Edit& edit, const Terminal& term) {
    const std::filesystem::path mine =
        edit.temp.path() / (std::string(FileName(edit.kind)) + ".edited.txt");
    std::error_code ignored;
    std::filesystem::copy_file(edit.textFile, mine,
                               std::filesystem::copy_options::overwrite_existing, ignored);
    term.err << "nemiro-cli: 編集している間に " << edit.name
             << " がほかのプログラムに変更されたため、書き込んでいません。\n"
             << "nemiro-cli: 編集した内容は " << mine.string() << " に残してあります。\n";
    if (Ask("今のファイルの内容でもう一度編集しますか？", term)) {
        edit.baseline = std::move(current);
        edit.given = EditText(edit.baseline);
        if (WriteWhole(edit.textFile, edit.given)) {
            edit.temp.Keep();
            edit.keptCopy = mine;
            return std::nullopt;
        }
    }
    edit.temp.Keep();
    term.err << "nemiro-cli: " << edit.name << " は変更していません。\n";
    return kTrouble;
}

// One round: the editor, then the save of what it wrote. The exit status, or nothing when the
// user edits again.
std::optional<int> EditOnce(Edit& edit, const Terminal& term) {
    if (const int status = RunEditor(edit.textFile, term); status != 0) {
        return GiveUp(edit, ReportEditorFailure(status, edit.textFile, edit.given, term.err),
                      term.err);
    }
    const std::optional<std::string> edited = ReadWhole(edit.textFile);
    if (!edited) {
        term.err << "nemiro-cli: " << edit.textFile.string() << " が読めません。\n";
        return GiveUp(edit, false, term.err);
    }
    if (*edited == edit.given) {
        return Unchanged(edit, term.out);
    }
    const EditedFile encoded = EditedBytes(edit.baseline, *edited);
    if (encoded.unencodable) {
        term.err << edit.textFile.string() << ":" << encoded.line
                 << ": シフトJIS（CP932）にない文字" << NameCharacter(*encoded.unencodable)
                 << "があり、保存できません。\n";
        if (Ask("もう一度編集しますか？", term)) {
            return std::nullopt;
        }
        return GiveUp(edit, true, term.err);
    }
    // Only line ends or a byte order mark changed: every line keeps its bytes.
    if (encoded.bytes == edit.baseline) {
        return Unchanged(edit, term.out);
    }
    std::string current;
    switch (SaveEdited(edit.folder, edit.kind, edit.baseline, encoded.bytes, current, term.err)) {
        case SaveOutcome::Saved:
            return ReportSaved(edit.kind, edit.name, encoded.bytes, encoded.isNew, edit.keptCopy,
                               term.out);
        case SaveOutcome::Failed:
            if (Ask("もう一度編集しますか？", term)) {
                return std::nullopt;
            }
            return GiveUp(edit, true, term.err);
        case SaveOutcome::ChangedMeanwhile:
            break;
    }
    return StartAgainFrom(std::move(current), edit, term);
}

}  // namespace

int RunEdit(const std::filesystem::path& folder, Kind kind, const Terminal& term) {
    std::optional<std::string> read = ReadForEdit(DataFilePath(folder, kind), term.err);
    if (!read) {
        return kTrouble;
    }
    Edit edit(folder, kind);
    if (!edit.temp.ok()) {
        term.err << "nemiro-cli: 一時フォルダを作れません: " << ReasonText(errno) << "\n";
        return kTrouble;
    }
    edit.textFile = edit.temp.path() / (std::string(FileName(kind)) + ".txt");
    edit.baseline = std::move(*read);
    edit.given = EditText(edit.baseline);
    if (!WriteWhole(edit.textFile, edit.given)) {
        term.err << "nemiro-cli: " << edit.textFile.string() << " に書き込めません。\n";
        return kTrouble;
    }
    for (;;) {
        if (const std::optional<int> done = EditOnce(edit, term)) {
            return *done;
        }
    }
}

}  // namespace nemiro::cli
