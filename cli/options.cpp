#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace nemiro::cli {

namespace {

// getopt_long: in the C library, it takes options before and after the subcommand's
// arguments and leaves every message to us, so that all of them can be Japanese.
const char kFolderHelp[] =
    "  -d, --folder DIR   データファイルのフォルダー（既定: nemiro-cli のあるフォルダー）\n"
    "  -h, --help         この説明を表示して終了する\n";

struct Command {
    const char* name;
    const char* arguments;  // after the name, in the usage line
    const char* summary;
    const char* help;  // the command's own options and what it does
    int positionals;
};

const Command kCommands[] = {
    {"today", "[--date YYYY-MM-DD]", "今日の 記念日・継続中・近々 を表示する",
     "  --date YYYY-MM-DD  その日に見える内容を表示する（既定: 今日）\n"
     "\n"
     "ウィンドウと同じ 記 念 日（3 行まで）、継 続 中（5 行まで）、近　々（10 行まで）を、\n"
     "この順に見出しの下に表示します。ファイルを作ったり変えたりはしません。\n"
     "読めないファイルは空として扱い、標準エラー出力に書いて終了状態 1 にします。\n",
     0},
    {"check", "", "ファイルの中で表示されない行・正しく読めない行を調べる",
     "\n"
     "5 つのファイルの中で、ウィンドウが黙って飛ばす行や、意図どおりに表示できない行を\n"
     "「ファイル:行: 内容」の形で 1 行ずつ表示します。見つかれば終了状態 1 です。\n",
     0},
    {"edit", "KIND", "ファイルを UTF-8 のエディタで安全に編集する",
     "\n"
     "KIND はファイル名（MEMORIAL, EVENT1, EVENT2, SCHE1, SCHE2。.DAT は付けても\n"
     "付けなくてもよく、大文字小文字は問いません）。ファイルを UTF-8 の一時ファイルにして\n"
     "$VISUAL、なければ $EDITOR、なければ editor（なければ vi）で開き、エディタが終わると\n"
     "シフトJIS（CP932）・CR LF に戻して保存します。何も変えなければ何も書き込みません。\n"
     "CP932 にない文字があれば、その行を示して編集し直すかやめるかを尋ねます（標準入力が\n"
     "端末でなければやめます）。編集中にほかのプログラムがファイルを変えたときは書き込みません。\n",
     1},
    {"export-ics", "[--output FILE]", "すべての記録を iCalendar ファイルに書き出す",
     "  -o, --output FILE  FILE に書き出す（既定: 標準出力）\n"
     "\n"
     "5 つのファイルの記録を終日の予定として iCalendar（RFC 5545）で書き出します。\n"
     "記念日・毎年の記録は毎年繰り返す予定になります。日付にならない記録は除きます。\n",
     0},
    {"import-ics", "FILE [--dry-run]", "iCalendar ファイルの予定を記録に加える",
     "  -n, --dry-run      加えるものを表示するだけで、何も書き込まない\n"
     "\n"
     "1 日の予定は SCHE2.DAT、何日かにわたる予定は SCHE1.DAT、毎年の予定は EVENT2.DAT か\n"
     "EVENT1.DAT に加えます（export-ics で書き出した予定は元のファイルへ戻ります）。\n"
     "すでにファイルにある記録は加えません。加えられない予定は理由とともに表示します。\n",
     1},
    {"sync", "[--url URL] [--user NAME] [--password-command CMD] [--dry-run] [--force]",
     "CalDAV のカレンダーと記録を双方向に同期する",
     "      --url URL      カレンダーのコレクションの URL（初めての同期で指定し、以後は覚えておく）\n"
     "      --user NAME    サーバーのユーザー名（覚えておく）\n"
     "      --password-command CMD\n"
     "                     CMD の標準出力の 1 行目をパスワードとして使う\n"
     "  -n, --dry-run      送信・受信するものを表示するだけで、どちらも何も変えない\n"
     "      --force        一方の記録が急に全部なくなっていても同期する\n"
     "\n"
     "5 つのファイルの記録と CalDAV サーバーのカレンダーの予定を、前回の同期からの変更を\n"
     "比べて双方向に合わせます。パスワードは ~/.netrc、--password-command、端末での入力の\n"
     "順に求め、どこにも保存しません。暗号化されない http:// はこのコンピューターのサーバーにだけ\n"
     "使えます。両方で変わった記録は両方を残し「競合」と表示します。\n",
     0},
    {"import-holidays", "FILE [--dry-run]", "国民の祝日の CSV を SCHE2.DAT に加える",
     "  -n, --dry-run      加えるものを表示するだけで、何も書き込まない\n"
     "\n"
     "内閣府が公開している国民の祝日の CSV（シフトJIS、見出しの行のあとに「2027/1/1,元日」\n"
     "のような行）を単発スケジュールとして SCHE2.DAT に加えます。すでにあるものは加えません。\n",
     1},
};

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
    if (*command.arguments) {
        line.append(" ").append(command.arguments);
    }
    return line + " [--folder DIR]";
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
    out << UsageLine(command) << "\n\n"
        << command.summary << "。\n\nオプション:\n"
        << kFolderHelp << command.help;
}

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
    const std::string given = argv[optind - 1] ? argv[optind - 1] : "";
    if (result == ':') {
        std::string name = given;
        for (const option* o = options; o->name; ++o) {
            if (o->val == optopt && optopt != 0) {
                name = std::string("--") + o->name;
            }
        }
        return "オプション「" + name + "」には値が必要です。";
    }
    if (optopt != 0) {
        return std::string("不明なオプション「-") + char(optopt) + "」です。";
    }
    return "不明なオプション「" + given + "」です。";
}

enum OptionId {
    kFolder = 'd',
    kHelp = 'h',
    kVersion = 'V',
    kDate = 1000,
    kOutput = 'o',
    kDryRun = 'n',
    kUrl = 1001,
    kUser,
    kPasswordCommand,
    kForce
};

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const IcsCommands* ics) {
    std::optional<std::string> folder;

    // Options before the subcommand; "+" stops at the first argument that is not one.
    static const option kGlobal[] = {{"folder", required_argument, nullptr, kFolder},
                                     {"help", no_argument, nullptr, kHelp},
                                     {"version", no_argument, nullptr, kVersion},
                                     {nullptr, 0, nullptr, 0}};
    optind = 0;  // glibc: start afresh, also when called again
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+:d:hV", kGlobal, nullptr)) != -1;) {
        switch (c) {
            case kFolder:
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
    if (optind >= argc) {
        return UsageError(err, "コマンドを指定してください。", nullptr);
    }
    const Command* command = FindCommand(argv[optind]);
    if (!command) {
        return UsageError(err, std::string("不明なコマンド「") + argv[optind] + "」です。",
                          nullptr);
    }

    // The subcommand's own arguments, options anywhere among them.
    std::vector<char*> rest(argv + optind, argv + argc);
    rest.push_back(nullptr);
    const int restCount = int(rest.size()) - 1;
    static const option kOptions[] = {{"folder", required_argument, nullptr, kFolder},
                                      {"help", no_argument, nullptr, kHelp},
                                      {"date", required_argument, nullptr, kDate},
                                      {"output", required_argument, nullptr, kOutput},
                                      {"dry-run", no_argument, nullptr, kDryRun},
                                      {"url", required_argument, nullptr, kUrl},
                                      {"user", required_argument, nullptr, kUser},
                                      {"password-command", required_argument, nullptr,
                                       kPasswordCommand},
                                      {"force", no_argument, nullptr, kForce},
                                      {nullptr, 0, nullptr, 0}};
    SyncArguments sync;
    std::optional<std::string> date, output;
    bool dryRun = false;
    const std::string name = command->name;
    auto allowed = [&](int c) {
        return c == kFolder || c == kHelp || (c == kDate && name == "today") ||
               (c == kOutput && name == "export-ics") ||
               (c == kDryRun &&
                (name == "import-ics" || name == "import-holidays" || name == "sync")) ||
               ((c == kUrl || c == kUser || c == kPasswordCommand || c == kForce) &&
                name == "sync");
    };
    optind = 0;
    for (int c; (c = getopt_long(restCount, rest.data(), ":d:ho:n", kOptions, nullptr)) != -1;) {
        if (c == '?' || c == ':') {
            return UsageError(err, OptionError(c, rest.data(), kOptions), command);
        }
        if (!allowed(c)) {
            std::string option = std::string("-") + char(c);
            for (const struct option* o = kOptions; o->name; ++o) {
                if (o->val == c) {
                    option = std::string("--") + o->name;
                }
            }
            return UsageError(err, "オプション「" + option + "」は " + name + " では使えません。",
                              command);
        }
        switch (c) {
            case kFolder:
                folder = optarg;
                break;
            case kHelp:
                PrintCommandHelp(*command, out);
                return kDone;
            case kDate:
                date = optarg;
                break;
            case kOutput:
                output = optarg;
                break;
            case kDryRun:
                dryRun = true;
                break;
            case kUrl:
                sync.url = optarg;
                break;
            case kUser:
                sync.user = optarg;
                break;
            case kPasswordCommand:
                sync.passwordCommand = optarg;
                break;
            case kForce:
                sync.force = true;
                break;
        }
    }
    const std::vector<std::string> positionals(rest.begin() + optind, rest.end() - 1);
    if (int(positionals.size()) != command->positionals) {
        if (int(positionals.size()) < command->positionals) {
            return UsageError(err,
                              std::string(command->arguments).substr(0, 4) == "KIND"
                                  ? "ファイルの種類（KIND）を指定してください。"
                                  : "ファイル（FILE）を指定してください。",
                              command);
        }
        return UsageError(
            err, "余分な引数「" + positionals[size_t(command->positionals)] + "」があります。",
            command);
    }
    if (folder && folder->empty()) {
        return UsageError(err, "--folder に空のフォルダー名は指定できません。", command);
    }
    const std::filesystem::path dataFolder =
        folder ? std::filesystem::path(*folder) : ProgramFolder();

    if (name == "today") {
        Date today = TodayDate();
        if (date) {
            const std::optional<Date> parsed = ParseDateOption(*date);
            if (!parsed) {
                return UsageError(
                    err, "日付「" + *date + "」は YYYY-MM-DD の形の日付ではありません。", command);
            }
            today = *parsed;
        }
        return RunToday(dataFolder, today, out, err);
    }
    if (name == "check") {
        return RunCheck(dataFolder, out, err);
    }
    if (name == "edit") {
        const std::optional<Kind> kind = ParseKindName(positionals[0]);
        if (!kind) {
            return UsageError(err,
                              "「" + positionals[0] +
                                  "」はファイルの種類ではありません（MEMORIAL, EVENT1, EVENT2, "
                                  "SCHE1, SCHE2 のどれか）。",
                              command);
        }
        return RunEdit(dataFolder, *kind, out, err);
    }
    if ((name == "export-ics" || name == "import-ics" || name == "sync") && ics == nullptr) {
        const std::string companion = (ProgramFolder() / kIcsCompanion).string();
        out.flush();
        err.flush();
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(companion.c_str());
        args.push_back(nullptr);
        ::execv(companion.c_str(), args.data());
        err << "nemiro-cli: " << name << " に使う " << companion << " を起動できません。理由："
            << ReasonText(errno) << "\n";
        return kTrouble;
    }
    if (name == "export-ics") {
        return ics->exportIcs(dataFolder, output, out, err);
    }
    if (name == "import-ics") {
        return ics->importIcs(dataFolder, positionals[0], dryRun, out, err);
    }
    if (name == "sync") {
        sync.dryRun = dryRun;
        return ics->sync(dataFolder, sync, out, err);
    }
    return RunImportHolidays(dataFolder, positionals[0], dryRun, out, err);
}

}  // namespace nemiro::cli
