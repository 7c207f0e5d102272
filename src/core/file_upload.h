// The log-upload component: posts a file as the multipart form field "file" from a stepwise routine.
#pragma once

#include "engine/scene/component.h"

#include <filesystem>
#include <string>

namespace cs
{

class FileUpload : public engine::Component
{
public:
    // Starts the upload routine of a_sendFile to a_strURL; the outcome is logged to the "asset" module.
    void StartUploadFile(std::string a_strURL, std::filesystem::path a_sendFile);
    // Uploads started and finished (either way) so far; for reports and tests.
    int GetStartedCount() const { return m_nStarted; }
    int GetFinishedCount() const { return m_nFinished; }
    int GetSucceededCount() const { return m_nSucceeded; }

private:
    engine::Routine _Upload(std::string a_strURL, std::filesystem::path a_sendFile);
    int m_nStarted = 0;
    int m_nFinished = 0;
    int m_nSucceeded = 0;
};

} // namespace cs
