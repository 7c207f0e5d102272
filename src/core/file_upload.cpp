// The log-upload routine.
#include "core/file_upload.h"

#include "core/logger.h"
#include "core/texts.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"

namespace cs
{

// Sends one file to a URL as a form post, spread over several frames. StartUploadFile counts the
// start and hands the _Upload coroutine to StartRoutine; _Upload reads the whole file into memory,
// posts it and waits frame by frame until the request is done. A file that cannot be read counts
// as finished without any request being made.
void FileUpload::StartUploadFile(std::string a_strURL, std::filesystem::path a_sendFile)
{
    ++m_nStarted;
    StartRoutine(_Upload(std::move(a_strURL), std::move(a_sendFile)));
}

// Both parameters are values because the coroutine can outlive the caller's objects.
engine::Routine FileUpload::_Upload(std::string a_strURL, std::filesystem::path a_sendFile)
{
    std::string bytes;
    std::string err;
    if (!engine::fs::ReadFile(a_sendFile, bytes, &err))
    {
        ++m_nFinished;
        Logger::LogEx("asset", texts::kUploadReadFailed, a_sendFile.string(), err);
        co_return;
    }
    std::vector<engine::http::FormField> fields;
    fields.push_back(engine::http::FormField{"file", a_sendFile.filename().string(),
                                             "application/octet-stream", std::move(bytes)});
    auto request = engine::http::PostForm(a_strURL, std::move(fields));
    while (!request->IsDone())
        co_await engine::NextFrame{};
    ++m_nFinished;
    const long status = request->Status();
    if (!request->Error().empty() || status < 200 || status >= 300)
    {
        const std::string text =
            request->Error().empty() ? "HTTP/1.1 " + std::to_string(status) : request->Error();
        Logger::LogEx("asset", text);
    }
    else
    {
        ++m_nSucceeded;
        Logger::LogEx("asset", texts::kUploadComplete);
    }
    request.reset();
}

} // namespace cs
