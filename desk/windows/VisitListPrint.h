#pragma once
// The visit list on paper: A4 landscape, a heading with the list's title, the
// time printed and the count, then the list's columns, repeated on every page.
// Overstaying rows are shaded as in the list.
#include <QString>

#include <functional>

class QPrinter;

namespace vondrel {

class VisitListModel;

struct PrintHeading {
    QString title;    // e.g. "人员出入登记软件 在场人员"
    QString time;     // the time printed, "yyyy-MM-dd hh:mm:ss"
    QString count;    // e.g. "共 12 人，其中超时 2 人"
};

// Puts the printer on A4 landscape (before its dialog is shown).
void prepareListPrinter(QPrinter &printer);

// Makes the model hold the rows [first, last) (reading them from the store)
// before they are painted; false with `error` when they cannot be read.
using PrintRowLoader = std::function<bool(int first, int last, QString *error)>;

// Told before each printed page is painted (0-based, and how many there
// are); false stops the print (a printer's job is aborted, a PDF not written).
using PrintProgress = std::function<bool(int page, int pages)>;

// The error text of a print stopped through its PrintProgress.
QString printCancelledText();

// Prints every row of `model` in display order. A PDF printer with a file
// name writes to a temporary file beside it that replaces it only when the
// document is complete. On failure returns false and sets `error` (naming
// the file, for a PDF printer).
//
// With `loadRows` (a long, windowed list) the rows are asked for page by
// page as they are painted, so the model holds a few pages at a time
// whatever the list's length; the columns are then fitted to the first
// measuredRows rows.
bool printVisitList(QPrinter &printer, const PrintHeading &heading, const VisitListModel &model,
                    QString *error, const PrintRowLoader &loadRows = {}, const PrintProgress &progress = {});
constexpr int measuredRows = 1024;

} // namespace vondrel
