// Lazily created global managers: Singleton<T> (a plain object) and MonoSingleton<T> (a component on a node
// of its own that survives scene changes). Main thread only.
#pragma once

#include "engine/scene/node.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

namespace cs
{

// The slot of T owns the instance from the first Get to Destroy. A Get inside T's _Initialize returns the
// instance under construction (it is stored first); a Get inside _Clear returns the instance being destroyed
// (the slot is emptied after _Clear returns).
template <class T>
class Singleton
{
public:
    // The instance, created and initialised on first use. A load and a branch once it exists.
    static T* Get()
    {
        if (ms_singleton) [[likely]]
            return ms_singleton;
        return _Create([] { return new T(); });
    }
    // Creates the instance as a U (T or derived from T) when the slot is empty; otherwise the existing one.
    template <class U>
    static T* GetByType()
    {
        static_assert(std::is_base_of_v<T, U>);
        if (ms_singleton)
            return ms_singleton;
        return _Create([] { return static_cast<T*>(new U()); });
    }
    // The instance if it exists, without creating it.
    static T* TryGet() { return ms_singleton; }
    // Calls _Clear, then empties the slot and frees the instance. Nothing when the slot is empty. The slot is
    // emptied even when _Clear throws (the exception then passes on).
    static void Destroy()
    {
        T* p = ms_singleton;
        if (!p)
            return;
        struct Release
        {
            T* p;
            ~Release()
            {
                if (Singleton<T>::ms_singleton == p)
                    Singleton<T>::ms_singleton = nullptr;
                delete p;
            }
        } release{p};
        static_cast<Singleton<T>*>(p)->_Clear();
    }

    virtual ~Singleton() = default;

protected:
    Singleton() = default;
    virtual void _Initialize() = 0;
    virtual void _Clear() = 0;

private:
    template <class F>
    static T* _Create(F&& a_make)
    {
        T* p = a_make();
        ms_singleton = p;
        static_cast<Singleton<T>*>(p)->_Initialize();
        return ms_singleton;
    }
    static inline T* ms_singleton = nullptr;
};

// The simple (unqualified) type name of T, as a node name.
template <class T>
std::string SimpleTypeName()
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : typeid(T).name();
    std::free(demangled);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// A manager that is a component: Get creates a node named after T that survives scene changes.
template <class T>
class MonoSingleton : public engine::Component
{
public:
    static T* Get()
    {
        if (T* p = ms_singleton.Get()) [[likely]]
            return p;
        engine::Node* node = engine::Node::Create(SimpleTypeName<T>());
        if (!node)
            return nullptr;
        node->DontDestroyOnLoad();
        T* p = node->AddComponent<T>();
        ms_singleton = engine::Weak<T>(p);
        static_cast<MonoSingleton<T>*>(p)->_Initialize();
        return ms_singleton.Get();
    }
    static T* TryGet() { return ms_singleton.Get(); }
    static void Destroy()
    {
        T* p = ms_singleton.Get();
        if (!p)
            return;
        engine::Node* node = p->GetNode();
        struct Release
        {
            engine::Node* node;
            ~Release()
            {
                MonoSingleton<T>::ms_singleton.Reset();
                engine::Node::Destroy(node);
            }
        } release{node};
        static_cast<MonoSingleton<T>*>(p)->_Clear();
    }

protected:
    virtual void _Initialize() = 0;
    virtual void _Clear() = 0;

private:
    static inline engine::Weak<T> ms_singleton;
};

} // namespace cs
