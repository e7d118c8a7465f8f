// CWnd: the handle maps, message routing and data exchange.
#include "platform/framework/Wnd.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Objects bound to windows. One map for this module; the window system
// itself is shared, so another module's objects never appear here.
std::mutex& PermanentLock()
{
    // Allocated once and never freed, so the mutex still exists when a CWnd with static storage is
    // destroyed at process exit. PermanentMap follows the same rule.
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    static auto* map = new std::unordered_map<HWND, CWnd*>();
    return *map;
}

// Temporary objects for windows without an object of their own, made by
// FromHandle and dropped when the outermost message on the thread returns.
struct TempMap {
    std::unordered_map<HWND, std::unique_ptr<CWnd>> objects;
    ~TempMap() { Clear(); }
    void Clear()
    {
        for (auto& entry : objects) entry.second->m_hWnd = nullptr; // never destroys the window
        objects.clear();
    }
};
// Each thread has its own temporaries, so this map needs no lock; two threads asking for the same
// window get different objects.
thread_local TempMap tempMap;

// The message being handled on this thread, for Default().
struct CurrentMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
thread_local CurrentMessage currentMessage;
// Depth of nested AfxWndProc calls on this thread. A handler that sends a message to another
// subclassed window takes it from 1 to 2 and back, and the temporaries survive until it is 0
// again.
thread_local int dispatchDepth = 0;

} // namespace

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // Temporaries are not in the permanent map, so destroying one leaves its window alone. By now
    // virtual calls resolve to CWnd's own versions; a derived class whose handlers must see the
    // destruction destroys the window in its own destructor.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        HWND h = m_hWnd;
        ::DestroyWindow(h);
        // A subclassed object has already been unbound through WM_NCDESTROY; one bound by Attach
        // alone still holds h.
        if (m_hWnd == h) Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    if (!hwnd) return nullptr;
    std::lock_guard<std::mutex> guard(PermanentLock());
    auto it = PermanentMap().find(hwnd);
    return it == PermanentMap().end() ? nullptr : it->second;
}

// An object from the permanent map wins, then an existing temporary, then a new one. The caller
// must not keep the pointer, because a temporary dies when the outermost message on the thread
// returns. Null means a null handle or no memory.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd) return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd)) return w;
    auto it = tempMap.objects.find(hwnd);
    if (it != tempMap.objects.end()) return it->second.get();
    try {
        auto temp = std::make_unique<CWnd>();
        temp->m_hWnd = hwnd;
        CWnd* result = temp.get();
        tempMap.objects.emplace(hwnd, std::move(temp));
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BOOL CWnd::Attach(HWND hwnd)
{
    if (m_hWnd || !::IsWindow(hwnd)) return FALSE;
    try {
        std::lock_guard<std::mutex> guard(PermanentLock());
        // emplace refuses a window that already has an object, which keeps one object per window.
        if (!PermanentMap().emplace(hwnd, this).second) return FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard<std::mutex> guard(PermanentLock());
        auto it = PermanentMap().find(h);
        if (it != PermanentMap().end() && it->second == this) PermanentMap().erase(it);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    // Attach comes first so that AfxWndProc finds the object from the first message on; without
    // the map entry, messages would go to DefWindowProcA.
    if (!Attach(hwnd)) return FALSE;
    WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    // A window already running AfxWndProc must not record it as its predecessor: DefWindowProc
    // would call AfxWndProc, which would route back to DefWindowProc without end.
    if (old != &AfxWndProc) m_pfnSuper = old;
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!parent || !parent->m_hWnd) return FALSE;
    HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return item ? SubclassWindow(item) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    if (!m_hWnd) return nullptr;
    if (m_pfnSuper) SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::DestroyWindow()
{
    HWND h = m_hWnd;
    if (!h) return FALSE;
    BOOL ok = ::DestroyWindow(h);
    // A subclassed object was unbound by WM_NCDESTROY (and may be gone); one
    // that was only attached is unbound here. Asking the map first means this
    // is not touched if PostNcDestroy deleted it.
    if (FromHandlePermanent(h) == this) Detach();
    return ok;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

int CWnd::GetDlgCtrlID() const
{
    return ::GetDlgCtrlID(m_hWnd);
}

CWnd* CWnd::GetDlgItem(int id) const
{
    return FromHandle(::GetDlgItem(m_hWnd, id));
}

CWnd* CWnd::GetParent() const
{
    return FromHandle(::GetParent(m_hWnd));
}

void CWnd::SetWindowText(const char* text)
{
    ::SetWindowTextA(m_hWnd, text);
}

std::string CWnd::GetWindowText() const
{
    int n = ::GetWindowTextLengthA(m_hWnd);
    std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    // The count copied decides the final length, since the reported length may exceed it. For
    // "Speed" n is 5, the buffer holds 6 with the terminator, and the result is cut back to 5.
    int got = ::GetWindowTextA(m_hWnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(got > 0 ? got : 0));
    return s;
}

void CWnd::SetDlgItemText(int id, const char* text)
{
    ::SetDlgItemTextA(m_hWnd, id, text);
}

std::string CWnd::GetDlgItemText(int id) const
{
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (!item) return {};
    int n = ::GetWindowTextLengthA(item);
    std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    int got = ::GetWindowTextA(item, s.data(), n + 1);
    s.resize(static_cast<size_t>(got > 0 ? got : 0));
    return s;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}
BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::ShowWindow(int command)
{
    return ::ShowWindow(m_hWnd, command);
}
BOOL CWnd::IsWindowVisible() const
{
    return ::IsWindowVisible(m_hWnd);
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    // The rectangle {10, 20, 110, 70} becomes position 10, 20 and size 100 x 50. A null rect
    // leaves the window where it is.
    if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return ::SetTimer(m_hWnd, id, elapse, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    return ::KillTimer(m_hWnd, id);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
    if (!entry) return FALSE;
    // A found entry counts as handled even when its result is 0, so WindowProc does not pass the
    // message on; a handler that wants that calls Default().
    LRESULT r = entry->handler(this, wParam, lParam);
    if (result) *result = r;
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window is going: unbind, then let the object know.
        UnsubclassWindow();
        // PostNcDestroy may delete the object, so it runs last and only the local result is used
        // after it.
        PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_pfnSuper ? ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                      : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // Passes on the parameters as they arrived, whatever the handler has done with its own copies.
    return DefWindowProc(currentMessage.message, currentMessage.wParam, currentMessage.lParam);
}

void CWnd::OnHScroll(UINT, UINT, CWnd*)
{
    Default();
}
void CWnd::OnVScroll(UINT, UINT, CWnd*)
{
    Default();
}
void CWnd::OnTimer(UINT_PTR)
{
    Default();
}
void CWnd::OnDestroy()
{
    Default();
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

LRESULT NDX_WINAPI AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    // Handlers can send messages that come back here before they return. Restoring the outer
    // message afterwards lets the outer handler's Default() pass on its own message instead of the
    // nested one.
    CurrentMessage saved = currentMessage;
    currentMessage = CurrentMessage{message, wParam, lParam};
    ++dispatchDepth;
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    --dispatchDepth;
    currentMessage = saved;
    if (dispatchDepth == 0) tempMap.Clear();
    return result;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // A control that is already bound is skipped, so repeated UpdateData calls subclass it only
    // once.
    if (!pDX || control.m_hWnd) return;
    HWND dialog = pDX->m_pDlgWnd ? pDX->m_pDlgWnd->m_hWnd : nullptr;
    HWND item = dialog ? ::GetDlgItem(dialog, id) : nullptr;
    // The exchange fails for a missing control and for one that is already bound to another
    // object.
    if (!item || !control.SubclassWindow(item)) pDX->Fail();
}
