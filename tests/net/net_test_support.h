// Shared pieces of the socket transport tests: a fixture that logs into a temporary folder with the "net",
// "net_data" and "common" modules on, and the loopback test server.
#pragma once

#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "support/temp_dir.h"
#include "support/tiny_tcp_server.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace d2test
{

class NetLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
        for (const char* m : {"net", "net_data", "common"})
            cs::Logger::RegisterModule(m, true);
    }
    void TearDown() override
    {
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
    }
    // The log written since the last ResetLog.
    std::string Log()
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        return s.size() > m_nFrom ? s.substr(m_nFrom) : std::string();
    }
    void ResetLog()
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        m_nFrom = s.size();
    }

    TempDir m_dir;
    size_t m_nFrom = 0;
};

} // namespace d2test
