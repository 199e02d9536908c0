#pragma once
// Visits: table MJVisiter, one row per visit. A visitor is inside while
// leaveTime is empty.
#include "Storemanage.h"

#include <QString>
#include <QByteArray>
#include <QByteArrayView>
#include <QVariantList>

#include <array>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace vondrel {

struct visitInfo {
    QString id;          // ID: GUID text with braces (38 chars); empty = not stored yet
    QString name;        // 姓名
    QString sex;         // 性别
    QString birthDate;   // 出生年月 "yyyy-MM-dd"
    QString visitee;     // 被访人
    QString docType;     // 证件类型
    QString docNumber;   // 证件号码
    QString phone;       // 联系电话
    QString address;     // 住址 (may hold line breaks)
    QString remark;      // 备注 (may hold line breaks)
    QString entryTime;   // 登记时间 "yyyy-MM-dd hh:mm:ss"
    QString leaveTime;   // 注销时间, same form; empty while inside
    QString visitState;  // 访问状态, written as stored in the record (the desk leaves it empty)
    QString guardOnDuty; // 当班门卫
    QString reason;      // 来访事由
    QString workUnit;    // 工作单位
    std::int32_t companions = 0; // 随行人数
    QString entryGate;   // 登记门岗: the desk's gate name at registration (empty before version 4)
    QString leaveGate;   // 注销门岗: the gate the leave was registered at; empty while inside
};

using ArrayOfvisitInfo = std::vector<std::unique_ptr<visitInfo>>;

// One visit as a listing read it: the UTF-8 bytes of its eighteen texts in
// a block, decoded when a text is asked for. The rows of one listing share
// one block (implicitly shared, freed with the last of them): a listing makes
// one allocation instead of one per text or per visit, and holds half the
// bytes of the decoded texts (lists of many visits keep them like this).
class VisitRow {
public:
    // The texts in the order of visitInfo's fields (the gates are empty in
    // a store from before the gate columns).
    enum Field { Id, Name, Sex, BirthDate, Visitee, DocType, DocNumber, Phone, Address, Remark,
                 EntryTime, LeaveTime, VisitState, GuardOnDuty, Reason, WorkUnit, EntryGate, LeaveGate,
                 FieldCount };

    QString text(Field f) const;
    // The stored UTF-8 bytes of a text.
    QByteArrayView utf8(Field f) const;
    std::int32_t companions() const { return m_companions; }
    std::unique_ptr<visitInfo> toVisitInfo() const;

    // For the store's listings: the row's texts are in `block` from
    // starts[0], each up to where the next one starts (FieldCount + 1
    // offsets).
    void assign(const QByteArray &block, const quint32 *starts, std::int32_t companions);

private:
    QByteArray m_bytes;
    std::array<quint32, FieldCount + 1> m_start{};
    std::int32_t m_companions = 0;
};

using VisitRows = std::vector<VisitRow>;

// Stores `v`: an empty key or a key not in the table inserts under a new key
// (written into v.id), a stored key updates that row. Returns the key, or
// empty text on failure.
QString saveVisit(visitInfo &v);
// Inserts under a new key written into v.id first; the key or empty text.
QString insertVisit(visitInfo &v);
// Rewrites every column of the row with key v.id; v.id or empty text.
QString updateVisit(const visitInfo &v);
// The visits matching `condition` (see Storemanage.h), ordered by 登记时间.
ArrayOfvisitInfo listVisits(const QString &condition, const QVariantList &params = {});
// The same visits as rows (see VisitRow); `tail` replaces the ordering by
// 登记时间 when given (an "order by" with "limit", for paging).
VisitRows listVisitRows(const QString &condition, const QVariantList &params = {}, const QString &tail = QString());
// How many visits match `condition`, counted no further than `limit` when
// it is positive (a quick "more than" test); nothing (after showing the
// error) on failure.
std::optional<qint64> countVisits(const QString &condition, const QVariantList &params = {}, qint64 limit = -1);
// Reads the query's current row; null (after showing the error) on failure,
// e.g. a null 随行人数.
std::unique_ptr<visitInfo> readVisitRow(const QSqlQuery &dataset);

} // namespace vondrel
