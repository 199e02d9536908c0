/*
 * Builds the .xlsx export row by row through libxlsxwriter's constant-memory mode, then checks the
 * result before it replaces the target. XlsxExportStream owns a Book: open() creates the temporary
 * file, sheet, formats and header row; append() writes rows in order while widening column widths;
 * commit() sets the widths, closes the workbook, reads the zip back to confirm that the sheet
 * inflates whole with the expected row count, and only then moves it over the target. Any failure
 * drops the Book, whose destructor frees the workbook and deletes the temporary file.
 */
#include "XlsxExport.h"

#include "AtomicFile.h"
#include "DeskDateTime.h"
#include "VisitExport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <memory>

namespace vondrel {

namespace {

constexpr int kColumns = 19;
constexpr const char *kSheetName = "来访记录";
enum class Kind { Text, Time, Number };

// The kind of each column, in the header's order.
constexpr std::array<Kind, kColumns> kKinds = {
    Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text,
    Kind::Time, Kind::Time, Kind::Text, Kind::Number, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text,
    Kind::Text, Kind::Text};

// Maps a column index to its text, in the order kKinds and the header use. The caller must have
// checked that row.visit is not null; append does. Column 11 is never empty, so every data row
// gets at least one cell.
QString cellOf(const ExportRow &row, int column)
{
    const visitInfo &v = *row.visit;
    switch (column) {
    case 0: return v.name;
    case 1: return v.sex;
    case 2: return v.birthDate;
    case 3: return v.docType;
    case 4: return v.docNumber;
    case 5: return v.phone;
    case 6: return v.workUnit;
    case 7: return v.address;
    case 8: return v.entryTime;
    case 9: return v.leaveTime;
    case 10: return v.reason;
    case 11: return QString::number(v.companions);
    case 12: return v.remark;
    case 13: return v.visitee;
    case 14: return v.guardOnDuty;
    case 15: return v.entryGate;
    case 16: return v.leaveGate;
    case 17: return row.stay;
    case 18: return row.companionNames.join(QStringLiteral("、"));
    default: return QString();
    }
}

// Width in Excel's character units: CJK and other wide characters count two.
int displayWidth(const QString &text)
{
    int width = 0;
    int lineWidth = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            width = std::max(width, lineWidth);
            lineWidth = 0;
            continue;
        }
        // Every code point from 0x1100 up counts as two, so "中a" measures 3. For multi-line text
        // the widest line wins.
        lineWidth += c.unicode() >= 0x1100 ? 2 : 1;
    }
    return std::max(width, lineWidth);
}

std::optional<lxw_datetime> excelTime(const QString &text)
{
    // The milliseconds are split as counted from the start of Julian day 0: the quotient picks the
    // date and the remainder the time of day.
    const std::optional<qint64> ms = parseDeskDateTime(text);
    if (!ms)
        return std::nullopt;
    const qint64 dayMs = 86400000;
    const QDate date = QDate::fromJulianDay(*ms / dayMs);
    // Excel's calendar starts in 1900.
    if (!date.isValid() || date.year() < 1900 || date.year() > 9999)
        return std::nullopt;
    // For a remainder of 49389000 ms: hour 49389000/3600000 = 13, minute 49389000/60000 % 60 = 43,
    // second 9000/1000 = 9.0.
    const qint64 inDay = *ms % dayMs;
    lxw_datetime t{};
    t.year = date.year();
    t.month = date.month();
    t.day = date.day();
    t.hour = int(inDay / 3600000);
    t.min = int(inDay / 60000 % 60);
    t.sec = double(inDay % 60000) / 1000.0;
    return t;
}

struct WorkbookCloser {
    void operator()(lxw_workbook *w) const { workbook_close(w); }
};

QString failure(const QString &path, const QString &why)
{
    return QStringLiteral("无法写入导出文件：%1\n%2").arg(QDir::toNativeSeparators(path), why);
}

QString lxwText(lxw_error e) { return QString::fromUtf8(lxw_strerror(e)); }

// Assembles four bytes in little-endian order, so the bytes 01 02 03 04 give 0x04030201. The
// caller must leave four readable bytes at `at`.
quint32 le32(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint16 le16(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

// libxlsxwriter keeps the sheet of a constant-memory workbook in temporary
// files whose writes it does not check: on a full temp disk it closes a
// workbook with a cut sheet and reports success. So the finished file is read
// back: its sheet must inflate completely and hold every row and the end tag.
bool sheetIsComplete(const QString &path, qint64 expectedRows, QString *why)
{
    // Read in pieces: a workbook of a long list is never held whole.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("无法读回文件");
        return false;
    }
    const qint64 size = file.size();
    const auto readAt = [&](qint64 at, qint64 length) {
        return at < 0 || !file.seek(at) ? QByteArray() : file.read(length);
    };
    // End of central directory: the last record signature within 64 KiB.
    const qint64 tailStart = std::max<qint64>(0, size - 22 - 65535);
    const QByteArray tail = readAt(tailStart, size - tailStart);
    qsizetype end = -1;
    for (qsizetype i = tail.size() - 22; i >= 0; --i)
        if (le32(tail, i) == 0x06054b50) {
            end = i;
            break;
        }
    if (end < 0) {
        *why = QStringLiteral("文件不完整（没有目录）");
        return false;
    }
    // The entry count and the directory's size and offset are read from fixed places in the end
    // record.
    const int entries = le16(tail, end + 10);
    const QByteArray directory = readAt(qint64(le32(tail, end + 16)), qint64(le32(tail, end + 12)));
    qsizetype at = 0;
    const QByteArray sheetName("xl/worksheets/sheet1.xml");
    for (int e = 0; e < entries; ++e) {
        // Stops before reading past the directory or on an entry that does not start with a
        // central-directory signature, which leads to the "no sheet" message.
        if (at + 46 > directory.size() || le32(directory, at) != 0x02014b50)
            break;
        const quint16 method = le16(directory, at + 10);
        const quint32 compressed = le32(directory, at + 20);
        const quint16 nameLength = le16(directory, at + 28);
        // Each entry is its 46 fixed bytes followed by a name, an extra field and a comment of the
        // lengths given at +28, +30 and +32.
        const qsizetype next = at + 46 + nameLength + le16(directory, at + 30) + le16(directory, at + 32);
        if (directory.mid(at + 46, nameLength) != sheetName) {
            at = next;
            continue;
        }
        const qint64 local = qint64(le32(directory, at + 42));
        const QByteArray header = readAt(local, 30);
        // Only a deflated sheet is checked; a stored one, or a bad local header, falls out to the
        // "no sheet" failure.
        if (method != Z_DEFLATED || header.size() < 30 || le32(header, 0) != 0x04034b50)
            break;
        // The local header's own name and extra lengths (at +26 and +28) decide where the data
        // starts, since they need not match the directory's.
        const qint64 data = local + 30 + le16(header, 26) + le16(header, 28);
        if (data + qint64(compressed) > size || !file.seek(data))
            break;
        z_stream in{};
        // Negative window bits select raw deflate, the form zip entries hold, with no zlib header.
        if (inflateInit2(&in, -MAX_WBITS) != Z_OK)
            break;
        static const QByteArray rowTag("<row ");
        // The extra tag-length bytes leave room for the carried prefix on top of a full 256 KiB
        // chunk.
        QByteArray buffer(256 * 1024 + rowTag.size(), Qt::Uninitialized);
        QByteArray input;
        qint64 left = compressed;
        qint64 rows = 0;
        qsizetype carried = 0; // bytes kept from the previous chunk
        int rc = Z_OK;
        // Holds the last 64 inflated bytes so that the closing tag can be checked after the loop.
        QByteArray last;
        while (rc == Z_OK) {
            if (in.avail_in == 0 && left > 0) {
                input = file.read(std::min<qint64>(left, 256 * 1024));
                // A short file ends the loop with rc still Z_OK, which is then reported as
                // incomplete.
                if (input.isEmpty())
                    break;
                left -= input.size();
                in.next_in = reinterpret_cast<Bytef *>(input.data());
                in.avail_in = uInt(input.size());
            }
            in.next_out = reinterpret_cast<Bytef *>(buffer.data() + carried);
            in.avail_out = uInt(buffer.size() - carried);
            rc = inflate(&in, Z_NO_FLUSH);
            const qsizetype have = buffer.size() - qsizetype(in.avail_out);
            const QByteArrayView chunk(buffer.constData(), have);
            for (qsizetype i = chunk.indexOf(rowTag); i >= 0; i = chunk.indexOf(rowTag, i + 1))
                ++rows;
            // Only the newly inflated bytes are appended, not the carried prefix, so the tail
            // never repeats bytes.
            last.append(chunk.sliced(carried));
            last = last.right(64);
            // Keep the last few bytes so a tag split across chunks counts once
            // (fewer than a tag's length, so none is counted twice).
            carried = std::min<qsizetype>(have, rowTag.size() - 1);
            std::memmove(buffer.data(), buffer.constData() + have - carried, size_t(carried));
            // All input has been used and inflate left output space unfilled without reaching the
            // stream's end: nothing more can come, and the unchanged Z_OK is reported as
            // incomplete.
            if (rc == Z_OK && in.avail_in == 0 && left == 0 && in.avail_out != 0)
                break;
            if (rc == Z_BUF_ERROR && in.avail_in == 0 && left > 0)
                rc = Z_OK; // more input to come
        }
        inflateEnd(&in);
        if (rc != Z_STREAM_END) {
            *why = QStringLiteral("工作表数据不完整");
            return false;
        }
        // expectedRows includes the header row: three data rows leave next at 4, so four "<row "
        // tags are required.
        if (rows != expectedRows || !last.trimmed().endsWith("</worksheet>")) {
            *why = QStringLiteral("工作表数据不完整（%1 行，应为 %2 行），临时文件夹的磁盘可能已满")
                       .arg(rows).arg(expectedRows);
            return false;
        }
        return true;
    }
    *why = QStringLiteral("文件不完整（没有工作表）");
    return false;
}

} // namespace

QString exportFilterText(ExportFileType type)
{
    return type == ExportFileType::Workbook ? QStringLiteral("Excel 工作簿 (*.xlsx)")
                                            : QStringLiteral("制表符分隔文本 (*.xls)");
}

QString exportFilters()
{
    return exportFilterText(ExportFileType::Workbook) + QStringLiteral(";;")
           + exportFilterText(ExportFileType::TabText);
}

// Only an exact match with the workbook's filter text selects the workbook; anything else selects
// tab-separated text.
ExportFileType exportTypeOfFilter(const QString &filter)
{
    return filter == exportFilterText(ExportFileType::Workbook) ? ExportFileType::Workbook
                                                               : ExportFileType::TabText;
}

QString exportDoneText(const QString &path, int rows, bool opened)
{
    QString text = QStringLiteral("数据导出完毕。\n文件：%1\n共 %2 行。").arg(QDir::toNativeSeparators(path)).arg(rows);
    if (!opened)
        text += QStringLiteral("\n本机没有能打开此类文件的程序，文件没有自动打开。");
    return text;
}

// The length test makes a bare ".xlsx" become ".xlsx.xlsx"; "visits.XLSX" is kept, and "visits"
// becomes "visits.xlsx".
QString xlsxFileName(const QString &chosen)
{
    if (chosen.size() > 5 && chosen.right(5).toUpper() == QLatin1String(".XLSX"))
        return chosen;
    return chosen + QLatin1String(".xlsx");
}

// open() takes one title per column from this list for all kColumns columns.
QStringList xlsxHeader()
{
    return exportHeader() << QStringLiteral("停留时间") << QStringLiteral("随行人员");
}

struct XlsxExportStream::Book {
    QString temp;
    // Stays alive in Book because the workbook options point tmpdir at its bytes for as long as
    // the workbook exists.
    QByteArray tempDir; // libxlsxwriter's own temporary files go here
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *text = nullptr;
    lxw_format *time = nullptr;
    std::array<int, kColumns> widths{};
    // Also the zero-based sheet row of the next write, which makes next - 1 the count of data
    // rows.
    lxw_row_t next = 1; // the row written next (0 is the header)
    bool failed = false;

    // The destructor covers every early exit: an open that fails, a failed append, a discard, or a
    // stream dropped without commit.
    ~Book()
    {
        // Freed without assembling the file: its temporary sheet goes too.
        if (book)
            lxw_workbook_free(book);
        if (!temp.isEmpty())
            QFile::remove(temp);
    }
};

XlsxExportStream::XlsxExportStream(QString path) : m_path(std::move(path)) {}

XlsxExportStream::~XlsxExportStream() = default;

void XlsxExportStream::discard() { m_book.reset(); }

// After three appended rows next is 4, so this reports 3; with no book it reports 0.
qint64 XlsxExportStream::rowsWritten() const { return m_book ? qint64(m_book->next) - 1 : 0; }

bool XlsxExportStream::open(QString *error)
{
    // Dropping an earlier book first deletes its temporary file.
    m_book.reset();
    QString why;
    const std::optional<QString> temp = vq::createTempFileFor(m_path, &why);
    if (!temp) {
        if (error)
            *error = QStringLiteral("无法创建导出文件：%1\n%2").arg(QDir::toNativeSeparators(m_path), why);
        return false;
    }
    auto b = std::make_unique<Book>();
    b->temp = *temp;
    // Returning through this drops the unfinished Book `b`, which frees the workbook and removes
    // the temporary file.
    const auto fail = [&](const QString &text) {
        if (error)
            *error = failure(m_path, text);
        return false;
    };
    const QByteArray tempName = QFile::encodeName(b->temp);
    b->tempDir = QFile::encodeName(QFileInfo(b->temp).absolutePath());
    lxw_workbook_options options{};
    // In constant-memory mode rows must go out in ascending order, which is why the header is
    // written here and append only ever moves `next` forward.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = b->tempDir.data();
    b->book = workbook_new_opt(tempName.constData(), &options);
    if (!b->book)
        return fail(lxwText(LXW_ERROR_MEMORY_MALLOC_FAILED));
    b->sheet = workbook_add_worksheet(b->book, kSheetName);
    lxw_format *bold = workbook_add_format(b->book);
    b->text = workbook_add_format(b->book);
    b->time = workbook_add_format(b->book);
    if (!b->sheet || !bold || !b->text || !b->time)
        return fail(lxwText(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_bold(bold);
    // The "@" format keeps ID and phone numbers as text, so leading zeros and long digit runs
    // survive.
    format_set_num_format(b->text, "@");
    format_set_num_format(b->time, "yyyy-mm-dd hh:mm:ss");
    worksheet_freeze_panes(b->sheet, 1, 0);
    const QStringList header = xlsxHeader();
    lxw_error e = LXW_NO_ERROR;
    // Each column's width starts from its title's width; append then widens it to the longest
    // value.
    for (int c = 0; c < kColumns && e == LXW_NO_ERROR; ++c) {
        b->widths[size_t(c)] = displayWidth(header[c]);
        e = worksheet_write_string(b->sheet, 0, lxw_col_t(c), header[c].toUtf8().constData(), bold);
    }
    if (e != LXW_NO_ERROR)
        return fail(lxwText(e));
    m_book = std::move(b);
    return true;
}

bool XlsxExportStream::append(const std::vector<ExportRow> &rows, QString *error)
{
    // A book dropped after an error is not reopened: every later append returns false until open()
    // is called again.
    if (!m_book || m_book->failed)
        return false;
    Book &b = *m_book;
    lxw_error e = LXW_NO_ERROR;
    for (const ExportRow &row : rows) {
        if (!row.visit)
            continue;
        for (int c = 0; c < kColumns && e == LXW_NO_ERROR; ++c) {
            const QString value = cellOf(row, c);
            // Empty values write no cell and do not affect the width.
            if (value.isEmpty())
                continue;
            // Time columns are not measured because commit gives them a fixed width.
            if (kKinds[size_t(c)] != Kind::Time)
                b.widths[size_t(c)] = std::max(b.widths[size_t(c)], displayWidth(value));
            switch (kKinds[size_t(c)]) {
            case Kind::Number:
                // The number is taken from the visit directly; the text form is used only for the
                // emptiness test and the width.
                e = worksheet_write_number(b.sheet, b.next, lxw_col_t(c), double(row.visit->companions), nullptr);
                break;
            case Kind::Time:
                if (std::optional<lxw_datetime> t = excelTime(value)) {
                    e = worksheet_write_datetime(b.sheet, b.next, lxw_col_t(c), &*t, b.time);
                    break;
                }
                // A time that does not read stays as its text.
                [[fallthrough]];
            case Kind::Text:
                e = worksheet_write_string(b.sheet, b.next, lxw_col_t(c), value.toUtf8().constData(), b.text);
                break;
            }
        }
        if (e != LXW_NO_ERROR)
            break;
        ++b.next;
    }
    if (e == LXW_NO_ERROR)
        return true;
    b.failed = true;
    if (error)
        *error = failure(m_path, QStringLiteral("第 %1 行：%2").arg(b.next).arg(lxwText(e)));
    m_book.reset();
    return false;
}

bool XlsxExportStream::commit(QString *error)
{
    if (!m_book)
        return false;
    Book &b = *m_book;
    const auto fail = [&](const QString &text) {
        if (error)
            *error = failure(m_path, text);
        m_book.reset();
        return false;
    };
    for (int c = 0; c < kColumns; ++c) {
        const Kind kind = kKinds[size_t(c)];
        // Widths get two units of padding within 6 to 60: a measured 10 becomes 12, 1 becomes 6,
        // and 100 becomes 60. Time columns are fixed at 20.
        const double width = kind == Kind::Time ? 20.0 : double(std::clamp(b.widths[size_t(c)] + 2, 6, 60));
        // These column settings must precede workbook_close, since the sheet is assembled when the
        // workbook closes.
        worksheet_set_column(b.sheet, lxw_col_t(c), lxw_col_t(c), width, kind == Kind::Time ? b.time : b.text);
    }
    const lxw_error closed = workbook_close(b.book);
    b.book = nullptr; // closed frees it, whatever the outcome
    if (closed != LXW_NO_ERROR)
        return fail(lxwText(closed));
    QString why;
    if (!sheetIsComplete(b.temp, qint64(b.next), &why))
        return fail(why);
    if (!vq::commitWrittenFile(b.temp, m_path, &why)) {
        if (error)
            *error = failure(m_path, why);
        b.temp.clear(); // removed by the commit
        m_book.reset();
        return false;
    }
    // Clearing the path keeps the Book destructor from deleting the file that now sits under the
    // target name.
    b.temp.clear();
    m_book.reset();
    return true;
}

// Each step sets `error` and drops the book when it fails, and the && chain stops at the first
// failure.
bool writeXlsxExport(const QString &path, const std::vector<ExportRow> &rows, QString *error)
{
    XlsxExportStream out(path);
    return out.open(error) && out.append(rows, error) && out.commit(error);
}

} // namespace vondrel
