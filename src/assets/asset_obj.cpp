// Asset instances: load, tick, dispose, the pool callbacks and sprites out of atlases.
#include "assets/asset_obj.h"

#include "assets/asset_desc.h"
#include "assets/assets_texts.h"
#include "core/logger.h"

#include <filesystem>

namespace cs
{

// Ties one instance to a shared descriptor and holds at most one reference on it. Load starts the
// work and Tick follows the descriptor until _TakeFromDesc ends in Done or Error. Done marks the
// reference as held, so _Dispose gives one back in that state only. The pool callbacks change just
// the pooled state, except OnDestroyInPool, which also disposes. A named sprite list, SpriteGroup,
// stands apart from this.
AssetObj::~AssetObj()
{
    if (disposedValue)
        return;
    try
    {
        if (AssetDesc* d = m_desc.Get())
            Logger::Warning(texts::kObjDropped, d->GetPath());
        _Dispose(false);
    }
    catch (...)
    {
        // a destructor never throws (a log write failure at shutdown, say)
    }
}

// Logs an error unless the state is Done and the object is alive, so check the load state first
// when polling.
engine::Object* AssetObj::GetObj() const
{
    engine::Object* o = m_obj.Get();
    if (m_eLoadState != EAssetLoadState::Done || !o)
    {
        Logger::Error(texts::kObjBadState, m_strPath, EAssetLoadStateName(m_eLoadState));
        return nullptr;
    }
    return o;
}

engine::Node* AssetObj::GetGameObject() const
{
    return dynamic_cast<engine::Node*>(GetObj());
}

// Takes no reference and leaves the load state alone, so a recycled instance that is Done stays
// Done.
void AssetObj::Initialzie(AssetDesc* a_desc, std::string a_strPath, engine::AssetType a_type)
{
    m_desc = engine::Weak<AssetDesc>(a_desc);
    m_strPath = std::move(a_strPath);
    m_type = std::move(a_type);
}

void AssetObj::Load(bool a_bAsync)
{
    AssetDesc* desc = m_desc.Get();
    if (!desc)
    {
        Logger::Error(texts::kObjNoDesc);
        return;
    }
    // A second load of a Done instance would take a second reference, while _Dispose returns only
    // one.
    if (m_eLoadState != EAssetLoadState::Invalid)
        return;
    desc->Load(a_bAsync);
    switch (desc->GetLoadState())
    {
    case EAssetLoadState::Done:
        _TakeFromDesc();
        break;
    case EAssetLoadState::Error:
        m_eLoadState = EAssetLoadState::Error;
        break;
    // Whatever is neither Done nor Error waits here, and Tick settles it later.
    default:
        m_eLoadState = EAssetLoadState::Loading;
        break;
    }
}

void AssetObj::_TakeFromDesc()
{
    // Goes first because the plain path below would hand out the whole atlas instead of the
    // sprite.
    if (_TryLoadAltasSprite())
        return;
    AssetDesc* desc = m_desc.Get();
    engine::Object* o = desc->CreateAssetRef();
    if (!o)
    {
        m_eLoadState = EAssetLoadState::Error;
        return;
    }
    m_obj = engine::Weak<engine::Object>(o);
    // Tells _Dispose whether the node is this instance's own and must be destroyed with it.
    m_bObjIsClone = desc->IsNodeType();
    m_eLoadState = EAssetLoadState::Done;
}

// True means handled, not loaded: failures also return true, with the state at Error, so that
// _TakeFromDesc does not go on to take another reference.
bool AssetObj::_TryLoadAltasSprite()
{
    AssetDesc* desc = m_desc.Get();
    if (!desc || desc->GetType().eKind != engine::AssetKind::SpriteAtlas ||
        m_type.eKind != engine::AssetKind::Sprite)
        return false;
    engine::Object* o = desc->CreateAssetRef();
    if (!o)
    {
        m_eLoadState = EAssetLoadState::Error;
        return true;
    }
    auto* atlas = dynamic_cast<engine::SpriteAtlas*>(o);
    // The sprite name is the file name without its extension: "UI/Atlas/icon.png" gives "icon".
    const std::string name = std::filesystem::path(m_strPath).stem().string();
    engine::Sprite* sprite = atlas ? atlas->GetSprite(name) : nullptr;
    if (!sprite)
    {
        desc->DestroyAssetRef(); // every failure gives the atlas reference back
        m_eLoadState = EAssetLoadState::Error;
        return true;
    }
    m_obj = engine::Weak<engine::Object>(sprite);
    m_bObjIsClone = false;
    m_eLoadState = EAssetLoadState::Done;
    return true;
}

void AssetObj::Tick(float a_fElapsed)
{
    AssetDesc* desc = m_desc.Get();
    if (m_eLoadState != EAssetLoadState::Loading || disposedValue)
        return;
    if (!desc)
    {
        m_eLoadState = EAssetLoadState::Error;
        return;
    }
    switch (desc->GetLoadState())
    {
    case EAssetLoadState::Invalid:
    case EAssetLoadState::CancelLoad:
        // Cancelled under the instance: it ends in Error, so pollers stop waiting.
        Logger::Error(texts::kObjDescCancelled, m_strPath);
        m_eLoadState = EAssetLoadState::Error;
        break;
    case EAssetLoadState::Done:
        _TakeFromDesc();
        break;
    case EAssetLoadState::Error:
        m_eLoadState = EAssetLoadState::Error;
        break;
    case EAssetLoadState::Loading:
        break;
    }
}

void AssetObj::_Dispose(bool a_bDisposing)
{
    if (disposedValue)
        return;
    if (engine::Object* o = m_obj.Get())
    {
        if (m_bObjIsClone)
            if (auto* node = dynamic_cast<engine::Node*>(o))
                engine::Node::Destroy(node);
    }
    m_obj.Reset();
    // The state is read before it is reset below, because only Done holds a reference. A clone is
    // destroyed before its descriptor's reference goes back.
    if (m_eLoadState == EAssetLoadState::Done)
        if (AssetDesc* d = m_desc.Get())
            d->DestroyAssetRef();
    m_eLoadState = EAssetLoadState::Invalid;
    disposedValue = true;
}

void AssetObj::OnGetFromPool()
{
    m_ePooledState = EPooledState::OutPool;
}

void AssetObj::OnReleaseToPool()
{
    if (m_ePooledState == EPooledState::OutPool)
        m_ePooledState = EPooledState::InPool;
    else if (m_ePooledState == EPooledState::InPool)
        Logger::Error(texts::kObjAlreadyInPool);
    else
        Logger::Error(texts::kObjNotFromPool);
}

void AssetObj::OnDestroyInPool()
{
    if (m_ePooledState != EPooledState::InPool)
    {
        Logger::Error(texts::kObjNotInPool);
        return;
    }
    m_ePooledState = EPooledState::Invalid;
    _Dispose(true);
}

// The first match wins, so a later sprite added under the same name stays hidden. Null means
// either an unknown name or a sprite that has died.
engine::Sprite* SpriteGroup::FindSprite(std::string_view a_strName) const
{
    for (const auto& d : arrSprites)
        if (d.strName == a_strName)
            return d.sprite.Get();
    return nullptr;
}

void SpriteGroup::AddSprite(std::string a_strName, engine::Sprite* a_sprite)
{
    arrSprites.push_back(SpriteDesc{std::move(a_strName), engine::Weak<engine::Sprite>(a_sprite)});
}

} // namespace cs
