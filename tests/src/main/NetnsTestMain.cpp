// The GUI tests that need network namespaces of their own. The program makes
// a host namespace joined to two device namespaces before anything else, and
// its main thread enters the host namespace before the QApplication is made,
// so every socket of the GUI thread and of the threads it starts belongs to
// it. Without root (or the `ip` tool) the tests skip with the reason.
#include "NetnsTestNetwork.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace testsupport {

const VethNetwork* g_netnsTestNetwork = nullptr;
std::string g_netnsTestWhy;

} // namespace testsupport

int main(int argc, char** argv)
{
    std::unique_ptr<testsupport::VethNetwork> network =
        testsupport::VethNetwork::create("rg-wiz", 2, false, testsupport::g_netnsTestWhy, "rgw");
    if (network && !network->host().enter()) {
        testsupport::g_netnsTestWhy = "cannot enter the host namespace";
        network.reset();
    }
    testsupport::g_netnsTestNetwork = network.get();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    testsupport::g_netnsTestNetwork = nullptr;
    network.reset();
    return status;
}
