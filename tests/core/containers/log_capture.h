// Opens a real log in a temporary folder for one test so that the test can read the lines it produced.
#pragma once

#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "support/temp_dir.h"

#include <string>

namespace d2test
{

class LogCapture
{
public:
    LogCapture()
    {
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
    }
    ~LogCapture()
    {
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written to the normal log so far.
    std::string Text() const
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        return s;
    }
    // How many times a_text occurs in the log.
    int Count(const std::string& a_text) const
    {
        const std::string all = Text();
        int n = 0;
        for (size_t at = all.find(a_text); at != std::string::npos; at = all.find(a_text, at + a_text.size()))
            ++n;
        return n;
    }

private:
    TempDir m_dir;
};

} // namespace d2test
