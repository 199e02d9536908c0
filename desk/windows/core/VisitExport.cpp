/*
 * Builds the tab-separated export text and writes it so that a partial file never appears under
 * the chosen name. Each row becomes a tab-joined line ending in CR LF, with tabs and line breaks
 * stripped from its cells, and the text is converted with toAnsi before it is written.
 * ExportWriter wraps an AtomicFile that reaches its name only on commit, and it turns each failure
 * into a message naming the path. TabExportStream gathers lines in memory and flushes them in
 * pieces, so its calls must come in the order open, then append, then commit.
 */
#include "VisitExport.h"

#include "AnsiText.h"

#include "AtomicFile.h"

#include <QDir>

namespace vondrel {

QString exportFileName(const QString &chosen)
{
    // A name that is only ".xls" still gets the suffix appended, giving ".xls.xls". "Report.XLS"
    // is kept as it is.
    if (chosen.size() > 4 && chosen.right(4).toUpper() == QLatin1String(".XLS"))
        return chosen;
    return chosen + QLatin1String(".xls");
}

QString cleanCell(const QString &text)
{
    QString out = text;
    // A tab would split a cell and a line break would split a row, so these characters are
    // removed, not escaped.
    out.remove(QLatin1Char('\n'));
    out.remove(QLatin1Char('\t'));
    out.remove(QLatin1Char('\r'));
    return out;
}

QStringList exportHeader()
{
    return {QStringLiteral("姓名"),     QStringLiteral("性别"),     QStringLiteral("出生年月"),
            QStringLiteral("证件类型"), QStringLiteral("证件号码"), QStringLiteral("联系电话"),
            QStringLiteral("工作单位"), QStringLiteral("住址"),     QStringLiteral("登记时间"),
            QStringLiteral("离开时间"), QStringLiteral("来访事由"), QStringLiteral("随行人数"),
            QStringLiteral("备注"),     QStringLiteral("被访人"),   QStringLiteral("当班门卫"),
            QStringLiteral("登记门岗"), QStringLiteral("离开门岗")};
}

namespace {

void appendLine(QString &out, const QStringList &values, bool clean)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('\t');
        // The header is written as it stands; only the row values are cleaned.
        out += clean ? cleanCell(values[i]) : values[i];
    }
    out += QLatin1String("\r\n");
}

} // namespace

QByteArray exportBytes(const QList<QStringList> &rows)
{
    QString text;
    appendLine(text, exportHeader(), false);
    for (const QStringList &row : rows)
        appendLine(text, row, true);
    return toAnsi(text);
}

namespace {

// Streams the export. The file appears under `path` only once it is whole:
// an earlier export of that name stays as it was when anything fails (a
// full disk, a size limit). There is no writing in place, which could leave
// a cut file under the old name.
class ExportWriter {
public:
    explicit ExportWriter(const QString &path) : m_file(path) {}

    bool open(QString *error)
    {
        if (m_file.open())
            return true;
        fail(QStringLiteral("无法创建导出文件：%1\n%2"), error);
        return false;
    }
    bool write(const QByteArray &bytes, QString *error)
    {
        if (m_file.write(bytes))
            return true;
        fail(QStringLiteral("无法写入导出文件：%1\n%2"), error);
        return false;
    }
    bool commit(QString *error)
    {
        if (m_file.commit())
            return true;
        fail(QStringLiteral("无法写入导出文件：%1\n%2"), error);
        return false;
    }

private:
    // A null `error` is left alone. The message pairs the native path with the AtomicFile's own
    // error text.
    void fail(const QString &pattern, QString *error) const
    {
        if (error)
            *error = pattern.arg(QDir::toNativeSeparators(m_file.path()), m_file.errorString());
    }

    vq::AtomicFile m_file;
};

} // namespace

bool writeExportFile(const QString &path, const QByteArray &bytes, QString *error)
{
    ExportWriter out(path);
    // The calls short-circuit: a failed open or write skips the commit, so nothing replaces the
    // old file.
    return out.open(error) && out.write(bytes, error) && out.commit(error);
}

// Writer lets the header forward-declare the type and hold it by unique_ptr, while ExportWriter
// stays in an anonymous namespace.
struct TabExportStream::Writer : ExportWriter {
    using ExportWriter::ExportWriter;
};

namespace {
constexpr qsizetype kPiece = 256 * 1024; // characters gathered per write
}

TabExportStream::TabExportStream(const QString &path) : m_out(std::make_unique<Writer>(path)) {}

TabExportStream::~TabExportStream() = default;

// Dropping the writer before commit abandons the temporary file.
void TabExportStream::discard() { m_out.reset(); }

bool TabExportStream::open(QString *error)
{
    // After discard or a failed write the writer is gone. From then on, every call returns false
    // and leaves `error` unset.
    if (!m_out || !m_out->open(error))
        return false;
    m_text.clear();
    // The header waits in the buffer and is flushed together with the first piece.
    appendLine(m_text, exportHeader(), false);
    return true;
}

bool TabExportStream::append(const QList<QStringList> &rows, QString *error)
{
    if (!m_out)
        return false;
    for (const QStringList &row : rows) {
        appendLine(m_text, row, true);
        // The buffer is flushed once it holds 256K characters, which caps memory. Many short rows
        // therefore go out in one write, not one write per row.
        if (m_text.size() >= kPiece) {
            if (!m_out->write(toAnsi(m_text), error)) {
                // A failed write releases the writer, so the partial temporary file is abandoned
                // and later calls fail.
                m_out.reset();
                return false;
            }
            m_text.clear();
        }
    }
    return true;
}

bool TabExportStream::commit(QString *error)
{
    if (!m_out)
        return false;
    // Writes what remains (possibly only the header) and then commits. The writer is released
    // either way, so the stream cannot be used again.
    const bool ok = m_out->write(toAnsi(m_text), error) && m_out->commit(error);
    m_text.clear();
    m_out.reset();
    return ok;
}

bool writeExportFile(const QString &path, const QList<QStringList> &rows, QString *error)
{
    TabExportStream out(path);
    return out.open(error) && out.append(rows, error) && out.commit(error);
}

} // namespace vondrel
