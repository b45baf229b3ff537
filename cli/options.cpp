#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"

namespace nemiro::cli {

namespace {

// getopt_long: in the C library, it takes options before and after the subcommand's
// arguments and leaves every message to us, so that all of them can be Japanese.
const char kFolderHelp[] =
    "  -d, --folder DIR   データのフォルダー（既定: nemiro-cli のあるフォルダー）\n"
    "  -h, --help         この説明を表示して終了する\n";

// Every option of a subcommand; a command's row says which of them it takes.
enum class Opt {
    Folder,
    Help,
    Date,
    Output,
    DryRun,
    Months,
    Url,
    User,
    PasswordCommand,
    Force,
    CaCert,
    Calendar,
    Create,
    Status,
    Days,
    AnniversaryDays,
};
struct OptionSpec {
    Opt id;
    const char* name;
    char shortName;  // 0: a long option only
    bool hasValue;
};
constexpr OptionSpec kOptionSpecs[] = {
    {Opt::Folder, "folder", 'd', true},
    {Opt::Help, "help", 'h', false},
    {Opt::Date, "date", 0, true},
    {Opt::Output, "output", 'o', true},
    {Opt::DryRun, "dry-run", 'n', false},
    {Opt::Months, "months", 0, true},
    {Opt::Url, "url", 0, true},
    {Opt::User, "user", 0, true},
    {Opt::PasswordCommand, "password-command", 0, true},
    {Opt::Force, "force", 0, false},
    {Opt::CaCert, "ca-cert", 0, true},
    {Opt::Calendar, "calendar", 0, true},
    {Opt::Create, "create", 0, false},
    {Opt::Status, "status", 0, false},
    {Opt::Days, "days", 0, true},
    {Opt::AnniversaryDays, "anniversary-days", 0, true},
};
constexpr size_t kOptionCount = std::size(kOptionSpecs);

// Opt::Date is 2 and so gives 4. Folder and Help give 1 and 2, which makes kCommonOptions 3.
constexpr unsigned Bit(Opt id) {
    return 1u << unsigned(id);
}
// Every command takes these.
constexpr unsigned kCommonOptions = Bit(Opt::Folder) | Bit(Opt::Help);

struct Command;

// A subcommand's command line, parsed: what its function is given.
struct Invocation {
    // The references point at the row in kCommands and at the caller's streams, so an Invocation
    // is meant to last for one call of run and not to be kept.
    const Command& command;
    std::filesystem::path folder;
    std::vector<std::string> arguments;
    std::array<std::optional<std::string>, kOptionCount> values;  // "" for an option without one
    std::ostream& out;
    std::ostream& err;
    // May be null for a command that runs in this process. For one marked inCompanion it is set,
    // because RunCli hands over to the companion before calling run without it.
    const IcsCommands* ics;

    // Empty when the option was not given. A flag that was given holds "", so flags are tested
    // with has_value() and not by their text.
    const std::optional<std::string>& Value(Opt id) const { return values[size_t(id)]; }
};

struct Command {
    const char* name;
    const char* arguments;  // after the name, in the usage line
    const char* summary;
    const char* help;  // the command's own options and what it does
    size_t minArguments, maxArguments;
    const char* required;  // what the first argument is, as a missing one is asked for
    unsigned options;      // besides kCommonOptions
    int (*run)(const Invocation&);
    bool inCompanion;  // needs libical: run by nemiro-cli-ics
};

int RunTodayCommand(const Invocation& call);
int RunMonthCommand(const Invocation& call);
int RunCheckCommand(const Invocation& call);
int RunEditCommand(const Invocation& call);
int RunExportIcsCommand(const Invocation& call);
int RunImportIcsCommand(const Invocation& call);
int RunImportHolidaysCommand(const Invocation& call);
int RunSyncCommand(const Invocation& call);
int RunNotifyCommand(const Invocation& call);

// What each command's --help says after the common options: its own options, then what it
// does, as it prints.

constexpr char kTodayHelp[] = R"(  --date YYYY-MM-DD  その日に見える内容を表示する（既定: 今日）

ウィンドウと同じ 記 念 日（3 行まで）、継 続 中（5 行まで）、
近　々（10 行まで）を、この順に見出しの下に表示します。
ファイルを作ったり変えたりはしません。
読めないファイルは空として扱い、標準エラー出力に書いて終了状態 1 にします。
)";

constexpr char kMonthHelp[] =
    R"(  --months N         その月から N か月分を表示する（既定: 1、120 まで）

YYYY-MM の月（既定: 今月）を日曜始まりのカレンダーにし、その月にかかる記録を
日付の順に 1 行ずつ表示します。記念日には年数を、期間には終わりの日を添えます。
端末では今日を反転、記録のある日を太字で表示し、端末でなければ記録のある日の
数字の後に「*」を付けます。ファイルを作ったり変えたりはしません。
読めないファイルは空として扱い、標準エラー出力に書いて終了状態 1 にします。
)";

constexpr char kCheckHelp[] = R"(
5 つのファイルの中で、ウィンドウが黙って飛ばす行や、意図どおりに表示できない行を
「ファイル:行: 内容」の形で 1 行ずつ表示します。見つかれば終了状態 1 です。
)";

constexpr char kEditHelp[] = R"(
KIND はファイル名（MEMORIAL, EVENT1, EVENT2, SCHE1, SCHE2。.DAT は付けても
付けなくてもよく、大文字小文字は問いません）。ファイルを UTF-8 の一時ファイルにして
$VISUAL、なければ $EDITOR、なければ editor（なければ vi）で開き、エディタが終わると
シフトJIS（CP932）・CR LF に戻して保存します。何も変えなければ何も書き込みません。
CP932 にない文字があれば、その行を示して編集し直すかやめるかを尋ねます（標準入力が
端末でなければやめます）。編集中にほかのプログラムがファイルを変えたときは書き込みません。
)";

constexpr char kExportIcsHelp[] = R"(  -o, --output FILE  FILE に書き出す（既定: 標準出力）

5 つのファイルの記録を終日の予定として iCalendar（RFC 5545）で書き出します。
記念日・毎年の記録は毎年繰り返す予定になります。日付にならない記録と、
読み込み直しても同じ記録に戻らない記録（制御文字を含むものなど）は除きます。
)";

constexpr char kImportIcsHelp[] =
    R"(  -n, --dry-run      加えるものを表示するだけで、何も書き込まない

1 日の予定は SCHE2.DAT、何日かにわたる予定は SCHE1.DAT、
毎年の予定は EVENT2.DAT か EVENT1.DAT に加えます（export-ics で書き出した予定は
元のファイルへ戻ります）。
すでにファイルにある記録は加えません。加えられない予定は理由とともに表示します。
)";

constexpr char kImportHolidaysHelp[] =
    R"(  -n, --dry-run      加えるものを表示するだけで、何も書き込まない

内閣府が公開している国民の祝日の CSV（シフトJIS か UTF-8。最初の行が見出し
「国民の祝日・休日月日,国民の祝日・休日名称」、次から「2027/1/1,元日」の形）を
単発スケジュールとして SCHE2.DAT に加えます。すでにあるものは加えません。
今日より前の祝日も加え、その件数を最後に示します。
)";

constexpr char kSyncHelp[] =
    R"(      --url URL      サーバーのアドレス、またはカレンダーのコレクションの URL
                     （初めての同期で指定し、見つけたカレンダーを覚えておく）
      --user NAME    サーバーのユーザー名（覚えておく）
      --calendar NAME
                     サーバーにカレンダーがいくつもあるとき、使うものの名前
      --create       カレンダーがなければ作る（名前の既定は nemiro）
      --ca-cert FILE 家庭のサーバーの証明書（または CA の証明書、PEM）を
                     このカレンダーでだけ信頼する（写しを覚えておく）
      --password-command CMD
                     CMD の標準出力の 1 行目をパスワードとして使う
  -n, --dry-run      送信・受信するものを表示するだけで、どちらも何も変えない
      --force        一方で記録が一度に多く消えるときも同期する
      --status       ネットワークを使わずに、前回の同期からの変更などを表示する

5 つのファイルの記録と CalDAV サーバーのカレンダーの予定を、
前回の同期からの変更を比べて双方向に合わせます。
パスワードは ~/.netrc、--password-command、端末での入力の順に求め、
どこにも保存しません。暗号化されない http:// は
このコンピューターのサーバーにだけ使えます。
両方で変わった記録は両方を残し「競合」と表示します。
)";

constexpr char kNotifyHelp[] =
    R"(      --days N       すべての記録を N 日前から前もって通知する（既定: 0）
      --anniversary-days N
                     記念日を N 日前から前もって通知する（既定: 3）
  -n, --dry-run      通知するものを表示するだけで、通知も記録もしない
      --date YYYY-MM-DD
                     その日を今日として通知する（既定: 今日）

今日の予定・記念日と、今日始まる期間・終わる期間を、デスクトップの通知で
知らせます（4 件以上のときは 1 つにまとめます）。前もっての通知（明日、3日後）と
当日の通知は、それぞれ 1 度だけです。送ったものはデータファイルの横の
.nemiro-notified に覚えておきます。前回から日があいたときは、その間（7 日まで）の
当日の通知を「M月D日（曜）の予定でした」として送ります。
通知サービスがないときは何も覚えず、終了状態 1 にします（次の実行で送ります）。
)";

constexpr Command kCommands[] = {
    {"today", "[--date YYYY-MM-DD]", "今日の 記念日・継続中・近々 を表示する", kTodayHelp, 0, 0,
     nullptr, Bit(Opt::Date), RunTodayCommand, false},
    {"month", "[YYYY-MM] [--months N]", "月のカレンダーとその月の記録を表示する", kMonthHelp, 0, 1,
     nullptr, Bit(Opt::Months), RunMonthCommand, false},
    {"check", "", "ファイルの中で表示されない行・正しく読めない行を調べる", kCheckHelp, 0, 0,
     nullptr, 0, RunCheckCommand, false},
    {"edit", "KIND", "ファイルを UTF-8 のエディタで安全に編集する", kEditHelp, 1, 1,
     "ファイルの種類（KIND）", 0, RunEditCommand, false},
    {"export-ics", "[--output FILE]", "すべての記録を iCalendar ファイルに書き出す", kExportIcsHelp,
     0, 0, nullptr, Bit(Opt::Output), RunExportIcsCommand, true},
    {"import-ics", "FILE [--dry-run]", "iCalendar ファイルの予定を記録に加える", kImportIcsHelp, 1,
     1, "ファイル（FILE）", Bit(Opt::DryRun), RunImportIcsCommand, true},
    {"import-holidays", "FILE [--dry-run]", "国民の祝日の CSV を SCHE2.DAT に加える",
     kImportHolidaysHelp, 1, 1, "ファイル（FILE）", Bit(Opt::DryRun), RunImportHolidaysCommand,
     false},
    {"sync",
     "[--url URL] [--user NAME] [--calendar NAME] [--create] [--ca-cert FILE]\n"
     "       [--password-command CMD] [--dry-run] [--force] [--status]",
     "CalDAV のカレンダーと記録を双方向に同期する", kSyncHelp, 0, 0, nullptr,
     Bit(Opt::DryRun) | Bit(Opt::Url) | Bit(Opt::User) | Bit(Opt::PasswordCommand) |
         Bit(Opt::Force) | Bit(Opt::CaCert) | Bit(Opt::Calendar) | Bit(Opt::Create) |
         Bit(Opt::Status),
     RunSyncCommand, true},
    {"notify", "[--days N] [--anniversary-days N] [--dry-run]\n       [--date YYYY-MM-DD]",
     "今日の予定と近づいた記念日をデスクトップに通知する", kNotifyHelp, 0, 0, nullptr,
     Bit(Opt::Days) | Bit(Opt::AnniversaryDays) | Bit(Opt::DryRun) | Bit(Opt::Date),
     RunNotifyCommand, true},
};

// A command that needs an argument says what it is when it is missing.
constexpr bool RequiredArgumentsNamed() {
    for (const Command& command : kCommands) {
        if ((command.minArguments > 0) != (command.required != nullptr)) {
            return false;
        }
    }
    return true;
}
static_assert(RequiredArgumentsNamed());

// Matches the whole name, case included; abbreviations are not accepted. The pointer leads into
// the static table and stays valid for the whole run.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

void PrintOverallHelp(std::ostream& out) {
    out << "使い方: nemiro-cli [--folder DIR] COMMAND [引数]\n"
           "\n"
           "ネミロのデータファイルを端末から扱います。\n"
           "\n"
           "コマンド:\n";
    for (const Command& command : kCommands) {
        std::string name = command.name;
        // Pads to a fixed column. The longest name, import-holidays, has 15 characters and keeps
        // two spaces; a name over 17 would be cut short here.
        name.resize(17, ' ');
        out << "  " << name << command.summary << "\n";
    }
    out << "\n"
           "オプション:\n"
        << kFolderHelp
        << "  -V, --version      版を表示して終了する\n"
           "\n"
           "各コマンドの説明は nemiro-cli COMMAND --help で表示します。\n"
           "終了状態: 0 完了、1 完了したが問題があった、2 使い方の誤り。\n";
}

std::string UsageLine(const Command& command) {
    std::string line = std::string("使い方: nemiro-cli ") + command.name;
    // check has an empty arguments text; without this test its usage line would get two spaces in
    // a row.
    if (*command.arguments) {
        line.append(" ").append(command.arguments);
    }
    return line + " [--folder DIR]";
}

// The shared options come first and command.help continues the same list. The help text of a
// command without options of its own starts with a line break, which sets its description apart.
void PrintCommandHelp(const Command& command, std::ostream& out) {
    out << UsageLine(command) << "\n\n"
        << command.summary << "。\n\nオプション:\n"
        << kFolderHelp << command.help;
}

// Returns the status as well as printing, so that callers can report and leave in one statement. A
// null command means that no subcommand is known yet, and the general usage line is shown instead.
int UsageError(std::ostream& err, const std::string& message, const Command* command) {
    err << "nemiro-cli: " << message << "\n";
    if (command) {
        err << UsageLine(*command) << "\n詳しくは nemiro-cli " << command->name
            << " --help を見てください。\n";
    } else {
        err << "使い方: nemiro-cli [--folder DIR] COMMAND [引数]\n"
               "詳しくは nemiro-cli --help を見てください。\n";
    }
    return kUsage;
}

// The message for what getopt_long refused: an unknown option or one without its value.
std::string OptionError(int result, char** argv, const option* options) {
    // After refusing a long option getopt_long has already stepped past it, so the argument as
    // typed is the one before optind.
    const std::string given = argv[optind - 1] ? argv[optind - 1] : "";
    if (result == ':') {
        // Named as typed: "-o" for -o, the whole name for --out.
        std::string name = given;
        // In a cluster such as -no the argument is not the option itself, so the name is rebuilt
        // from the letter in optopt.
        if (!given.starts_with("--") && optopt > 0 && optopt < 128) {
            name = std::string("-") + char(optopt);
        }
        // getopt_long accepts unique abbreviations, and optopt then holds the val of the option it
        // matched. For --out that is 'o', which finds the row of --output; for --dat it is 1002,
        // the row of --date.
        for (const option* o = options; o->name; ++o) {
            if (given.starts_with("--") && o->val == optopt && optopt != 0) {
                name = std::string("--") + o->name;
            }
        }
        return "オプション「" + name + "」には値が必要です。";
    }
    // An unknown letter is left in optopt, so -nx names x alone. For an unknown long name optopt
    // is 0 and the whole argument is quoted instead.
    if (optopt != 0) {
        return std::string("不明なオプション「-") + char(optopt) + "」です。";
    }
    return "不明なオプション「" + given + "」です。";
}

int UsageError(const Invocation& call, const std::string& message) {
    return UsageError(call.err, message, &call.command);
}

// The day a command acts for: --date's, else the clock's. A malformed date is a usage error,
// said here.
std::optional<Date> ChosenDay(const Invocation& call) {
    const std::optional<std::string>& date = call.Value(Opt::Date);
    if (!date) {
        return TodayDate();
    }
    const std::optional<Date> parsed = ParseDateOption(*date);
    if (!parsed) {
        UsageError(call, "日付「" + *date + "」は YYYY-MM-DD の形の日付ではありません。");
    }
    return parsed;
}

// An option's whole number from `least` to `most`, else `otherwise` when not given; a value
// outside is a usage error, said here.
std::optional<int> NumberOption(const Invocation& call, Opt id, int least, int most,
                                int otherwise) {
    const std::optional<std::string>& value = call.Value(id);
    if (!value) {
        return otherwise;
    }
    int number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, ec] = std::from_chars(value->data(), end, number);
    if (ec != std::errc() || stop != end || number < least || number > most) {
        UsageError(call, std::string("--") + kOptionSpecs[size_t(id)].name + " の値「" + *value +
                             "」は " + std::to_string(least) + " から " + std::to_string(most) +
                             " までの整数にしてください。");
        return std::nullopt;
    }
    return number;
}

// The dispatcher has checked the number of arguments and the options.
int RunTodayCommand(const Invocation& call) {
    const std::optional<Date> today = ChosenDay(call);
    return today ? RunToday(call.folder, *today, call.out, call.err) : kUsage;
}

// month [YYYY-MM] [--months N]: this month and one month unless told. Ten years of large files
// are already some hundred thousand lines; more would only fill the memory.
constexpr int kMostMonths = 120;

int RunMonthCommand(const Invocation& call) {
    const Date today = TodayDate();
    Date month{today.year, today.month, 1};
    if (!call.arguments.empty()) {
        const std::optional<Date> parsed = ParseMonthOption(call.arguments[0]);
        if (!parsed) {
            return UsageError(call, MonthOptionProblem(call.arguments[0]));
        }
        month = *parsed;
    }
    int count = 1;
    if (const std::optional<std::string>& months = call.Value(Opt::Months)) {
        const char* end = months->data() + months->size();
        const auto [stop, ec] = std::from_chars(months->data(), end, count);
        if (ec != std::errc() || stop != end || count < 1 || count > kMostMonths) {
            return UsageError(call, "--months の値「" + *months + "」は 1 から " +
                                        std::to_string(kMostMonths) +
                                        " までの整数にしてください。");
        }
    }
    return RunMonth(call.folder, month, count, today, call.out, call.err);
}

int RunCheckCommand(const Invocation& call) {
    return RunCheck(call.folder, call.out, call.err);
}

int RunEditCommand(const Invocation& call) {
    const std::optional<Kind> kind = ParseKindName(call.arguments[0]);
    if (!kind) {
        return UsageError(call, "「" + call.arguments[0] +
                                    "」はファイルの種類ではありません（MEMORIAL, EVENT1, EVENT2, "
                                    "SCHE1, SCHE2 のどれか）。");
    }
    // Its editor and its questions need the program's own terminal.
    return RunEdit(call.folder, *kind, {std::cin, call.out, call.err, ::isatty(STDIN_FILENO) == 1});
}

int RunExportIcsCommand(const Invocation& call) {
    // Without --output the empty optional is passed on as it is, which keeps "no option" distinct
    // from an option with an empty value.
    return call.ics->exportIcs(call.folder, call.Value(Opt::Output), call.out, call.err);
}

int RunImportIcsCommand(const Invocation& call) {
    return call.ics->importIcs(call.folder, call.arguments[0], call.Value(Opt::DryRun).has_value(),
                               call.out, call.err);
}

// Needs no libical, so unlike import-ics it calls its function directly and leaves call.ics alone.
int RunImportHolidaysCommand(const Invocation& call) {
    return RunImportHolidays(call.folder, call.arguments[0], call.Value(Opt::DryRun).has_value(),
                             call.out, call.err);
}

int RunSyncCommand(const Invocation& call) {
    const int status = call.ics->sync(call.folder,
                                      {.url = call.Value(Opt::Url),
                                       .user = call.Value(Opt::User),
                                       .passwordCommand = call.Value(Opt::PasswordCommand),
                                       .caCert = call.Value(Opt::CaCert),
                                       .calendar = call.Value(Opt::Calendar),
                                       .dryRun = call.Value(Opt::DryRun).has_value(),
                                       .force = call.Value(Opt::Force).has_value(),
                                       .create = call.Value(Opt::Create).has_value(),
                                       .status = call.Value(Opt::Status).has_value()},
                                      call.out, call.err);
    if (status == kUsage) {
        call.err << UsageLine(call.command) << "\n";
    }
    return status;
}

int RunNotifyCommand(const Invocation& call) {
    const std::optional<Date> today = ChosenDay(call);
    if (!today) {
        return kUsage;
    }
    notify::Reach reach;
    for (const auto& [id, days] : {std::pair{Opt::Days, &reach.days},
                                   std::pair{Opt::AnniversaryDays, &reach.anniversaryDays}}) {
        const std::optional<int> given = NumberOption(call, id, 0, notify::kMostDaysAhead, *days);
        if (!given) {
            return kUsage;
        }
        *days = *given;
    }
    return call.ics->notify(call.folder, *today, reach, call.Value(Opt::DryRun).has_value(),
                            call.out, call.err);
}

// Replaces this process with the companion, given the same arguments; returns only when that
// failed.
int RunInCompanion(const Command& command, int argc, char** argv, std::ostream& out,
                   std::ostream& err) {
    const std::string companion = (ProgramFolder() / kIcsCompanion).string();
    // A successful execv discards this process's memory, and with it any output still waiting in
    // the stream buffers.
    out.flush();
    err.flush();
    // The full argument list goes along, options before the subcommand included, and the companion
    // parses it again from the start. Only the program name is exchanged; companion must stay
    // alive until execv, since args[0] points into it.
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(companion.c_str());
    // execv finds the end of the list by this null pointer.
    args.push_back(nullptr);
    ::execv(companion.c_str(), args.data());
    err << "nemiro-cli: " << command.name << " に使う " << companion << " を起動できません。理由："
        << ReasonText(errno) << "\n";
    return kTrouble;
}

// getopt_long's value for an option of kOptionSpecs: its short letter, else past any letter.
constexpr int kLongOnly = 1000;
// Output gives 'o', while Months has no letter and sits at index 5, so it gives 1005.
// ReadCommandOptions uses the same function to turn a value back into an index.
int OptionValue(size_t index) {
    return kOptionSpecs[index].shortName ? kOptionSpecs[index].shortName : kLongOnly + int(index);
}

}  // namespace

namespace {

// Options before the subcommand; "+" stops at the first argument that is not one. Gives the
// status when they end the run (help, version, a usage error); leaves optind at the command.
std::optional<int> ReadGlobalOptions(int argc, char** argv, std::optional<std::string>& folder,
                                     std::ostream& out, std::ostream& err) {
    enum { kFolder = 'd', kHelp = 'h', kVersion = 'V' };
    static const option kGlobal[] = {{"folder", required_argument, nullptr, kFolder},
                                     {"help", no_argument, nullptr, kHelp},
                                     {"version", no_argument, nullptr, kVersion},
                                     {nullptr, 0, nullptr, 0}};
    optind = 0;  // glibc: start afresh, also when called again
    opterr = 0;
    // The colon after "+" makes a missing value come back as ':' and not '?', which is how
    // OptionError tells the two apart.
    for (int c; (c = getopt_long(argc, argv, "+:d:hV", kGlobal, nullptr)) != -1;) {
        switch (c) {
            case kFolder:
                // A repeated --folder overwrites the earlier one. An empty name is let through
                // here and refused in RunCli, after the subcommand's own --folder has been read.
                folder = optarg;
                break;
            case kHelp:
                PrintOverallHelp(out);
                return kDone;
            case kVersion:
                out << "nemiro-cli " NEMIRO_VERSION "\n";
                return kDone;
            default:
                return UsageError(err, OptionError(c, argv, kGlobal), nullptr);
        }
    }
    // No status means that the run goes on.
    return std::nullopt;
}

// The subcommand's own options, anywhere among its arguments (`rest`, from the command's name
// on, ending with a null): their values and the arguments left. Gives the status when they end
// the run (help, a usage error).
std::optional<int> ReadCommandOptions(const Command& command, std::vector<char*>& rest,
                                      std::array<std::optional<std::string>, kOptionCount>& values,
                                      std::vector<std::string>& arguments, std::ostream& out,
                                      std::ostream& err) {
    static const auto kOptions = [] {
        std::array<option, kOptionCount + 1> options{};
        for (size_t i = 0; i < kOptionCount; ++i) {
            options[i] = {kOptionSpecs[i].name,
                          kOptionSpecs[i].hasValue ? required_argument : no_argument, nullptr,
                          OptionValue(i)};
        }
        return options;
    }();
    static const std::string kShortOptions = [] {
        std::string letters = ":";
        for (const OptionSpec& spec : kOptionSpecs) {
            if (spec.shortName) {
                letters.append(1, spec.shortName).append(spec.hasValue ? ":" : "");
            }
        }
        return letters;
    }();
    const int restCount = int(rest.size()) - 1;
    optind = 0;
    int longIndex = -1;
    for (int c; (c = getopt_long(restCount, rest.data(), kShortOptions.c_str(), kOptions.data(),
                                 &longIndex)) != -1;
         longIndex = -1) {
        if (c == '?' || c == ':') {
            return UsageError(err, OptionError(c, rest.data(), kOptions.data()), &command);
        }
        size_t index = 0;
        while (OptionValue(index) != c) {
            ++index;
        }
        if (((kCommonOptions | command.options) & Bit(kOptionSpecs[index].id)) == 0) {
            const std::string option = longIndex >= 0 ? std::string("--") + kOptions[longIndex].name
                                                      : std::string("-") + char(c);
            return UsageError(
                err, "オプション「" + option + "」は " + command.name + " では使えません。",
                &command);
        }
        if (kOptionSpecs[index].id == Opt::Help) {
            PrintCommandHelp(command, out);
            return kDone;
        }
        values[index] = optarg ? optarg : "";
    }
    arguments.assign(rest.begin() + optind, rest.end() - 1);
    if (arguments.size() < command.minArguments) {
        return UsageError(err, std::string(command.required) + "を指定してください。", &command);
    }
    if (arguments.size() > command.maxArguments) {
        return UsageError(err, "余分な引数「" + arguments[command.maxArguments] + "」があります。",
                          &command);
    }
    return std::nullopt;
}

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const IcsCommands* ics) {
    std::optional<std::string> folder;
    if (const std::optional<int> done = ReadGlobalOptions(argc, argv, folder, out, err)) {
        return *done;
    }
    if (optind >= argc) {
        return UsageError(err, "コマンドを指定してください。", nullptr);
    }
    const Command* command = FindCommand(argv[optind]);
    if (!command) {
        return UsageError(err, std::string("不明なコマンド「") + argv[optind] + "」です。",
                          nullptr);
    }
    // getopt_long reorders the array it scans, so it gets a copy of the pointers. argv keeps its
    // order and can be passed to the companion as typed.
    std::vector<char*> rest(argv + optind, argv + argc);
    rest.push_back(nullptr);
    std::array<std::optional<std::string>, kOptionCount> values;
    std::vector<std::string> arguments;
    if (const std::optional<int> done =
            ReadCommandOptions(*command, rest, values, arguments, out, err)) {
        return *done;
    }
    // A --folder after the subcommand wins over one before it.
    if (const std::optional<std::string>& given = values[size_t(Opt::Folder)]) {
        folder = given;
    }
    if (folder && folder->empty()) {
        return UsageError(err, "--folder に空のフォルダー名は指定できません。", command);
    }
    const std::filesystem::path dataFolder =
        folder ? std::filesystem::path(*folder) : ProgramFolder();
    // Checked before any command runs or the companion is started. A folder that fails this is
    // trouble with status kTrouble, not a usage error, so no usage line follows.
    if (const std::optional<std::string> missing = MissingFolder(dataFolder)) {
        err << *missing << "\n";
        return kTrouble;
    }
    if (command->inCompanion && ics == nullptr) {
        return RunInCompanion(*command, argc, argv, out, err);
    }
    // Filled by position, in the member order of Invocation. The temporary lives until run
    // returns.
    return command->run({*command, dataFolder, arguments, values, out, err, ics});
}

int FinishOutput(int status, std::ostream& out, std::ostream& err) {
    // errno tells why only when this flush is what failed.
    const bool goodBefore = out.good();
    errno = 0;
    out.flush();
    // Stream errors stick, so this also catches a write that failed long before this flush.
    if (out.good()) {
        return status;
    }
    // Kept at once, because writing the message to err may change errno.
    const int error = errno;
    err << "nemiro-cli: 標準出力に書き込めません。"
        << (goodBefore && error != 0 ? "理由：" + ReasonText(error) : std::string()) << "\n"
        << std::flush;
    // A status that already reports a problem is kept, so a usage error remains one.
    return status == kDone ? kTrouble : status;
}

}  // namespace nemiro::cli
