/*
 * Checks the stack's log sink against the captured firmware log. Each category comes out as one
 * line under the Matter tag, with the module's short name after the log's prefix and at the level
 * the category maps to. Once the level is raised to Info, a detail message is no longer printed.
 */
#include <gtest/gtest.h>

#include <string>

#include "chip/logging.h"
#include "core/log_test_support.h"

namespace {

using namespace chip::Logging;

using MatterLogSinkTest = LoggedTaskTest;

TEST_F(MatterLogSinkTest, MessagesGoUnderTheMatterTagWithTheModuleAndTheCategorysLevel) {
    ASSERT_EQ(run("Matter",
                  [] {
                      vorn_log_set_level(VornLogLevelDebug);
                      Log(LogModule::kDiscovery, kLogCategory_Error, "error %d", 1);
                      Log(LogModule::kDiscovery, kLogCategory_Progress, "progress %s", "two");
                      Log(LogModule::kDiscovery, kLogCategory_Detail, "detail");
                      // Automation falls to the default branch of the category mapping, so it
                      // prints at Info. kNotSpecified shows as "-".
                      Log(LogModule::kNotSpecified, kLogCategory_Automation, "automation");
                      vorn_log_set_level(VornLogLevelInfo);
                      // Detail maps to Debug, which is below the Info level set just before, so
                      // this text must not appear anywhere in the log.
                      Log(LogModule::kDiscovery, kLogCategory_Detail, "hidden detail");
                  }),
              EngineRunResult::LimitReached);
    ASSERT_TRUE(done);
    const std::string reset = "\x1b[0m";
    for (const std::string& line : {
             "[E][Matter] " + reset + "\b[DNSSD] error 1\r\n",
             "[I][Matter] " + reset + "\b[DNSSD] progress two\r\n",
             "[D][Matter] " + reset + "\b[DNSSD] detail\r\n",
             "[I][Matter] " + reset + "\b[-] automation\r\n",
         })
        EXPECT_NE(log.text.find(line), std::string::npos) << line << "\nin:\n" << log.text;
    EXPECT_EQ(log.text.find("hidden detail"), std::string::npos);
}

}  // namespace
