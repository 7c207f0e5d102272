// Asset instances: what a caller holds for one use of an asset (its own clone of a node template, or the
// shared asset), with instance pooling; and the small named-sprite list asset.
#pragma once

#include "assets/asset_load_state.h"
#include "core/iupdate.h"
#include "engine/bundle/bundle_store.h"
#include "engine/bundle/picture.h"
#include "engine/object.h"
#include "engine/scene/node.h"

#include <string>
#include <vector>

namespace cs
{

class AssetDesc;
class AssetManager;

// Owned by the asset manager (its instance table or its pools); hold it by engine::Weak<AssetObj> beyond the
// current call. Its descriptor is linked weakly, so an instance never touches a descriptor that is gone.
// Main thread only.
class AssetObj : public engine::Object, public IUpdate
{
public:
    enum class EPooledState
    {
        Invalid = 0,
        InPool = 1,
        OutPool = 2,
    };

    AssetObj() = default;
    ~AssetObj() override;

    AssetDesc* GetDesc() const { return m_desc.Get(); }
    const std::string& GetPath() const { return m_strPath; }
    const engine::AssetType& GetType() const { return m_type; }
    EAssetLoadState GetLoadState() const { return m_eLoadState; }
    EPooledState GetPooledState() const { return m_ePooledState; }
    bool IsDisposed() const { return disposedValue; }
    engine::Object* GetUserData() const { return m_userData.Get(); }
    void SetUserData(engine::Object* a_obj) { m_userData = engine::Weak<engine::Object>(a_obj); }

    // The object when Done (logs an error and gives null otherwise, or when it died elsewhere).
    engine::Object* GetObj() const;
    // GetObj as a scene node, else null.
    engine::Node* GetGameObject() const;
    // The held object without the state check (null when gone).
    engine::Object* PeekObj() const { return m_obj.Get(); }

    void Initialzie(AssetDesc* a_desc, std::string a_strPath, engine::AssetType a_type);
    void Load(bool a_bAsync);
    void Tick(float a_fElapsed) override;
    void Dispose() { _Dispose(true); }
    void UnLoad() { _Dispose(true); }

    virtual void OnGetFromPool();
    virtual void OnReleaseToPool();
    virtual void OnDestroyInPool();

private:
    friend class AssetManager;
    void _Dispose(bool a_bDisposing);
    // Takes the descriptor's result once it is Done.
    void _TakeFromDesc();
    bool _TryLoadAltasSprite();

    engine::Weak<AssetDesc> m_desc;
    engine::Weak<engine::Object> m_obj;
    bool m_bObjIsClone = false;
    std::string m_strPath;
    engine::AssetType m_type;
    EAssetLoadState m_eLoadState = EAssetLoadState::Invalid;
    EPooledState m_ePooledState = EPooledState::Invalid;
    engine::Weak<engine::Object> m_userData;
    bool disposedValue = false;
};

struct SpriteDesc
{
    std::string strName;
    engine::Weak<engine::Sprite> sprite;
};

// A named-sprite list.
class SpriteGroup
{
public:
    // The sprite of the first entry of that exact name, or null.
    engine::Sprite* FindSprite(std::string_view a_strName) const;
    void AddSprite(std::string a_strName, engine::Sprite* a_sprite);
    std::vector<SpriteDesc> arrSprites;
};

} // namespace cs
