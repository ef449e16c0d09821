/*
 * Stores a function under a dotted name and checks which error a lookup raises for a name without
 * dots, an unknown module, a missing entry and a wrong type.
 */
#include "base/error.h"
#include "base/registry.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dravo::base;

TEST(Registry, ResolveTellsItsThreeFailuresApart)
{
    Registry r;
    r.add<std::function<int()>>("standalone.zebra.PrinterFactory", [] { return 7; });
    r.addModule("config");
    EXPECT_EQ(r.resolve<std::function<int()>>("standalone.zebra.PrinterFactory")(), 7);
    EXPECT_THROW(r.resolve<std::function<int()>>("nodots"), ValueError);
    EXPECT_THROW(r.resolve<std::function<int()>>("standalone.nothing.X"), ImportError);
    EXPECT_THROW(r.resolve<std::function<int()>>("standalone.zebra.Other"), KeyError);
    EXPECT_THROW(r.resolve<std::function<int()>>("config.x"), KeyError);
    EXPECT_THROW(r.resolve<int>("standalone.zebra.PrinterFactory"), TypeError);
    // Adding the dotted name also made its leading part known as a module.
    EXPECT_TRUE(r.hasModule("standalone"));
}
