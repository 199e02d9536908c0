#include "StreamAddress.h"

#include <QUrl>


namespace quorvel {

namespace {

constexpr const char *kSchemes[] = {"rtsp:", "rtsps:", "http:", "mms:"};
const QString kMask = QStringLiteral("******");

// The user-info part of "scheme://userinfo@host...", as written.
QString userInfo(const QString &source)
{
    const qsizetype start = source.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    const qsizetype hostStart = start + 3;
    qsizetype end = source.size();
    for (const QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = source.indexOf(c, hostStart);
        if (at >= 0 && at < end)
            end = at;
    }
    const qsizetype at = source.lastIndexOf(u'@', end - 1);
    if (at < hostStart)
        return {};
    return source.mid(hostStart, at - hostStart);
}

QString passwordAsWritten(const QString &source)
{
    const QString info = userInfo(source);
    const qsizetype colon = info.indexOf(u':');
    return colon < 0 ? QString() : info.mid(colon + 1);
}

} // namespace

bool isStreamAddress(const QString &source)
{
    for (const char *scheme : kSchemes)
        if (source.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

bool isRtspAddress(const QString &source)
{
    return source.startsWith(QLatin1String("rtsp:"), Qt::CaseInsensitive)
        || source.startsWith(QLatin1String("rtsps:"), Qt::CaseInsensitive);
}

QString streamAddressProblem(const QString &source)
{
    const QString shown = maskedAddress(source);
    for (const QChar c : source) {
        if (c.unicode() > 0x7e)
            return QStringLiteral("视频流地址含有非ASCII字符: %1").arg(shown);
        if (c.unicode() <= 0x20)
            return QStringLiteral("视频流地址含有空格或控制字符: %1").arg(shown);
    }
    const qsizetype start = source.indexOf(QLatin1String("://"));
    QString authority = start < 0 ? QString() : source.mid(start + 3);
    for (const QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')})
        authority = authority.left(authority.indexOf(c) < 0 ? authority.size() : authority.indexOf(c));
    const QString hostPort = authority.mid(authority.lastIndexOf(u'@') + 1);
    QString host = hostPort;
    QString port;
    if (hostPort.startsWith(u'[')) {  // [IPv6]:port
        const qsizetype close = hostPort.indexOf(u']');
        host = close < 0 ? QString() : hostPort.mid(1, close - 1);
        if (close >= 0 && hostPort.mid(close + 1).startsWith(u':'))
            port = hostPort.mid(close + 2);
    } else if (const qsizetype colon = hostPort.lastIndexOf(u':'); colon >= 0) {
        host = hostPort.left(colon);
        port = hostPort.mid(colon + 1);
    }
    if (host.isEmpty())
        return QStringLiteral("视频流地址没有主机名: %1").arg(shown);
    bool numeric = !port.isEmpty();
    for (const QChar c : port)
        numeric = numeric && c.isDigit();
    if (!port.isEmpty() && (!numeric || port.size() > 5 || port.toInt() < 1 || port.toInt() > 65535))
        return QStringLiteral("视频流地址的端口不在1到65535之间: %1").arg(shown);
    return {};
}

QString maskedAddress(const QString &source)
{
    const QString password = passwordAsWritten(source);
    if (password.isEmpty())
        return source;
    const QString info = userInfo(source);
    const qsizetype start = source.indexOf(QLatin1String("://")) + 3;
    const QString user = info.left(info.indexOf(u':'));
    return source.left(start) + user + u':' + kMask + source.mid(start + info.size());
}

QString addressPassword(const QString &source)
{
    return QUrl::fromPercentEncoding(passwordAsWritten(source).toUtf8());
}

QString addressUser(const QString &source)
{
    const QString info = userInfo(source);
    const qsizetype colon = info.indexOf(u':');
    return QUrl::fromPercentEncoding((colon < 0 ? info : info.left(colon)).toUtf8());
}

QString addressWithoutCredentials(const QString &source)
{
    const QString info = userInfo(source);
    const qsizetype start = source.indexOf(QLatin1String("://")) + 3;
    if (start < 3 || (info.isEmpty() && source.mid(start, 1) != QLatin1String("@")))
        return source;
    return source.left(start) + source.mid(start + info.size() + 1);
}

QString maskPassword(const QString &text, const QString &source)
{
    QString out = text;
    const QString written = passwordAsWritten(source);
    const QString plain = addressPassword(source);
    for (const QString &secret : {written, plain})
        if (!secret.isEmpty())
            out.replace(secret, kMask);
    return out;
}

} // namespace quorvel
