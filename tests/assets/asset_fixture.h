// A data folder of small bundles written by the tests, and an asset manager over it.
#pragma once

#include "assets/asset_manager.h"
#include "engine/app/host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace assets_test
{

using Files = std::vector<std::pair<std::string, std::string>>; // media path -> bytes

struct BundleContent
{
    std::string name;                 // "media/ui.bundle"
    Files files;                      // stored as "Assets/Media/<media path>"
    std::vector<std::string> depends; // direct and indirect
};

class AssetsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the bundles and the manifest bundle (with the atlas table) into the data folder.
    void WriteContent(const std::vector<BundleContent>& a_bundles,
                      const std::map<std::string, std::string>& a_atlases = {});
    // A loose built-in resource under data/Resources/.
    void WriteResource(const std::string& a_path, const std::string& a_bytes);
    cs::AssetManager* Start();
    // Ticks until a_done() or a bound of frames; true when done.
    template <class F>
    bool TickUntil(F&& a_done, int a_nFrames = 2000)
    {
        for (int i = 0; i < a_nFrames; ++i)
        {
            if (a_done())
                return true;
            cs::AssetManager::Get()->Tick(0.016f);
            m_host.RunFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return a_done();
    }
    std::string LogText() const;
    // Counts occurrences of a text in the log.
    int LogCount(const std::string& a_text) const;

    d2test::TempDir m_dir;
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
};

std::string Prefab(const std::string& a_rootName, const std::string& a_childName = "");

std::string AtlasSheet(const std::string& a_picture, const std::vector<std::string>& a_sprites);

} // namespace assets_test
