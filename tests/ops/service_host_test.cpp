/*
 * Checks how a stop request reaches a server and what text a service definition turns into. A
 * latch remembers a stop that comes before any callback is bound and runs it on binding; once
 * bound it passes each request on, until unbind() takes the callback away. The unit tests build a
 * definition, render it with unitText() and compare whole lines, or expect a refusal.
 */
#include "ops/service_host.h"
#include "ops/service_manager.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(StopLatch, AStopBeforeTheServerExistsIsCarriedOutWhenItIsBound)
{
    ops::StopLatch latch;
    int stops = 0;
    latch.request();
    EXPECT_TRUE(latch.requested());
    latch.bind([&stops] { ++stops; });
    EXPECT_EQ(stops, 1);
    latch.request();
    EXPECT_EQ(stops, 2);
    latch.unbind();
    latch.request(); // the server is gone: nothing to call
    EXPECT_EQ(stops, 2);
}

TEST(StopLatch, ABoundLatchPassesTheFirstStopAtOnce)
{
    ops::StopLatch latch;
    int stops = 0;
    latch.bind([&stops] { ++stops; });
    EXPECT_EQ(stops, 0);
    latch.request();
    EXPECT_EQ(stops, 1);
}

TEST(ServiceUnit, FieldsThatWouldStartAnotherSettingAreRefused)
{
    ops::ServiceDefinition d{
        "QlxDravo",  "QLX", "Server", {"tcpip", "postgresql"}, {"/opt/dravo/bin/dravo", "service"},
        std::nullopt};
    const std::string text = ops::unitText(d);
    EXPECT_NE(text.find("After=network-online.target postgresql.service\n"), std::string::npos);
    EXPECT_NE(text.find("Requires=postgresql.service\n"), std::string::npos);
    // The leading + makes each lambda a plain function pointer, which gives the list one element
    // type. Each spoiler gets a fresh copy, so a single bad field must cause the refusal.
    for (auto spoil : {+[](ops::ServiceDefinition& x) { x.user = "a\nExecStartPre=/bin/x"; },
                       +[](ops::ServiceDefinition& x) { x.description = "a\rb"; },
                       +[](ops::ServiceDefinition& x) { x.command.push_back("a\nb"); },
                       +[](ops::ServiceDefinition& x) { x.name = "../etc/passwd"; },
                       +[](ops::ServiceDefinition& x) { x.dependencies = {"a b"}; }}) {
        ops::ServiceDefinition bad = d;
        spoil(bad);
        EXPECT_THROW(ops::unitText(bad), base::ValueError);
    }
}

TEST(ServiceUnit, PercentAndDollarReachTheProgramAsWritten)
{
    ops::ServiceDefinition d{"QlxDravo", "100% labels", "", {}, {"/opt/a $b/dravo", "x%y$z"}, {}};
    const std::string text = ops::unitText(d);
    // A percent sign is doubled everywhere, but a dollar only in the arguments: the program path
    // keeps its single one.
    EXPECT_NE(text.find("Description=100%% labels\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=\"/opt/a $b/dravo\" \"x%%y$$z\"\n"), std::string::npos);
}
