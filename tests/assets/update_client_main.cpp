// d2_update_client: boots the asset updater on a shipped data folder and a writable folder, starts the
// update to a given version from a base address and runs fast-paced frames until it settles. The kill and
// nginx tests run it as a separate process (and kill it at random points).
//
//   d2_update_client DATA_DIR PERSISTENT_DIR BASE_URL MAIN SUB [BYTES_PER_FRAME]
//
// Exit status: 0 when the state is Finished, 1 for any other final state, 2 for bad arguments.
#include "assets/asset_update.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "engine/scene/node.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int a_argc, char** a_argv)
{
    if (a_argc != 6 && a_argc != 7)
    {
        std::fprintf(stderr, "usage: d2_update_client DATA_DIR PERSISTENT_DIR BASE_URL MAIN SUB "
                             "[BYTES_PER_FRAME]\n");
        return 2;
    }
    const std::filesystem::path data = a_argv[1], persistent = a_argv[2];
    const std::string base = a_argv[3];
    const int nMain = std::atoi(a_argv[4]), nSub = std::atoi(a_argv[5]);

    engine::Host host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
    std::filesystem::create_directories(persistent);
    engine::fs::SetDataPath(data);
    engine::fs::SetPersistentPath(persistent);
    cs::Logger::SetRootPath(persistent);
    cs::WorldFlags::SetStarted(true);
    cs::Logger::Init();
    cs::Logger::RegisterModule("asset", true, cs::ELogColor::Aqua);
    cs::Logger::RegisterModule("common", true, cs::ELogColor::Aqua);
    engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());

    engine::Node* node = engine::Node::Create("AssetUpdate");
    auto* update = node->AddComponent<cs::AssetUpdate>();
    cs::AssetUpdate::Tuning tuning;
    tuning.idleTimeoutSeconds = 2;
    tuning.firstRetrySeconds = 0.05;
    tuning.maxRetrySeconds = 0.2;
    if (a_argc == 7)
        tuning.nBytesPerFrame = static_cast<size_t>(std::atoll(a_argv[6]));
    update->SetTuning(tuning);
    update->Initialize();
    update->StartUpdate(nMain, nSub, base);
    while (update->IsUpdating())
    {
        host.RunFrame();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const cs::EAssetUpdateState state = update->GetState();
    std::printf("state %s code %d sub %d\n", cs::AssetUpdateStateName(state), update->GetErrorCode(),
                update->GetCurrSubVersion());
    std::fflush(stdout);

    engine::Node::DestroyImmediate(node);
    host.RunFrame();
    engine::http::SetHttpBackend(nullptr);
    cs::Logger::Clear();
    cs::WorldFlags::SetStarted(false);
    return state == cs::EAssetUpdateState::Finished ? 0 : 1;
}
