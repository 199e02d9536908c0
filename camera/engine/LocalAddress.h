// The address other machines reach this one at: the IPv4 address of the
// interface that carries the default route (from /proc/net/route). The
// first non-loopback interface is often a container or VPN bridge, which
// clients elsewhere cannot reach.
#pragma once

#include <QList>
#include <QString>

namespace quorvel {

struct InterfaceAddress {
    QString interface;  // "eth0"
    QString address;    // "192.0.2.2"
};

// The interface of the default route in a /proc/net/route text: a route up
// with destination and mask 0; of several, the one of the lowest metric.
// Empty when there is none.
QString defaultRouteInterface(const QByteArray &routeTable);

// The address of routeInterface among `interfaces`; without it (no default
// route, or an interface without IPv4) the first non-loopback address; else
// "127.0.0.1".
QString chooseLocalAddress(const QString &routeInterface, const QList<InterfaceAddress> &interfaces);

// This machine's IPv4 interface addresses, in the system's order.
QList<InterfaceAddress> interfaceAddresses();

// chooseLocalAddress() for this machine now.
QString localAddress();

} // namespace quorvel
