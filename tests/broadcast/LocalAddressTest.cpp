// The broadcast's local address: the default route's interface, not the
// first interface listed (a container bridge or a VPN often comes first).
#include "BroadcastServer.h"
#include "LocalAddress.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quorvel;

namespace {

const char kHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char *name;
    const char *routes;    // lines after the header
    const char *expected;  // the interface chosen
};

class DefaultRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DefaultRoute, IsTheLowestMetricRouteUpWithDestinationAndMaskZero)
{
    const RouteCase &c = GetParam();
    EXPECT_EQ(defaultRouteInterface(QByteArray(kHeader) + c.routes), QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DefaultRoute,
    ::testing::Values(
        RouteCase{"BridgeListedFirst",
                  "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                  "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
                  "eth0"},
        RouteCase{"LowestMetricOfTwo",
                  "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                  "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                  "enp3s0"},
        RouteCase{"VpnSplitRoutesAreNotDefault",
                  "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
                  "tun0\t00000080\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                  "eth0"},
        RouteCase{"RouteDownIsSkipped",
                  "eth1\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
                  "eth0"},
        RouteCase{"NoDefaultRoute", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        RouteCase{"MalformedLinesAreSkipped",
                  "garbage\n\neth9\tzz\t0\t0003\t0\t0\t0\t00000000\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                  "eth0"},
        RouteCase{"EmptyTable", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LocalAddress, AddressOfTheRouteInterfaceElseFirstNonLoopbackElseLoopback)
{
    const QList<InterfaceAddress> interfaces{{QStringLiteral("lo"), QStringLiteral("127.0.0.1")},
                                             {QStringLiteral("docker0"), QStringLiteral("172.17.0.1")},
                                             {QStringLiteral("eth0"), QStringLiteral("192.0.2.2")}};
    EXPECT_EQ(chooseLocalAddress(QStringLiteral("eth0"), interfaces), QStringLiteral("192.0.2.2"));
    EXPECT_EQ(chooseLocalAddress(QString(), interfaces), QStringLiteral("172.17.0.1"));
    EXPECT_EQ(chooseLocalAddress(QStringLiteral("ppp0"), interfaces), QStringLiteral("172.17.0.1"));
    EXPECT_EQ(chooseLocalAddress(QString(), {{QStringLiteral("lo"), QStringLiteral("127.0.0.1")}}),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(chooseLocalAddress(QString(), {}), QStringLiteral("127.0.0.1"));
}

// On this machine: the broadcast address is the one of the interface the
// kernel's route table names for the default route.
TEST(LocalAddress, ThisMachineUsesItsDefaultRouteInterface)
{
    QFile routes(QStringLiteral("/proc/net/route"));
    ASSERT_TRUE(routes.open(QIODevice::ReadOnly));
    const QString routeInterface = defaultRouteInterface(routes.readAll());
    if (routeInterface.isEmpty())
        GTEST_SKIP() << "this machine has no default route";
    QString expected;
    for (const InterfaceAddress &a : interfaceAddresses())
        if (a.interface == routeInterface && expected.isEmpty())
            expected = a.address;
    ASSERT_FALSE(expected.isEmpty()) << routeInterface.toStdString();
    EXPECT_EQ(BroadcastServer::localUrl(8080), QStringLiteral("http://%1:8080").arg(expected));
}

} // namespace
