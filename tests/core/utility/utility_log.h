// A real log in a temporary folder for one utility test, so the test can read the lines it caused.
#pragma once

#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "support/temp_dir.h"

#include <string>

namespace d2test
{

class UtilityLog
{
public:
    UtilityLog()
    {
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
    }
    ~UtilityLog()
    {
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
    }
    UtilityLog(const UtilityLog&) = delete;
    UtilityLog& operator=(const UtilityLog&) = delete;

    std::string Text() const
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        return s;
    }
    bool Has(const std::string& a_text) const { return Text().find(a_text) != std::string::npos; }

private:
    TempDir m_dir;
};

} // namespace d2test
