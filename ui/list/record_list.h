#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/edit.h"
#include "core/listing.h"
#include "core/records.h"

namespace nemiro::ui {

// Every line of one data file, a row each in file order: the line number, then the fields.
// A line that is not a record shows its text in the last column, greyed. The lines come
// listed from the core; the model only decodes and shows them.
class RecordListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A line's texts, decoded when first asked for: a list of 16,383 rows shows a few dozen.
    struct Texts {
        bool complete = false;
        QString flag, text;  // a line that is not a record has it all in `text`
        QString shown;       // the fields as the columns show them, joined by commas
    };
    // A text column's sort keys for a line, made when a sort first asks: a key is made once
    // a row, and each of a sort's many comparisons is then a comparison of bytes.
    struct SortKeys {
        QCollatorSortKey flag, text;
    };

    explicit RecordListModel(Kind kind, QObject* parent = nullptr);

    // Lists the file anew; on failure the list is empty and the error is returned.
    std::optional<FileError> Load(const std::filesystem::path& folder);
    // Lists the file anew only when its bytes (or its failure) are not the ones listed; true
    // when it did.
    bool Refresh(const std::filesystem::path& folder);
    const std::optional<FileError>& Error() const { return listing_.error; }

    Kind kind() const { return listing_.kind; }
    const FileLine& LineAt(int row) const { return listing_.lines[size_t(row)]; }
    const FileListing& Listing() const { return listing_; }
    const Texts& TextsAt(int row) const;
    const SortKeys& SortKeysAt(int row) const;
    // What the line check finds wrong with the line, or empty.
    QString ProblemAt(int row) const;
    const std::string& Bytes() const { return listing_.bytes; }
    // The field a column shows (column 0 is the line number: -1).
    int FieldOf(int column) const { return column - 1; }
    // The texts of a record's fields, in field order, as a dialog's boxes take them.
    std::vector<QString> FieldTexts(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void Show(FileListing listing);

    FileListing listing_;
    mutable std::vector<Texts> texts_;                       // one per line
    mutable std::vector<std::optional<SortKeys>> sortKeys_;  // one per line
    mutable QHash<QString, QCollatorSortKey> keyCache_;      // by text, across reloads
    QCollatorSortKey KeyOf(const QString& text) const;
};

// Sorts a column by its own values (numbers as numbers, texts with their digits as numbers),
// ties by date and then in file order, and keeps the rows whose shown fields hold the filter.
class RecordListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RecordListProxy(RecordListModel* model, QObject* parent = nullptr);
    void SetFilter(const QString& text);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    RecordListModel* model_;
    QString filter_;
};

// Texts in natural order: runs of digits (full-width ones too) compare as numbers, everything
// else by code point. Negative, zero or positive.
int CompareNatural(const QString& a, const QString& b);

// The order a Japanese reader expects of texts: kana in the order of the syllabary (hiragana
// and katakana together), digits as numbers. Texts it finds equal fall back to CompareNatural.
const QCollator& JapaneseCollator();

// Opens the record list ("データ一覧"), or brings the open one to the front: one per program,
// parentless and modeless. `today` gives the date that past schedules are counted from.
void OpenRecordList(const std::filesystem::path& folder, std::function<Date()> today);

}  // namespace nemiro::ui
