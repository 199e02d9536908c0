#include "VisitSearch.h"

#include "SearchIndex.h"
#include "StoreInternal.h"

namespace vondrel {

QString likeContainsPattern(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'%';
    for (const QChar c : text) {
        if (c == kLikeEscape || c == u'%' || c == u'_')
            out += QChar(kLikeEscape);
        out += c;
    }
    out += u'%';
    return out;
}

VisitQuery visitListQuery(const VisitFilter &filter)
{
    VisitQuery q;
    QStringList parts;
    if (!filter.allDates) {
        // 登记时间 compares as text: from the first date up to (not
        // including) the day after the second date.
        q.params << filter.from.toString(QStringLiteral("yyyy-MM-dd"))
                 << filter.to.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        if (filter.stillInside) {
            // A visitor who came on an earlier day and is still inside.
            parts << QStringLiteral("((登记时间 between ? and ?) or (登记时间 < ? and (注销时间='' or 注销时间 is null)))");
            q.params << filter.from.toString(QStringLiteral("yyyy-MM-dd"));
        } else {
            parts << QStringLiteral("(登记时间 between ? and ?)");
        }
    }
    if (!filter.reason.isEmpty()) {
        parts << QStringLiteral("来访事由=?");
        q.params << filter.reason;
    }
    const QString search = filter.search.trimmed();
    if (!search.isEmpty()) {
        // The index narrows the rows; the LIKE condition below decides.
        q.scans = true;
        if (!filter.scanOnly) {
            const QString narrowed = searchIndexCondition(search, q.params);
            if (!narrowed.isEmpty())
                parts << narrowed;
            q.scans = narrowed.isEmpty();
        }
        QStringList any;
        const QString pattern = likeContainsPattern(search);
        const StoreEngine engine = detail::currentEngine();
        for (const char *column : kSearchedColumns) {
            any << sqltext::likeIgnoringCase(engine, QString::fromUtf8(column));
            q.params << pattern;
        }
        parts << QLatin1Char('(') + any.join(QStringLiteral(" or ")) + QLatin1Char(')');
    }
    if (!parts.isEmpty())
        q.condition = QStringLiteral(" where ") + parts.join(QStringLiteral(" and "));
    return q;
}

VisitQuery insideNowQuery()
{
    // The desk decides "inside" from the leave time alone; files written by
    // other programs may hold NULL there instead of an empty text.
    return {QStringLiteral(" where (注销时间='' or 注销时间 is null)"), {}};
}

} // namespace vondrel
