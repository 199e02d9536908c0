/*
 * Picks this machine's IPv4 address. The route file is parsed by defaultRouteInterface, interface
 * addresses come from getifaddrs, and chooseLocalAddress matches the two. A missing or unreadable
 * route file gives an empty table, so the choice falls back to the first non-loopback address.
 */
#include "LocalAddress.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <limits>

namespace quorvel {

QString defaultRouteInterface(const QByteArray &routeTable)
{
    QString best;
    qulonglong bestMetric = std::numeric_limits<qulonglong>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (f.size() < 8 || f.at(0).isEmpty())
            continue;
        bool okDest = false, okFlags = false, okMetric = false, okMask = false;
        // Destination, flags and mask are hexadecimal in the file and the metric is decimal. For
        // example, "eth0 00000000 00000000 0003 0 0 100 00000000" has destination 0, mask 0 and
        // flags 3, which include RTF_UP, so it qualifies with metric 100.
        const qulonglong destination = f.at(1).toULongLong(&okDest, 16);
        const qulonglong flags = f.at(3).toULongLong(&okFlags, 16);
        const qulonglong metric = f.at(6).toULongLong(&okMetric, 10);
        const qulonglong mask = f.at(7).toULongLong(&okMask, 16);
        if (!okDest || !okFlags || !okMetric || !okMask)
            continue;
        if (destination != 0 || mask != 0 || !(flags & RTF_UP))
            continue;
        // The comparison is strict, so among equal metrics the route listed first wins.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLocal8Bit(f.at(0));
        }
    }
    return best;
}

QString chooseLocalAddress(const QString &routeInterface, const QList<InterfaceAddress> &interfaces)
{
    if (!routeInterface.isEmpty()) {
        for (const InterfaceAddress &a : interfaces)
            if (a.interface == routeInterface)
                return a.address;
    }
    for (const InterfaceAddress &a : interfaces)
        if (!a.address.startsWith(QLatin1String("127.")))
            return a.address;
    return QStringLiteral("127.0.0.1");
}

QList<InterfaceAddress> interfaceAddresses()
{
    QList<InterfaceAddress> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // Entries without an address or name, and non-IPv4 addresses, are skipped. An interface
        // with several IPv4 addresses appears once per address, and chooseLocalAddress takes the
        // first of them.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            out.append({QString::fromLocal8Bit(a->ifa_name), QString::fromLatin1(text)});
    }
    ::freeifaddrs(list);
    return out;
}

QString localAddress()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    QByteArray table;
    if (routes.open(QIODevice::ReadOnly))
        table = routes.readAll();
    return chooseLocalAddress(defaultRouteInterface(table), interfaceAddresses());
}

} // namespace quorvel
