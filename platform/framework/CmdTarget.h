// CCmdTarget, the root of the framework's classes: message maps (a static
// table per class that chains to its base class's table), the framework's
// own COM reference count and interface maps.
//
// A message map entry holds a small function that casts the target to the
// class that declared the map and calls its handler, so handlers are ordinary
// members with their natural signatures and no member-pointer casts are made.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/framework/ModuleState.h"
#include "platform/runtime/WindowTypes.h"

#include <atomic>

class CCmdTarget;

typedef LRESULT (*AFX_MSG_HANDLER)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT message;
    AFX_MSG_HANDLER handler; // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*baseMap)(); // null for the root
    const AFX_MSGMAP_ENTRY* entries;
};

typedef IUnknown* (*AFX_INTERFACE_GETTER)(CCmdTarget* target);

struct AFX_INTERFACEMAP_ENTRY {
    const IID* iid; // null ends the table
    AFX_INTERFACE_GETTER getter;
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* (*baseMap)();
    const AFX_INTERFACEMAP_ENTRY* entries;
};

#define afx_msg

class CCmdTarget {
public:
    // The object starts with one reference (m_dwRef 1) and remembers the
    // module state that was current, so that its interfaces can make it
    // current again.
    CCmdTarget();
    virtual ~CCmdTarget();
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // The framework's reference count. InternalRelease destroys the object
    // through OnFinalRelease when the count reaches 0; a release on a count
    // that is already 0 is refused (the count stays 0, nothing is destroyed).
    DWORD InternalAddRef();
    DWORD InternalRelease();
    // Looks iid up in the interface maps, most derived first. IID_IUnknown is
    // answered with the first entry of the most derived map that has one.
    // Counts a reference (through the interface handed out, so an aggregated
    // object counts on its outer object) on success; E_POINTER for a null ppv, else
    // E_NOINTERFACE with *ppv cleared.
    HRESULT InternalQueryInterface(const IID* iid, void** ppv);
    // The same, through the controlling unknown when the object is aggregated.
    DWORD ExternalAddRef();
    DWORD ExternalRelease();
    HRESULT ExternalQueryInterface(const IID* iid, void** ppv);
    // The interface for iid without a new reference, or null.
    IUnknown* GetInterface(const IID* iid);
    virtual void OnFinalRelease();

    // The handler entry for message, searching the class's map and then its
    // bases', or null.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message) const;

    CModuleState* m_pModuleState;
    IUnknown* m_pOuterUnknown = nullptr; // not counted
    std::atomic<LONG> m_dwRef{1};

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();
    virtual const AFX_INTERFACEMAP* GetInterfaceMap() const;
};

#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    const AFX_MSGMAP* GetMessageMap() const override;                                                                  \
                                                                                                                       \
public:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const                                                                  \
    {                                                                                                                  \
        return GetThisMessageMap();                                                                                    \
    }                                                                                                                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                                    \
    {                                                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, nullptr                                                                                                     \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, messageEntries};                           \
    return &messageMap;                                                                                                \
    }

// A handler with the raw message arguments: LRESULT memberFxn(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn)                                                                                 \
    {message, [](CCmdTarget* target, WPARAM w, LPARAM l) -> LRESULT {                                                  \
         return static_cast<ThisClass*>(target)->memberFxn(w, l);                                                      \
     }},

#define DECLARE_INTERFACE_MAP()                                                                                        \
protected:                                                                                                             \
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();                                                              \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override;                                                          \
                                                                                                                       \
public:

#define BEGIN_INTERFACE_MAP(theClass, baseClass)                                                                       \
    const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const                                                          \
    {                                                                                                                  \
        return GetThisInterfaceMap();                                                                                  \
    }                                                                                                                  \
    const AFX_INTERFACEMAP* theClass::GetThisInterfaceMap()                                                            \
    {                                                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_INTERFACEMAP_ENTRY interfaceEntries[] = {
// The interface implemented by the nested member m_x<localClass>.
#define INTERFACE_PART(theClass, iid, localClass)                                                                      \
    {&(iid), [](CCmdTarget* target) -> IUnknown* {                                                                     \
         return static_cast<IUnknown*>(&static_cast<theClass*>(target)->m_x##localClass);                              \
     }},
// The interface that the member function getter (IUnknown* getter()) returns.
#define INTERFACE_FUNCTION(iid, getter)                                                                                \
    {&(iid), [](CCmdTarget* target) -> IUnknown* { return static_cast<ThisClass*>(target)->getter(); }},

#define END_INTERFACE_MAP()                                                                                            \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_INTERFACEMAP interfaceMap = {&TheBaseClass::GetThisInterfaceMap, interfaceEntries};               \
    return &interfaceMap;                                                                                              \
    }
