#include "core/samples.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>

#include "core/cp932.h"
#include "core/save.h"

namespace nemiro {

namespace {

constexpr std::string_view kMemorial[] = {
    "1945, 8,15,終戦記念日",
    "1964, 6,16,新潟地震発生",
    "1969, 3,10,○○○○子さん誕生日",
    "1989, 1, 7,平成最初の日",
};
constexpr std::string_view kEvent1[] = {
    "12, 5, 3,25,頃,ほぼ冬の期間", " 3,10, 6,20,  ,一番好きな季節",
    " 6, 1, 9,30,頃,結構あつい頃", " 8, 7, 8, 9,  ,新潟祭り（９日：信濃川花火大会）",
    " 9, 1,12,31,頃,読書に励もう",
};
constexpr std::string_view kEvent2[] = {
    " 1,11,鏡開き、蔵開き", " 4, 8,花祭り（釈迦生誕：甘茶）", " 8,14,阿賀野川の三尺玉花火",
    "11,27,感謝祭",         "12,14,赤穂浪士討ち入り",
};
constexpr std::string_view kSche1[] = {
    "1996, 1,14,1996, 3,14,  ,ピアノリサイタル前売",
    "1996, 3, 4,1996, 3,14,  ,スキー合宿",
    "1996, 8, 4,1996, 8,20,  ,研修",
    "1995,10, 1,1995,10,31,  ,営業成績強化月間",
};
constexpr std::string_view kSche2[] = {
    "1996, 1, 5,総務部、営業部合同新年会",       "1996, 1,21,ボーリング大会", "1996, 4, 1,辞令交付",
    "1996, 7,11,Ｍ響定期演奏会（於．市公会堂）", "1995,10, 7,ゴルフコンペ",
};

struct SampleRow {
    Kind kind;
    std::span<const std::string_view> lines;
};
constexpr std::array<SampleRow, kKinds.size()> kSamples = {{
    {Kind::Memorial, kMemorial},
    {Kind::Event1, kEvent1},
    {Kind::Event2, kEvent2},
    {Kind::Sche1, kSche1},
    {Kind::Sche2, kSche2},
}};
static_assert(InKindOrder(kSamples), "a row of sample lines for each kind, in Kind's order");

}  // namespace

const std::vector<std::string_view>& SampleLines(Kind kind) {
    static const std::array<std::vector<std::string_view>, kKinds.size()> byKind = [] {
        std::array<std::vector<std::string_view>, kKinds.size()> lines;
        for (const SampleRow& row : kSamples) {
            lines[size_t(row.kind)].assign(row.lines.begin(), row.lines.end());
        }
        return lines;
    }();
    return byKind[size_t(kind)];
}

std::optional<FileError> EnsureDataFile(const std::filesystem::path& folder, Kind kind) {
    const std::filesystem::path file = DataFilePath(folder, kind);
    // Whatever is there is the user's: anything that is not a regular file is refused by the
    // read that follows, and nothing here opens it (a FIFO would wait, a device might act).
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        return std::nullopt;
    }
    if (errno != ENOENT) {
        return FileError{FileOp::Read, file.string(), errno};
    }
    // A link whose target is missing may point to a disk that is not mounted: samples written
    // there would pass for the user's own, so none are written.
    if (FileError missing = OpenError(FileOp::Create, file, ENOENT); missing.error != ENOENT) {
        return missing;
    }

    std::string bytes;
    for (std::string_view line : SampleLines(kind)) {
        bytes += EncodeCp932(line).bytes;
        bytes += "\r\n";
    }
    // Written whole under another name and only then given the file's name: a start killed
    // midway leaves no short file that would pass for the user's own from then on.
    std::optional<FileError> error = CreateNewFile(file, bytes);
    // Someone else made it in the meantime, which is all that is asked; a save of the file
    // by another program may also have cleared our temporary file away as a leftover.
    if (error &&
        (error->error == EEXIST || (error->error == ENOENT && ::stat(file.c_str(), &info) == 0))) {
        return std::nullopt;
    }
    return error;
}

}  // namespace nemiro
