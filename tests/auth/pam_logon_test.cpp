#include "auth/pam_logon.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace dravo;

TEST(SystemLogon, AsksPamWithTheServiceFilesOfTheGivenFolder)
{
    dravo::testing::TempDir dir;
    dir.write("pam/dravo", "auth required pam_permit.so\naccount required pam_permit.so\n");
    EXPECT_EQ(auth::checkSystemLogon("ann", "", "pw", dir / "pam"), auth::LogonResult::Granted);
    dir.write("pam/dravo", "auth required pam_deny.so\naccount required pam_permit.so\n");
    EXPECT_EQ(auth::checkSystemLogon("ann", "", "pw", dir / "pam"), auth::LogonResult::Denied);
    dir.write("pam/dravo", "auth required pam_permit.so\naccount required pam_deny.so\n");
    EXPECT_EQ(auth::checkSystemLogon("ann", "CORP", "pw", dir / "pam"), auth::LogonResult::Denied);
    EXPECT_EQ(auth::checkSystemLogon("", "", "pw", dir / "pam"), auth::LogonResult::Denied);
}
